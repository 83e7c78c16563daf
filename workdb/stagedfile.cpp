/*
 * Output files are built under a temporary name next to their destination and get their final name
 * by a rename as the last step. StagedFile runs that sequence as open, write and commit: its first
 * failure is latched, makes later writes return at once, and has commit delete the temporary file
 * instead of moving it. The free functions do the separate steps on plain paths and work without
 * the class. Failures also go into a per-thread text that keeps the first one until it is cleared,
 * so one look after several files tells whether any went wrong.
 */
#include "stagedfile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "fileerror.h"

namespace stagedfile {

namespace {

// One per thread, so exports running side by side do not mix their outcomes.
thread_local QString t_failure;

// "<final name>.XXXXXX.part": QTemporaryFile fills the six characters with letters and digits.
const QRegularExpression& tempName()
{
    // Capture 1 is the final name: "report.csv.a1B2c3.part" gives "report.csv".
    static const QRegularExpression re(QStringLiteral(R"(^(.+)\.[A-Za-z0-9]{6}\.part$)"));
    return re;
}

} // namespace

QString createTemp(const QString& finalPath, QString* error)
{
    const QFileInfo info(finalPath);
    QTemporaryFile temp(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX.part")));
    // The QTemporaryFile object dies on return and would delete the file with it; from here on the
    // caller owns the file and must rename or remove it.
    temp.setAutoRemove(false);
    // Cleared first, so that a non-zero value afterwards comes from this open; otherwise Qt's own
    // text is used.
    errno = 0;
    if (!temp.open()) {
        *error = errno != 0 ? vyk::systemErrorText(errno) : temp.errorString();
        return QString();
    }
    return temp.fileName();
}

bool publish(const QString& tempPath, const QString& finalPath, QString* error)
{
    // rename() replaces an older file of the final name in one step.
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) == 0)
        return true;
    *error = vyk::systemErrorText(errno);
    // Removed only after the reason is taken, because the removal may overwrite errno.
    QFile::remove(tempPath);
    return false;
}

bool publishNew(const QString& tempPath, const QString& finalPath, QString* error)
{
    const QByteArray from = QFile::encodeName(tempPath);
    const QByteArray to = QFile::encodeName(finalPath);
    // The check for a taken name and the rename are one kernel step. A taken name gives EEXIST,
    // which skips the fallbacks below and is reported.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
        // A file system without the no-replace rename: a hard link also refuses a taken name.
        rc = ::link(from.constData(), to.constData());
        // The file now has both names; dropping the temporary one completes the move.
        if (rc == 0) {
            ::unlink(from.constData());
        } else if (errno == EPERM || errno == EOPNOTSUPP) {
            // Without links either (a memory card's file system): the name is looked at
            // just before a plain rename.
            errno = EEXIST;
            // When the name is taken no system call fails here, so the EEXIST set above becomes
            // the reported reason.
            rc = QFileInfo::exists(finalPath) ? -1 : std::rename(from.constData(), to.constData());
        }
    }
    if (rc == 0)
        return true;
    *error = vyk::systemErrorText(errno);
    QFile::remove(tempPath);
    return false;
}

// Two tests must pass: the name has the temporary form, and the final name inside it matches
// finalNames. That expression is searched for anywhere in the name unless it carries its own
// anchors. Names alone decide, so call this before a writer starts on such files, not during its
// work.
int removeLeftovers(const QString& folder, const QRegularExpression& finalNames)
{
    int removed = 0;
    QDir dir(folder);
    // Hidden is needed for final names that begin with a dot.
    for (const QString& name : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = tempName().match(name);
        if (m.hasMatch() && finalNames.match(m.captured(1)).hasMatch() && dir.remove(name))
            ++removed;
    }
    if (removed > 0)
        qDebug() << "Removed" << removed << "unfinished files of an earlier run in" << folder;
    return removed;
}

void noteFailure(const QString& finalPath, const QString& reason)
{
    qWarning().noquote() << "File" << finalPath << "not written:" << reason;
    if (t_failure.isEmpty())
        t_failure = QFileInfo(finalPath).fileName() + QStringLiteral(": ") + reason;
}

// Shares the slot with noteFailure, so lastFailure() is also non-empty for a file that did reach
// its final name.
void noteIncomplete(const QString& finalPath, const QString& lines)
{
    qWarning().noquote() << "Export file" << finalPath << "written with values missing:" << lines;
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

// An empty name means that open() got no temporary file; after commit() the file has been moved or
// removed there.
StagedFile::~StagedFile()
{
    if (m_committed || m_file.fileName().isEmpty())
        return;
    m_file.close();
    QFile::remove(m_file.fileName());
}

// Returns false so that callers can end with "return fail(...)". The first reason stays in
// m_failure, while each one is logged.
bool StagedFile::fail(const QString& reason)
{
    stagedfile::noteFailure(m_finalPath, reason);
    if (m_failure.isEmpty())
        m_failure = reason;
    m_failed = true;
    return false;
}

bool StagedFile::open()
{
    QString error;
    const QString temp = stagedfile::createTemp(m_finalPath, &error);
    if (temp.isEmpty())
        return fail(error);
    m_file.setFileName(temp);
    errno = 0;
    // Unbuffered, so a full disk shows up in the write that meets it rather than at the close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(errno != 0 ? vyk::systemErrorText(errno) : m_file.errorString());
    return true;
}

bool StagedFile::write(const QByteArray& bytes)
{
    if (m_failed || !m_file.isOpen())
        return false;
    // A short write (the disk just filled) reports nothing: the rest is written again,
    // which either fits or fails with the system's reason.
    for (qint64 done = 0; done < bytes.size();) {
        errno = 0;
        const qint64 n = m_file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a failure too, since the loop would otherwise never end. With 10 bytes of
        // which 4 were taken, the next round writes 6 from offset 4.
        if (n <= 0)
            return fail(errno != 0 ? vyk::systemErrorText(errno) : m_file.errorString());
        done += n;
    }
    return true;
}

bool StagedFile::writeWhole(const QString& finalPath, const QByteArray& bytes, QString* failure)
{
    StagedFile file(finalPath);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    *failure = file.failure();
    return false;
}

// Works once: a second call returns false. The order is sync, close, check, move, and a failure at
// one step skips those after it.
bool StagedFile::commit(const std::function<bool(const QString&, QString*)>& check)
{
    if (m_committed || !m_file.isOpen())
        return false;
    // Set before the work starts, because from here this function and the publish functions remove
    // the temporary file, not the destructor.
    m_committed = true;
    const QString temp = m_file.fileName();
    // The sync needs the open descriptor, so it comes before the close.
    if (!m_failed && m_mode == StagedFile::Publish::New && ::fsync(m_file.handle()) != 0)
        fail(vyk::systemErrorText(errno));
    if (!m_failed) {
        errno = 0;
        m_file.close();
        // close() returns nothing; its failure can only be read from the file's error state.
        if (m_file.error() != QFileDevice::NoError)
            fail(errno != 0 ? vyk::systemErrorText(errno) : m_file.errorString());
    }
    // Closes the file when an earlier failure skipped the block above; otherwise it does nothing.
    m_file.close();
    QString reason;
    if (!m_failed && check && !check(temp, &reason))
        fail(reason);
    if (m_failed) {
        QFile::remove(temp);
        return false;
    }
    const bool moved = m_mode == StagedFile::Publish::New ? stagedfile::publishNew(temp, m_finalPath, &reason)
                                                          : stagedfile::publish(temp, m_finalPath, &reason);
    return moved || fail(reason);
}
