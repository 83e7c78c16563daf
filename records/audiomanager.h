#pragma once
// The voice-note recorder of the attachment pages, registered for QML as
// VykGis.AudioManager. The platform recorder sits behind AudioRecorder, so that a
// machine without an audio input (and the tests) can stand in for it.

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Recording, Paused };
    using QObject::QObject;
    ~AudioRecorder() override = default;

    virtual bool hasInput() const = 0;
    virtual State state() const = 0;
    virtual void setOutputLocation(const QUrl& location) = 0;
    // The file actually written for the last recording (with the format's extension).
    virtual QUrl actualLocation() const = 0;
    virtual void record() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

signals:
    void durationChanged(qint64 duration);
    // The recording could not be written whole (a full disk, say).
    void failed(const QString& reason);
};

// The recorder of Qt Multimedia with the settings of a voice note: default codec, high
// quality, AMR container (the platform may write another format; its file is reported).
std::unique_ptr<AudioRecorder> makePlatformAudioRecorder();

class AudioManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qlonglong curDuration READ curDuration WRITE setCurDuration NOTIFY durationChanged)
    Q_PROPERTY(bool paused READ isPaused NOTIFY pausedChanged)
public:
    explicit AudioManager(QObject* parent = nullptr);
    AudioManager(std::unique_ptr<AudioRecorder> recorder, QObject* parent = nullptr);
    ~AudioManager() override;

    // False on a machine without an audio input: nothing can be recorded.
    Q_INVOKABLE bool isAvailable() const;
    Q_INVOKABLE bool startRecord(QString tableName, int projectPkid, QString audioCode);
    // The file of the note; empty when none was recorded, or when the recorder failed while
    // writing it or left no file (what it wrote is then removed, and lastError() says why).
    Q_INVOKABLE QString stopRecord();
    Q_INVOKABLE QString lastError() const { return m_failure; }
    // Pausing and resuming apply only while a recording runs.
    Q_INVOKABLE bool pauseRecord();
    Q_INVOKABLE bool resumeRecord();

    qlonglong curDuration() const { return m_duration; }
    void setCurDuration(qlonglong duration);
    bool isPaused() const;

    // Downloads/kelvra/<project>/<prefix>_<code>, without extension; empty for a table
    // that has no recorder prefix.
    static QString basePath(const QString& tableName, int projectPkid, const QString& audioCode);

public slots:
    void notifyDurationChanged(qlonglong duration);

signals:
    void durationChanged(qlonglong duration);
    void pausedChanged();

private:
    std::unique_ptr<AudioRecorder> m_recorder;
    qlonglong m_duration = 0;
    QString m_failure; // of the recording now running or last stopped
};
