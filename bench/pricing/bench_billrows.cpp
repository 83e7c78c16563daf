// The bill rows of a 100,000-node project (fillTratte("", 1)), beside a reference that reads
// every fact once per kind in a handful of selects on the SQLite C API and joins them in
// memory (billrowsref.h). Both must give the same rows.
#include <QGuiApplication>

#include <sqlite3.h>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "billrowsref.h"
#include "calccomputo.h"
#include "pricingbench.h"

namespace {

// Both sides' rows have the same fields by name.
template <typename R>
QString digest(const R& r)
{
    QStringList parts{r.infraCode, r.routeCode, r.nodeACode, r.nodeBCode, r.nodeALabel, r.nodeBLabel,
                      r.tipologiaText, r.categoriaText, r.superficieText};
    for (const int v : {r.nodeACat, r.nodeBCat, r.nodeATipoc, r.nodeBTipoc, r.nodeAMat, r.nodeBMat, r.nodeAScorta,
                        r.nodeBScorta, r.nodeAGiunti, r.nodeBGiunti, r.categoria, r.tipologia, r.sedePosa,
                        r.superficie, r.proprietario, r.lengthCm, r.ripristinoCm, r.numTubi, r.numCavi, r.numFibre,
                        int(r.drawn)})
        parts << QString::number(v);
    // Twelve significant digits, so that rounding noise beyond them does not count as a
    // difference: 1234.56789012345 is compared as 1234.56789012.
    parts << QString::number(r.geomLength, 'g', 12);
    // Pairs are written as key:value in iteration order, so equal counts visited in another order
    // would give another digest.
    for (const auto* m : {&r.tubiByType, &r.caviByType})
        for (const auto& [k, v] : *m)
            parts << QStringLiteral("%1:%2").arg(k).arg(v);
    for (const auto* s : {&r.nodeAFunz, &r.nodeBFunz})
        for (const int v : *s)
            parts << QString::number(v);
    for (const QString& c : r.cableSet)
        parts << c;
    return parts.join(QLatin1Char('|'));
}

} // namespace

KV_BENCH_MAIN(bench_billrows)
{
    if (!kvbench::start("bench_billrows", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    auto model = pricingBenchProject(argc, argv);
    if (!model)
        return 1;
    QVector<ComputoRow> ours;
    bool filled = false;
    const int runs = kvbench::scaled(3, 1);
    // Each run takes the lock and builds a new CalcComputo inside the timing. The rows and the
    // result of the last run are the ones compared below.
    const double oursMs = bestMs(runs, [&] {
        DbLocker lock(model.get());
        CalcComputo calc(model.get());
        filled = calc.fillTratte(QString(), 1);
        ours = calc.rows();
    });
    sqlite3* db = nullptr;
    // A second, read-only connection to the same file, opened while the model still has it open.
    sqlite3_open_v2(model->getDbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QVector<billref::Row> reference;
    double refMs = 0;
    {
        // The inner scope ends the reader before its connection is closed, so the rows are copied
        // out first.
        billref::Reader ref(db);
        refMs = bestMs(runs, [&] { ref.run(); });
        reference = ref.rows;
    }
    sqlite3_close(db);
    // A different number of rows counts as one difference from the start: 10 rows against 9 that
    // match still give 1, although the loop compares only the common part.
    int different = ours.size() == reference.size() ? 0 : 1;
    for (int i = 0; i < std::min(ours.size(), reference.size()); ++i) {
        if (digest(ours.at(i)) != digest(reference.at(i))) {
            // The post-increment counts every differing row but prints the two digests at most
            // once.
            if (different++ == 0)
                std::printf("first difference at row %d:\n  ours %s\n  ref  %s\n", i, qPrintable(digest(ours.at(i))),
                            qPrintable(digest(reference.at(i))));
        }
    }
    std::printf("rows: ours %d (%s), reference %d, %s\n", int(ours.size()), filled ? "ok" : "FAILED",
                int(reference.size()), different ? "DIFFERENT" : "equal");
    // Here the ratio is ours over reference, so lower is better and 2.00 is the limit.
    std::printf("billrows: ours %.1f ms, reference %.1f ms, ratio %.2f (target within 2x)\n", oursMs, refMs,
                oursMs / refMs);
    // Checked on its own, because two empty row lists would compare as equal.
    kvbench::check(filled, "fillTratte failed");
    kvbench::check(different == 0, "rows: ours %d, reference %d, %d different", int(ours.size()), int(reference.size()),
                   different);
    return kvbench::exitStatus();
}
