/*
 * Gives the fuzz targets their process-wide setup, a way to abort on a broken invariant, a work
 * database that can be rolled back between inputs, and a splitter for inputs of several parts.
 * setUp() comes first, since the rest works inside the home and application it makes. A target
 * then calls begin(), applies its input, may compare the spatial index with a rebuild, and calls
 * end().
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "edimodel.h"
#include "kvtestmain.h"
#include "nttspatialindex.h"
#include "workdbfixture.h"

namespace fuzz {

namespace {

void quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
}

bool execSql(EdiModel& model, const QString& sql)
{
    QSqlQuery q(*model.getDb());
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

using Entries = std::vector<std::tuple<int, int, double, double, double, double>>;

// Flattens the trees into one sorted list, so that insertion order does not matter. The tree
// number keeps equal ids of two trees apart, and a duplicated entry still shows.
Entries entriesOf(const NttSpatialIndex& index)
{
    Entries out;
    for (int tree = 0; tree < NttSpatialIndex::treeCount; ++tree)
        for (const NttSpatialIndex::Entry& e : index.entries(tree))
            out.emplace_back(tree, e.id, e.box.minX, e.box.minY, e.box.maxX, e.box.maxY);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

void setUp(int* argc, char*** argv, bool gui)
{
    static kvtest::PrivateHome home;
    // Never destroyed: the fuzzer ends the process from inside its loop, with the targets'
    // work databases and maps still using the application.
    static QCoreApplication* app = nullptr;
    if (app)
        return;
    if (!std::getenv("KV_FUZZ_LOG"))
        qInstallMessageHandler(quiet);
    if (gui)
        app = new QGuiApplication(*argc, *argv);
    else
        app = new QCoreApplication(*argc, *argv);
    // Must follow the constructor: on Unix Qt takes the locale from the environment, and with a
    // decimal comma strtod would read "1.5" as 1.
    std::setlocale(LC_NUMERIC, "C");
    QStandardPaths::setTestModeEnabled(true);
}

QString dataFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, qPrintable(detail));
    std::abort();
}

WorkDb::WorkDb(int format) : m_fixture(std::make_unique<WorkDbFixture>())
{
    if (!m_fixture->ok
        || !model().newProject(1, QStringLiteral("P"), QStringLiteral("fuzz"), QDateTime::currentDateTime(), 0, 0, 1, 0,
                               0, QString(), format, QString()))
        fail("work database", QStringLiteral("not made"));
    // Rows are written to memory only: each input is rolled back anyway.
    execSql(model(), QStringLiteral("pragma synchronous=off"));
    // The journal stays on, in memory, because the rollback in end() needs it.
    execSql(model(), QStringLiteral("pragma journal_mode=memory"));
}

WorkDb::~WorkDb() = default;

EdiModel& WorkDb::model()
{
    return *m_fixture->model;
}

void WorkDb::begin()
{
    if (!execSql(model(), QStringLiteral("savepoint fuzz_input")))
        fail("savepoint");
}

void WorkDb::end()
{
    // Rolling back to a savepoint leaves it open; without the release, savepoints would nest
    // deeper with each input.
    if (!execSql(model(), QStringLiteral("rollback to fuzz_input"))
        || !execSql(model(), QStringLiteral("release fuzz_input")))
        fail("rollback");
    if (!model().refreshSpatialIndex())
        fail("index rebuild");
}

void WorkDb::checkIndexEqualsRebuild()
{
    // Copied before the refresh, which rebuilds the same index object.
    const Entries kept = entriesOf(model().spatialIndex());
    if (!model().refreshSpatialIndex())
        fail("index rebuild");
    const Entries rebuilt = entriesOf(model().spatialIndex());
    if (kept != rebuilt)
        fail("incremental spatial index differs from a rebuild",
             QStringLiteral("(%1 entries kept, %2 rebuilt)").arg(kept.size()).arg(rebuilt.size()));
}

QList<QByteArray> parts(const std::uint8_t* data, std::size_t size, int count)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QList<QByteArray> out;
    int from = 0;
    while (out.size() < count) {
        // Once the input is used up, from is size + 1 and the remaining parts are empty. With
        // count 3, "a\n--\nb" (6 bytes) gives "a", then "b" from offset 5, then an empty part.
        const int at = from <= all.size() ? all.indexOf("\n--\n", from) : -1;
        if (at < 0) {
            out << (from <= all.size() ? QByteArray(all.constData() + from, all.size() - from) : QByteArray());
            from = all.size() + 1;
            continue;
        }
        out << QByteArray(all.constData() + from, at - from);
        from = at + 4;
    }
    return out;
}

} // namespace fuzz
