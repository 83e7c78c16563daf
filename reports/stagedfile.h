#pragma once
// Export files are written under a temporary name beside their final one,
// "<final name>.XXXXXX.part" in the same folder (so the rename stays in one file system),
// and renamed into place only once every write and the close succeeded: a failed or killed
// export never leaves a partial file under a final name. The next export into a folder
// removes the temporary files a killed one left there.

#include <QFile>
#include <QString>

class QRegularExpression;

namespace stagedfile {

// A new empty temporary file for finalPath, made exclusively; the empty text when the
// folder refuses it (the reason in *error).
QString createTemp(const QString& finalPath, QString* error);

// Moves the temporary file onto finalPath, replacing an older file of that name; when that
// fails the temporary file is removed.
bool publish(const QString& tempPath, const QString& finalPath, QString* error);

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
    explicit StagedFile(const QString& finalPath) : m_finalPath(finalPath) {}
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // False (noted) when the temporary file cannot be made.
    bool open();
    // Writes all of the bytes; false (noted, with the system's reason) when they do not fit.
    bool write(const QByteArray& bytes);
    // Closes the file and moves it into place; false (noted, nothing left) when an earlier
    // write, the close or the move failed.
    bool commit();

private:
    QString m_finalPath;
    QFile m_file;
    bool m_failed = false;
    bool m_committed = false;
};
