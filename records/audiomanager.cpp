/*
 * Records voice notes, one at a time, into a project folder and hands back the file that was
 * really written. AudioManager gives the orders and sees the device through AudioRecorder;
 * PlatformAudioRecorder carries them out with Qt Multimedia and turns its events into signals. A
 * note runs from startRecord through optional pauses to stopRecord, which decides whether it is
 * kept. Between them m_failure collects what went wrong: the start clears it, the failed signal
 * sets it, and the stop removes the file when it is not empty.
 */
#include "audiomanager.h"

#include <QAudioEncoderSettings>
#include <QAudioRecorder>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVideoEncoderSettings>

namespace {

class PlatformAudioRecorder : public AudioRecorder
{
public:
    PlatformAudioRecorder()
    {
        QAudioEncoderSettings audio;
        audio.setCodec(QString());
        audio.setQuality(QMultimedia::HighQuality);
        m_recorder.setEncodingSettings(audio, QVideoEncoderSettings(), QStringLiteral("amr"));
        connect(&m_recorder, &QAudioRecorder::durationChanged, this, &AudioRecorder::durationChanged);
        connect(&m_recorder, QOverload<QMediaRecorder::Error>::of(&QMediaRecorder::error), this,
                [this](QMediaRecorder::Error) { emit failed(m_recorder.errorString()); });
    }

    bool hasInput() const override { return m_recorder.isAvailable() && !m_recorder.audioInputs().isEmpty(); }
    State state() const override
    {
        switch (m_recorder.state()) {
        case QMediaRecorder::RecordingState: return State::Recording;
        case QMediaRecorder::PausedState: return State::Paused;
        case QMediaRecorder::StoppedState: break;
        }
        return State::Stopped;
    }
    void setOutputLocation(const QUrl& location) override { m_recorder.setOutputLocation(location); }
    QUrl actualLocation() const override { return m_recorder.actualLocation(); }
    void record() override { m_recorder.record(); }
    void pause() override { m_recorder.pause(); }
    void stop() override { m_recorder.stop(); }

private:
    QAudioRecorder m_recorder;
};

QString recorderPrefix(const QString& table)
{
    if (table == QLatin1String("node_photos"))
        return QStringLiteral("n");
    if (table == QLatin1String("segment_photos"))
        return QStringLiteral("t");
    if (table == QLatin1String("edi_photos"))
        return QStringLiteral("e");
    if (table == QLatin1String("scala_photos"))
        return QStringLiteral("s");
    // No prefix means the table takes no voice notes: basePath then gives no path and startRecord
    // refuses.
    return QString();
}

// An older note of the same base goes first, even when it was made read-only.
void removeOlder(const QString& path)
{
    if (!QFile::exists(path))
        return;
    // Windows does not delete a read-only file, so the owner's write permission is added to those
    // it has.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    QFile::remove(path);
}

} // namespace

std::unique_ptr<AudioRecorder> makePlatformAudioRecorder()
{
    return std::make_unique<PlatformAudioRecorder>();
}

AudioManager::AudioManager(QObject* parent) : AudioManager(makePlatformAudioRecorder(), parent) {}

AudioManager::AudioManager(std::unique_ptr<AudioRecorder> recorder, QObject* parent)
    : QObject(parent), m_recorder(std::move(recorder))
{
    connect(m_recorder.get(), &AudioRecorder::durationChanged, this, &AudioManager::notifyDurationChanged);
    connect(m_recorder.get(), &AudioRecorder::failed, this, [this](const QString& reason) {
        qWarning() << "AudioManager: recording failed:" << reason;
        // The first reason stays, since later errors may only follow from it. It must not be
        // empty, because stopRecord takes an empty m_failure for success.
        if (m_failure.isEmpty())
            m_failure = reason.isEmpty() ? QStringLiteral("registrazione non scritta") : reason;
    });
}

AudioManager::~AudioManager()
{
    if (m_recorder->state() != AudioRecorder::State::Stopped)
        m_recorder->stop();
}

bool AudioManager::isAvailable() const
{
    return m_recorder->hasInput();
}

bool AudioManager::isPaused() const
{
    return m_recorder->state() == AudioRecorder::State::Paused;
}

void AudioManager::setCurDuration(qlonglong duration)
{
    // An unchanged value ends here, so a QML binding that writes the property back sets off no
    // further signal.
    if (duration == m_duration)
        return;
    m_duration = duration;
    emit durationChanged(duration);
}

void AudioManager::notifyDurationChanged(qlonglong duration)
{
    setCurDuration(duration);
}

QString AudioManager::basePath(const QString& tableName, int projectPkid, const QString& audioCode)
{
    const QString prefix = recorderPrefix(tableName);
    if (prefix.isEmpty())
        return QString();
    // Table node_photos, project 12 and code A7 give kelvra/12/n_A7 below the download folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
        + QStringLiteral("/kelvra/") + QString::number(projectPkid);
    return folder + QLatin1Char('/') + prefix + QLatin1Char('_') + audioCode;
}

bool AudioManager::startRecord(QString tableName, int projectPkid, QString audioCode)
{
    // Read before the stop, which changes it; the signal comes after the stop, when isPaused()
    // already gives the new answer.
    const bool wasPaused = isPaused();
    if (m_recorder->state() != AudioRecorder::State::Stopped)
        m_recorder->stop();
    if (wasPaused)
        emit pausedChanged();
    setCurDuration(0);
    // Cleared after the stop, so that an error the earlier recording raises while stopping is not
    // charged to the new one.
    m_failure.clear();
    const QString base = basePath(tableName, projectPkid, audioCode);
    // Without an input nothing would be written: refuse rather than pretend to record.
    if (base.isEmpty() || !m_recorder->hasInput())
        return false;
    QDir().mkpath(QFileInfo(base).absolutePath());
    // The location has no extension and the recorder chooses one, so an earlier note of this code
    // may carry either.
    removeOlder(base + QStringLiteral(".wav"));
    removeOlder(base + QStringLiteral(".amr"));
    const QUrl location = QUrl::fromLocalFile(base);
    qDebug() << "Start recording on" << location.toString();
    m_recorder->setOutputLocation(location);
    m_recorder->record();
    // True says that recording was asked for; an error raised later reaches the caller through
    // stopRecord.
    return true;
}

QString AudioManager::stopRecord()
{
    const bool wasPaused = isPaused();
    m_recorder->stop();
    if (wasPaused)
        emit pausedChanged();
    const QString path = m_recorder->actualLocation().toLocalFile();
    // A recorder that reported nothing may still have written nothing: the note needs its file.
    const QFileInfo written(path);
    // A failure already reported keeps its own text. Without a path there is no file to check.
    if (m_failure.isEmpty() && !path.isEmpty() && (!written.isFile() || written.size() == 0))
        m_failure = QStringLiteral("il file %1 non è stato scritto").arg(path);
    if (!m_failure.isEmpty()) {
        // What was written stops where the writing failed: no note is made of it.
        if (!path.isEmpty())
            QFile::remove(path);
        qDebug() << "Not recorded:" << path << m_failure;
        return QString();
    }
    qDebug() << "Recorded:" << path;
    return path;
}

bool AudioManager::pauseRecord()
{
    if (m_recorder->state() != AudioRecorder::State::Recording)
        return false;
    m_recorder->pause();
    emit pausedChanged();
    // The recorder is asked again, as it may not have followed the request.
    return isPaused();
}

bool AudioManager::resumeRecord()
{
    // On a stopped recorder record() would begin a new recording instead of continuing one.
    if (m_recorder->state() != AudioRecorder::State::Paused)
        return false;
    m_recorder->record();
    emit pausedChanged();
    return m_recorder->state() == AudioRecorder::State::Recording;
}
