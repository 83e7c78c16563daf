#pragma once
// Files the program writes (exports, backups, downloaded files) are written under a
// temporary name beside their final one, "<final name>.XXXXXX.part" in the same folder (so
// the rename stays in one file system), and renamed into place only once every write and
// the close succeeded: a failed or killed writer never leaves a partial file under a final
// name. The next writer into a folder removes the temporary files a killed one left there.

#include <QFile>
#include <QString>

#include <functional>

class QRegularExpression;

namespace stagedfile {

// A new empty temporary file for finalPath, made exclusively; the empty text when the
// folder refuses it (the reason in *error).
QString createTemp(const QString& finalPath, QString* error);

// Moves the temporary file onto finalPath, replacing an older file of that name; when that
// fails the temporary file is removed.
bool publish(const QString& tempPath, const QString& finalPath, QString* error);

// The same without replacing: fails (the temporary file removed) when finalPath exists,
// even when it appears meanwhile.
bool publishNew(const QString& tempPath, const QString& finalPath, QString* error);

// Removes the temporary files in the folder whose final names match finalNames; files of
// any other name stay. Returns how many were removed.
int removeLeftovers(const QString& folder, const QRegularExpression& finalNames);

// Failures of the files written on this thread, logged as they happen. lastFailure() is the
// first one since clearFailure(), as "<file name>: <reason>", for the export's outcome.
void noteFailure(const QString& finalPath, const QString& reason);
// A file written whole but without all of its values: "<file name>:" and
// the lines that say which and why.
void noteIncomplete(const QString& finalPath, const QString& lines);
QString lastFailure();
void clearFailure();

} // namespace stagedfile

// One file written under its temporary name, unbuffered: the caller writes large blocks,
// and every write is checked whole. Destroyed uncommitted, it leaves nothing behind.
class StagedFile
{
public:
    // How commit() moves the file into place.
    enum class Publish {
        Replace, // over an older file of the name
        New,     // only where no file of the name exists; the file is also synced to the disk
    };

    explicit StagedFile(const QString& finalPath, Publish mode = Publish::Replace)
        : m_finalPath(finalPath), m_mode(mode)
    {
    }
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False (noted) when the temporary file cannot be made.
    bool open();
    // Writes all of the bytes; false (noted, with the system's reason) when they do not fit.
    bool write(const QByteArray& bytes);
    // The whole of bytes as the file at finalPath, replacing an older one only once it is
    // written; false (the reason in *failure) leaves the older one as it was.
    static bool writeWhole(const QString& finalPath, const QByteArray& bytes, QString* failure);

    // Closes the file and moves it into place; false (noted, nothing left) when an earlier
    // write, the close or the move failed. check, when given, looks at the closed temporary
    // file first: false (its reason noted) keeps the file from its final name.
    bool commit(const std::function<bool(const QString& tempPath, QString* reason)>& check = {});

    const QString& finalPath() const { return m_finalPath; }
    // Why the file is not in place: the first failure, empty while none.
    const QString& failure() const { return m_failure; }

private:
    bool fail(const QString& reason);

    QString m_finalPath;
    Publish m_mode;
    QFile m_file;
    QString m_failure;
    bool m_failed = false;
    bool m_committed = false;
};
