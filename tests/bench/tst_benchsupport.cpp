// The benchmarks' harness (bench/support): the small-mode flag taken out of the arguments, the
// exit status a run's comparisons give, and one round without warming up in small mode.
#include <QtTest>

#include "benchcheck.h"
#include "benchguard.h"
#include "benchrounds.h"
#include "kvtestmain.h"

namespace {

// A fresh run: no comparison made yet, in the mode given.
void freshRun(bool small)
{
    // The recorded checks and the mode flag outlive a single test row, so both are set here;
    // otherwise a row would also count the checks of the rows before it.
    kvbench::detail::checks() = {};
    kvbench::detail::smallFlag() = small;
}

} // namespace

// QtTest runs the private slots by itself and feeds a slot the rows of its namesake ending in
// _data, so the two names must change together.
class TestBenchSupport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after every data row, even one that a failed QCOMPARE left early, so small
    // mode never leaks into the next row.
    void cleanup() { freshRun(false); }

    void smallFlagIsTakenOutOfTheArguments_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("small");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("none") << QStringList{"bench", "300"} << false << QStringList{"bench", "300"};
        QTest::newRow("first") << QStringList{"bench", "--small", "300", "x"} << true << QStringList{"bench", "300", "x"};
        QTest::newRow("last") << QStringList{"bench", "--ours", "--small"} << true << QStringList{"bench", "--ours"};
        QTest::newRow("alone") << QStringList{"bench", "--small"} << true << QStringList{"bench"};
        QTest::newRow("lookalike") << QStringList{"bench", "--smaller"} << false << QStringList{"bench", "--smaller"};
    }
    void smallFlagIsTakenOutOfTheArguments()
    {
        QFETCH(QStringList, given);
        QFETCH(bool, small);
        QFETCH(QStringList, left);
        // Owns the argument texts. The pointers in argv lead into these arrays, so it must stay
        // alive and unchanged while argv is in use.
        std::vector<QByteArray> bytes;
        for (const QString& a : given)
            bytes.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        // Closes the list as main's argv is closed. It is not counted in argc, and after a removal
        // it must have moved down too, which the last check reads.
        argv.push_back(nullptr);
        int argc = int(given.size());
        // Both argc and argv are changed in place: for "first", argc goes from 4 to 3 and "300"
        // and "x" each move down one position.
        QCOMPARE(kvbench::takeSmallFlag(argc, argv.data()), small);
        QStringList after;
        for (int i = 0; i < argc; ++i)
            after << QString::fromUtf8(argv[size_t(i)]);
        QCOMPARE(after, left);
        QCOMPARE(argv[size_t(argc)], nullptr);
    }

    void scaledPicksTheSizeOfTheMode()
    {
        freshRun(false);
        QCOMPARE(kvbench::scaled(100000, 300), 100000);
        freshRun(true);
        QCOMPARE(kvbench::scaled(100000, 300), 300);
    }

    // What a run's comparisons make of its exit status, in either mode.
    void exitStatusFollowsTheComparisons_data()
    {
        QTest::addColumn<bool>("small");
        QTest::addColumn<QList<bool>>("checks");
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("status");
        QTest::newRow("figures, all held") << false << QList<bool>{true, true} << 0 << 0;
        QTest::newRow("figures, one failed") << false << QList<bool>{true, false} << 0 << 1;
        QTest::newRow("figures, nothing compared") << false << QList<bool>{} << 0 << 0;
        QTest::newRow("small, all held") << true << QList<bool>{true} << 0 << 0;
        QTest::newRow("small, one failed") << true << QList<bool>{false, true} << 0 << 1;
        // A small run is there to compare: one that compared nothing proves nothing.
        QTest::newRow("small, nothing compared") << true << QList<bool>{} << 0 << 1;
        QTest::newRow("a side's own failure wins") << true << QList<bool>{true} << 2 << 2;
        QTest::newRow("a side's failure over a failed check") << false << QList<bool>{false} << 3 << 3;
    }
    void exitStatusFollowsTheComparisons()
    {
        QFETCH(bool, small);
        QFETCH(QList<bool>, checks);
        QFETCH(int, given);
        QFETCH(int, status);
        freshRun(small);
        int failed = 0;
        for (bool passed : checks) {
            // check() hands back the result it was given, so a caller can go on using it while the
            // run remembers it.
            QCOMPARE(kvbench::check(passed, "case %d", failed), passed);
            failed += passed ? 0 : 1;
        }
        QCOMPARE(kvbench::failedCheckCount(), failed);
        // A given status other than 0 comes back unchanged; a 0 becomes 1 after a failed check, or
        // in small mode when nothing was checked.
        QCOMPARE(kvbench::exitStatus(given), status);
    }

    // Measuring warms each side once and alternates which goes first; small mode runs each
    // side once, unwarmed.
    void roundsOfEachMode()
    {
        for (bool small : {false, true}) {
            freshRun(small);
            QStringList order;
            // Counted up by both sides, so each "time" is the place of its call in the whole run
            // and shows which calls were kept.
            double tick = 0;
            const kvbench::RoundTimes times = kvbench::alternateRounds(
                3, [&] { order << "o"; return ++tick; }, [&] { order << "r"; return ++tick; });
            if (small) {
                QCOMPARE(order, QStringList({"o", "r"}));
                QCOMPARE(times.ours.size(), size_t(1));
                QCOMPARE(times.reference.size(), size_t(1));
            } else {
                // Calls 1 and 2 are the warm-up and are dropped. The rounds are then o3 r4, r5 o6
                // and o7 r8, which gives ours 3, 6, 7 and the reference 4, 5, 8.
                QCOMPARE(order, QStringList({"o", "r", "o", "r", "r", "o", "o", "r"}));
                QCOMPARE(times.ours, std::vector<double>({3, 6, 7}));
                QCOMPARE(times.reference, std::vector<double>({4, 5, 8}));
                QCOMPARE(times.oursBest(), 3.0);
                // The middle one of 4, 5 and 8; the best of ours is the smallest of 3, 6 and 7.
                QCOMPARE(times.referenceMedian(), 5.0);
            }
        }
    }
};

KV_TEST_GUILESS_MAIN(TestBenchSupport)
#include "tst_benchsupport.moc"
