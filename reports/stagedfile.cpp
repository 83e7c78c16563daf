/*
 * Writes export files under a temporary name and renames them into place once complete. A
 * StagedFile goes through open(), write() and commit(), and its destructor removes the temporary
 * file if commit() never took over. The namespace functions do the creating, renaming and cleaning
 * up, and keep the first problem reported on a thread until clearFailure().
 */
#include "stagedfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

namespace stagedfile {

namespace {

// One per thread, so lastFailure() has to be called on the thread that did the writing.
thread_local QString t_failure;

// "<final name>.XXXXXX.part": QTemporaryFile fills the six characters with letters and digits.
const QRegularExpression& tempName()
{
    // Group 1 is the final name: "roads.shp.a1B2c3.part" gives "roads.shp".
    static const QRegularExpression re(QStringLiteral(R"(^(.+)\.[A-Za-z0-9]{6}\.part$)"));
    return re;
}

} // namespace

QString createTemp(const QString& finalPath, QString* error)
{
    const QFileInfo info(finalPath);
    // The temporary file sits in the final file's own folder, so the later rename stays within one
    // directory.
    QTemporaryFile temp(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX.part")));
    // The file has to outlive this object: the caller gets its name and must publish or remove it.
    temp.setAutoRemove(false);
    if (!temp.open()) {
        *error = temp.errorString();
        return QString();
    }
    return temp.fileName();
}

bool publish(const QString& tempPath, const QString& finalPath, QString* error)
{
    // rename() replaces an older file of the final name in one step.
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) == 0)
        return true;
    *error = qt_error_string(errno);
    // errno was turned into text first, since this removal could change it.
    QFile::remove(tempPath);
    return false;
}

int removeLeftovers(const QString& folder, const QRegularExpression& finalNames)
{
    int removed = 0;
    QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = tempName().match(name);
        // Both patterns must match, so other programs' ".part" files stay. finalNames has to be
        // anchored by the caller, as match() also accepts a hit inside the name.
        if (m.hasMatch() && finalNames.match(m.captured(1)).hasMatch() && dir.remove(name))
            ++removed;
    }
    if (removed > 0)
        qDebug() << "Removed" << removed << "unfinished files of an earlier export in" << folder;
    return removed;
}

void noteFailure(const QString& finalPath, const QString& reason)
{
    qWarning().noquote() << "Export file" << finalPath << "not written:" << reason;
    if (t_failure.isEmpty())
        t_failure = QFileInfo(finalPath).fileName() + QStringLiteral(": ") + reason;
}

void noteIncomplete(const QString& finalPath, const QString& lines)
{
    qWarning().noquote() << "Export file" << finalPath << "written with values missing:" << lines;
    // Shares the slot with real failures, so a non-empty lastFailure() does not prove the file is
    // absent.
    if (t_failure.isEmpty())
        t_failure = QFileInfo(finalPath).fileName() + QStringLiteral(":\n") + lines;
}

QString lastFailure()
{
    return t_failure;
}

void clearFailure()
{
    t_failure.clear();
}

} // namespace stagedfile

StagedFile::~StagedFile()
{
    // An empty name means open() never obtained a temporary file.
    if (m_committed || m_file.fileName().isEmpty())
        return;
    m_file.close();
    QFile::remove(m_file.fileName());
}

bool StagedFile::open()
{
    QString error;
    const QString temp = stagedfile::createTemp(m_finalPath, &error);
    if (temp.isEmpty()) {
        stagedfile::noteFailure(m_finalPath, error);
        m_failed = true;
        return false;
    }
    m_file.setFileName(temp);
    // Unbuffered, so a full disk shows in the write() that hits it. If this open fails, the
    // destructor removes the file, its name being set already.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        stagedfile::noteFailure(m_finalPath, m_file.errorString());
        m_failed = true;
        return false;
    }
    return true;
}

bool StagedFile::write(const QByteArray& bytes)
{
    if (m_failed || !m_file.isOpen())
        return false;
    // A short write (the disk just filled) reports nothing: the rest is written again,
    // which either fits or fails with the system's reason.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = m_file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a failure too, or the loop could run forever.
        if (n <= 0) {
            stagedfile::noteFailure(m_finalPath, m_file.errorString());
            m_failed = true;
            return false;
        }
        done += n;
    }
    return true;
}

bool StagedFile::commit()
{
    if (m_committed || !m_file.isOpen())
        return false;
    // Set first: a second commit() is refused and the destructor leaves the files alone, so each
    // path below publishes or removes the temporary file itself.
    m_committed = true;
    if (!m_failed) {
        m_file.close();
        if (m_file.error() != QFileDevice::NoError) {
            stagedfile::noteFailure(m_finalPath, m_file.errorString());
            m_failed = true;
        }
    }
    m_file.close();
    QString error;
    if (m_failed) {
        QFile::remove(m_file.fileName());
        return false;
    }
    if (!stagedfile::publish(m_file.fileName(), m_finalPath, &error)) {
        stagedfile::noteFailure(m_finalPath, error);
        return false;
    }
    return true;
}
