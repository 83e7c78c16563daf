// The voice-note recorder over a stand-in for the platform recorder: where each note is
// written, what a restart, a pause and an unknown table do, and a machine without input.
#include <QtTest>
#include "kvtestmain.h"

#include <QStandardPaths>

#include "audiomanager.h"
#include "fakerecorder.h"

namespace {

// Runs an AudioManager on top of a FakeRecorder and compares the manager's answers with what the
// fake counted and with the files under the download folder. Recorder builds the pair and keeps a
// plain pointer to the fake, through which a test plays the platform's part: it reports a
// duration, raises an error or withholds the file while a recording is open. Expected paths are
// built from downloads(), a folder shared by the tests and emptied once before the first. The last
// test leaves the fake out and uses the manager's default recorder.
struct Recorder
{
    // Borrowed: ownership passes to the manager in the constructor, so this must not be used once
    // the manager is reset.
    FakeRecorder* fake;
    std::unique_ptr<AudioManager> manager;

    explicit Recorder(bool input = true)
    {
        auto recorder = std::make_unique<FakeRecorder>(input);
        // Taken before the move, after which the local pointer is null.
        fake = recorder.get();
        manager = std::make_unique<AudioManager>(std::move(recorder));
    }
};

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace

class TestAudioManager : public QObject
{
    Q_OBJECT
private slots:
    // Leftovers of an earlier run would upset the checks that a file or folder is absent, such as
    // the one on kelvra/77.
    void initTestCase() { QVERIFY(QDir(downloads()).removeRecursively() || !QDir(downloads()).exists()); }

    // The table decides the letter that opens the file name: segment_photos with project 12 and
    // code X gives kelvra/12/t_X.wav.
    void noteIsWrittenPerProjectReplacingAnOlderOne_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("node") << "node_photos" << "n";
        QTest::newRow("route") << "segment_photos" << "t";
        QTest::newRow("building") << "edi_photos" << "e";
        QTest::newRow("staircase") << "scala_photos" << "s";
    }

    void noteIsWrittenPerProjectReplacingAnOlderOne()
    {
        QFETCH(QString, table);
        QFETCH(QString, prefix);
        const QString base = downloads() + "/kelvra/12/" + prefix + "_X";
        QVERIFY(QDir().mkpath(downloads() + "/kelvra/12"));
        // An older note may have either extension; the .amr must go too, although the new note is
        // a .wav.
        for (const QString& older : {base + ".wav", base + ".amr"}) {
            QFile file(older);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // Read-only, because some platforms refuse to delete such a file until its permissions
            // are changed.
            QVERIFY(QFile::setPermissions(older, QFileDevice::ReadOwner));
        }
        Recorder r;
        QVERIFY(r.manager->startRecord(table, 12, "X"));
        // Checked before stopRecord, so the older files must go when recording starts, not when it
        // ends.
        QVERIFY(!QFile::exists(base + ".wav"));
        QVERIFY(!QFile::exists(base + ".amr"));
        QCOMPARE(r.fake->records, 1);
        QCOMPARE(r.manager->stopRecord(), base + ".wav");
    }

    // A recording the recorder could not write whole (a full disk), or did not write at all,
    // makes no note: its file goes, and the next recording starts clean.
    void failedRecordingLeavesNoNote()
    {
        Recorder r;
        QVERIFY(r.manager->startRecord("node_photos", 5, "F"));
        const QString written = downloads() + "/kelvra/5/n_F.wav";
        {
            // The partial file is planted after startRecord, which has made the folder; opening a
            // QFile creates no folders.
            QFile part(written);
            QVERIFY(part.open(QIODevice::WriteOnly) && part.write("RIFF") == 4);
        }
        r.fake->fail("No space left on device");
        QCOMPARE(r.manager->stopRecord(), QString());
        QVERIFY(!QFile::exists(written));
        QCOMPARE(r.manager->lastError(), QStringLiteral("No space left on device"));
        QVERIFY(r.manager->startRecord("node_photos", 5, "G"));
        // A successful start clears the error of the previous recording.
        QCOMPARE(r.manager->lastError(), QString());
        QCOMPARE(r.manager->stopRecord(), downloads() + "/kelvra/5/n_G.wav");

        // Nor does one that reports no failure but leaves no file.
        r.fake->writesFile = false;
        QVERIFY(r.manager->startRecord("node_photos", 5, "H"));
        QCOMPARE(r.manager->stopRecord(), QString());
        // The message is checked by its two ends, since the path between them depends on the
        // machine.
        QVERIFY2(r.manager->lastError().startsWith(QStringLiteral("il file ")), qPrintable(r.manager->lastError()));
        QVERIFY(r.manager->lastError().endsWith(QStringLiteral("/kelvra/5/n_H.wav non è stato scritto")));
    }

    void unknownTableRecordsNothing()
    {
        Recorder r;
        QVERIFY(!r.manager->startRecord("doc_storage", 12, "X"));
        // The table is refused before the recorder is asked for anything.
        QCOMPARE(r.fake->records, 0);
        QCOMPARE(r.manager->stopRecord(), QString());
    }

    void restartBeginsANewNoteAtZero()
    {
        Recorder r;
        QSignalSpy durations(r.manager.get(), &AudioManager::durationChanged);
        QVERIFY(r.manager->startRecord("node_photos", 3, "A1"));
        QCOMPARE(durations.count(), 0); // already 0
        r.fake->report(1500);
        // The same duration twice: only a change is signalled, so the count stays at 1.
        r.fake->report(1500);
        QCOMPARE(r.manager->curDuration(), 1500);
        QCOMPARE(durations.count(), 1);
        // Starting during a recording stops the first one and returns the duration from 1500 to 0,
        // which is the second signal.
        QVERIFY(r.manager->startRecord("node_photos", 3, "A2"));
        QCOMPARE(r.fake->stops, 1);
        QCOMPARE(r.manager->curDuration(), 0);
        QCOMPARE(durations.count(), 2);
        QCOMPARE(durations.last().first().toLongLong(), 0);
        QCOMPARE(r.manager->stopRecord(), downloads() + "/kelvra/3/n_A2.wav");
    }

    void pausePausesAndResumes()
    {
        Recorder r;
        QSignalSpy paused(r.manager.get(), &AudioManager::pausedChanged);
        QVERIFY(!r.manager->pauseRecord()); // nothing to pause yet
        QVERIFY(r.manager->startRecord("segment_photos", 1, "A1"));
        QVERIFY(r.manager->pauseRecord());
        // Read by name through the meta-object. An unknown property would also read as false, so
        // this check for true is the one that shows it exists.
        QVERIFY(r.manager->property("paused").toBool());
        QCOMPARE(r.fake->state(), AudioRecorder::State::Paused);
        QVERIFY(r.manager->resumeRecord());
        QCOMPARE(r.fake->state(), AudioRecorder::State::Recording);
        QVERIFY(!r.manager->property("paused").toBool());
        QVERIFY(!r.manager->resumeRecord());
        // One signal for the pause and one for the resume; the refused resume adds none.
        QCOMPARE(paused.count(), 2);
        QVERIFY(r.manager->pauseRecord());
        // Stopping straight from a pause still yields the note and clears the paused state.
        QCOMPARE(r.manager->stopRecord(), downloads() + "/kelvra/1/t_A1.wav");
        QVERIFY(!r.manager->property("paused").toBool());
    }

    void withoutInputNothingStarts()
    {
        Recorder r(false);
        QVERIFY(!r.manager->isAvailable());
        QVERIFY(!r.manager->startRecord("node_photos", 77, "A1"));
        QCOMPARE(r.fake->records, 0);
        // The missing input is noticed before the project folder is made; 77 is used by no other
        // test here.
        QVERIFY(!QDir(downloads() + "/kelvra/77").exists());
    }

    void destroyingStopsARecording()
    {
        Recorder r;
        QVERIFY(r.manager->startRecord("node_photos", 1, "A9"));
        // The fake dies with the manager, so its stop counter is held through a shared pointer
        // that outlives both.
        const std::shared_ptr<int> stops = r.fake->stopsSeen;
        r.manager.reset();
        QCOMPARE(*stops, 1);
    }

    // The platform recorder on this machine: recording starts exactly when an input exists.
    void platformRecorderAnswersByItsInput()
    {
        AudioManager manager;
        const bool available = manager.isAvailable();
        QCOMPARE(manager.startRecord("node_photos", 5, "P1"), available);
        if (!available)
            QCOMPARE(manager.stopRecord(), QString());
        else
            manager.stopRecord();
    }
};

KV_TEST_GUILESS_MAIN(TestAudioManager)

#include "tst_audiomanager.moc"
