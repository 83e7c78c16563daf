#pragma once
// Stands in for the platform recorder: reports what it was told, and writes a few bytes
// under the name the desktop recorder gives (the base path with ".wav") when it stops.

#include <QFile>
#include <QUrl>

#include <memory>

#include "audiomanager.h"

class FakeRecorder : public AudioRecorder
{
public:
    explicit FakeRecorder(bool input) : m_input(input) {}

    bool hasInput() const override { return m_input; }
    State state() const override { return m_state; }
    void setOutputLocation(const QUrl& location) override { m_location = location; }
    // Like the desktop recorder: the file gets the extension of the format written.
    QUrl actualLocation() const override
    {
        return m_written.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_written.toLocalFile() + QStringLiteral(".wav"));
    }
    void record() override
    {
        m_state = State::Recording;
        m_written = m_location;
        ++records;
    }
    void pause() override { m_state = State::Paused; }
    void stop() override
    {
        if (writesFile && m_state != State::Stopped) {
            QFile file(actualLocation().toLocalFile());
            if (file.open(QIODevice::Append))
                file.write("RIFF");
        }
        if (!failOnStop.isEmpty())
            emit failed(failOnStop);
        m_state = State::Stopped;
        ++stops;
        ++*stopsSeen;
    }
    void report(qint64 ms) { emit durationChanged(ms); }
    void fail(const QString& reason) { emit failed(reason); }

    bool writesFile = true; // false: the recording leaves no file, though nothing is reported
    QString failOnStop; // when set, the recording fails (its writing reported failed) at stop
    int records = 0;
    int stops = 0;
    std::shared_ptr<int> stopsSeen = std::make_shared<int>(0); // outlives the recorder

private:
    bool m_input;
    State m_state = State::Stopped;
    QUrl m_location;
    QUrl m_written;
};
