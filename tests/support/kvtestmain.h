#pragma once
// The one entry point of every test program. Before Qt starts, the process gets a private
// home, XDG folders and runtime folder below a fresh temporary folder, and loses the
// session bus and proxy settings of whoever runs it. So a test binary started by hand
// is as safe as one started by ctest: nothing it writes or deletes lands in the real home.

#include <QtTest/QtTest>

#include "kvbatch.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtest {

// How long a test waits for an event before it fails: only long enough to catch a hang. A
// loaded two-core machine running the sanitizer build can take several seconds over one
// event; a wait that sees its event goes on at once.
constexpr int kEventTimeoutMs = 60000;

// Waits until the spy has seen `count` signals, in the event loop and woken by the signal
// itself: QTest::qWaitFor looks again only every 10 ms, which a run of hundreds of steps,
// each waited for, adds up to minutes.
inline bool awaitSignals(QSignalSpy& spy, int count, int timeoutMs = kEventTimeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (spy.count() < count) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0 || !spy.wait(int(left)))
            break;
    }
    return spy.count() >= count;
}

} // namespace kvtest

// Qt Test's QTRY_* macros without a timeout give up after 5 s: here after kEventTimeoutMs.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), kvtest::kEventTimeoutMs)
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), kvtest::kEventTimeoutMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, kvtest::kEventTimeoutMs)

namespace kvtest {

class PrivateHome
{
public:
    PrivateHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvtest-home-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort(); // without a private home no test may run
        m_root = pattern;
        const std::string home = m_root + "/home";
        const std::string runtime = m_root + "/runtime";
        for (const std::string& dir : { home, home + "/.local", home + "/.local/share",
                                        home + "/.config", home + "/.cache", runtime })
            ::mkdir(dir.c_str(), 0700);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The user-dirs file of the real home is not read: Downloads and Pictures fall
        // back to folders below the private home.
        ::unsetenv("XDG_DOWNLOAD_DIR");
        ::unsetenv("XDG_PICTURES_DIR");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        for (const char* proxy : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                   "all_proxy", "ALL_PROXY" })
            ::unsetenv(proxy);
        ::setenv("no_proxy", "*", 1);
        ::setenv("QT_QPA_PLATFORM", std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM")
                                                                    : "offscreen", 1);
    }

    ~PrivateHome()
    {
        // Only the folder made above is removed, never anything the caller named.
        if (!m_root.empty() && m_root.find("/kvtest-home-") != std::string::npos)
            QDir(QString::fromStdString(m_root)).removeRecursively();
    }

    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    std::string root() const { return m_root; }

private:
    std::string m_root;
};

// KV_TEST_PART="k/n", set by ctest on the entries of a program split to run side by side
// (kv_split_test): the program runs the k-th of every n of its test functions and data rows,
// as the program itself lists them (-datatags, in a child process), so that the n entries
// together run each exactly once and a function or row added later is not left out. Without
// it, or with arguments (functions, options) on the command line, the program runs as usual.
inline int execTests(QObject* testObject, int argc, char** argv)
{
    const QByteArray part = qgetenv("KV_TEST_PART");
    if (part.isEmpty() || argc > 1)
        return QTest::qExec(testObject, argc, argv);

    const QList<QByteArray> kn = part.split('/');
    bool kOk = false;
    bool nOk = false;
    const int k = kn.value(0).toInt(&kOk);
    const int n = kn.value(1).toInt(&nOk);
    if (kn.size() != 2 || !kOk || !nOk || n < 1 || k < 0 || k >= n) {
        qCritical("KV_TEST_PART is \"%s\", not k/n with 0 <= k < n", part.constData());
        return 1;
    }
    QProcess listing;
    listing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KV_TEST_PART"));
    listing.setProcessEnvironment(env);
    listing.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("-datatags")});
    if (!listing.waitForFinished(kEventTimeoutMs) || listing.exitStatus() != QProcess::NormalExit
        || listing.exitCode() != 0) {
        qCritical("the list of test functions could not be read: %s", qPrintable(listing.errorString()));
        return 1;
    }
    // Lines "<class> <function>" or "<class> <function> <row>".
    QList<QByteArray> entries;
    for (const QByteArray& line : listing.readAllStandardOutput().split('\n')) {
        const int afterClass = line.indexOf(' ');
        if (afterClass < 0)
            continue;
        if (line.contains(" __global__ ")) {
            qCritical("a program with global data rows cannot be split");
            return 1;
        }
        const int afterFunction = line.indexOf(' ', afterClass + 1);
        entries << (afterFunction < 0 ? line.mid(afterClass + 1)
                                      : line.mid(afterClass + 1, afterFunction - afterClass - 1) + ':'
                                            + line.mid(afterFunction + 1));
    }
    std::vector<QByteArray> chosen;
    for (int i = k; i < entries.size(); i += n)
        chosen.push_back(entries.at(i));
    if (chosen.empty()) {
        qCritical("part %d of %d holds none of the %d test functions and rows", k, n, int(entries.size()));
        return 1;
    }
    std::vector<char*> args(argv, argv + argc);
    for (QByteArray& entry : chosen)
        args.push_back(entry.data());
    return QTest::qExec(testObject, int(args.size()), args.data());
}

// main() of a folder's test batch (kvbatchmain.cpp): the test named first on the command line
// or by KV_TEST_CLASS, run in a private home; status 2 when none is named.
inline int runBatch(int argc, char** argv)
{
    const kvbatch::Runner run = kvbatch::choose(argc, argv, "KV_TEST_CLASS");
    if (!run)
        return 2;
    PrivateHome privateHome;
    return run(argc, argv);
}

} // namespace kvtest

// A test program's entry point. A program of its own has main(), which gives the process its
// private home and runs the test object. A folder's test batch (KV_TEST_BATCH, kv_add_qtest) is
// one program holding several test sources, each registering its runner under the name of its
// source file (tst_paste for tst_paste.cpp); the batch's main picks one (kvbatchmain.cpp).
#ifdef KV_TEST_BATCH
#define KV_TEST_ENTRY(runner)                                                                      \
    static const kvbatch::Entry kvBatchEntry_##runner(kvbatch::sourceName(__FILE__), runner);
#else
#define KV_TEST_ENTRY(runner)                                                                      \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        kvtest::PrivateHome kvPrivateHome;                                                         \
        return runner(argc, argv);                                                                 \
    }
#endif

#define KV_TEST_MAIN_IMPL(AppClass, TestObject)                                                    \
    static int kvRunTests_##TestObject(int argc, char** argv)                                      \
    {                                                                                              \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return kvtest::execTests(&tc, argc, argv);                                                 \
    }                                                                                              \
    KV_TEST_ENTRY(kvRunTests_##TestObject)

// Replacements of QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN.
#define KV_TEST_MAIN(TestObject) KV_TEST_MAIN_IMPL(QGuiApplication, TestObject)
#define KV_TEST_GUILESS_MAIN(TestObject) KV_TEST_MAIN_IMPL(QCoreApplication, TestObject)
#define KV_TEST_APPLESS_MAIN(TestObject)                                                           \
    static int kvRunTests_##TestObject(int argc, char** argv)                                      \
    {                                                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return kvtest::execTests(&tc, argc, argv);                                                 \
    }                                                                                              \
    KV_TEST_ENTRY(kvRunTests_##TestObject)

// Replacement of QUICK_TEST_MAIN_WITH_SETUP (include <QtQuickTest> first).
#define KV_QUICK_TEST_MAIN_WITH_SETUP(name, SetupClass)                                            \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        kvtest::PrivateHome kvPrivateHome;                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        SetupClass setup;                                                                          \
        return quick_test_main_with_setup(argc, argv, #name, QUICK_TEST_SOURCE_DIR, &setup);      \
    }
