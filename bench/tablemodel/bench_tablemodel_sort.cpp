// Sorting a 100,000-row grid by a text and a real column, beside std::stable_sort of an
// index permutation over the same two keys held in plain vectors (same comparison rules).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <numeric>
#include <vector>

#include "benchmain.h"
#include "tablemodel.h"
#include "benchcheck.h"
#include "benchguard.h"

namespace {


// The vector is taken by value because sorting it would otherwise reorder the caller's timings.
// With seven runs, index 3 gives the fourth smallest; an even count gives the upper of the two
// middle values. The vector must hold at least one value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

KV_BENCH_MAIN(bench_tablemodel_sort)
{
    if (!kvbench::start("bench_tablemodel_sort", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QCoreApplication app(argc, argv);
    const int kRows = kvbench::scaled(100000, 300);
    const int kRuns = kvbench::scaled(7, 1);
    // A fixed seed, so that each start of the program sorts the same rows.
    QRandomGenerator rng(12345);

    std::vector<QString> words;
    for (int i = 0; i < 2000; ++i) {
        // Words vary at random in case, so two of them can be equal to the case-insensitive
        // comparison and still differ as strings.
        QString w = QStringLiteral("Via %1 n.%2").arg(QChar('A' + rng.bounded(26))).arg(rng.bounded(500));
        words.push_back(rng.bounded(2) ? w.toLower() : w.toUpper());
    }
    std::vector<QString> keyText(kRows);
    std::vector<double> keyReal(kRows);
    vyk::TableModel model;
    model.clearColumnsDef();
    model.setColumnDef(model.addColumnDef(), true, {{"dataType", vyk::TableColumn::Str}, {"sort", 1}});
    model.setColumnDef(model.addColumnDef(), true, {{"dataType", vyk::TableColumn::Dbl}, {"sort", 2}});
    model.endUpdateColumns();
    model.beginReset();
    for (int r = 0; r < kRows; ++r) {
        keyText[r] = words[size_t(rng.bounded(int(words.size())))];
        keyReal[r] = rng.bounded(1000) / 10.0;
        model.addRecord({keyText[r], keyReal[r]});
    }
    model.endReset();

    std::vector<double> modelMs, refMs;
    std::vector<int> order(kRows);
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        // Called before the clock starts, so that its own cost stays out of the measured sort.
        model.dataNeedSort();
        t.start();
        model.sortData();
        modelMs.push_back(t.nsecsElapsed() / 1e6);

        // Every run starts again from insertion order; otherwise the second run would sort an
        // already sorted permutation and look faster than it is.
        std::iota(order.begin(), order.end(), 0);
        t.start();
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = QString::compare(keyText[size_t(a)], keyText[size_t(b)], Qt::CaseInsensitive);
            if (c != 0)
                return c < 0;
            // Equal texts put the larger real first: 99.9 comes before 0.5. Rows equal in both
            // keys keep their insertion order, because the sort is stable.
            return keyReal[size_t(a)] > keyReal[size_t(b)];
        });
        refMs.push_back(t.nsecsElapsed() / 1e6);
    }
    // Same order as the reference (the tolerance never applies to these tenths).
    bool same = true;
    // Compares with the permutation of the last run. The text comparison here minds the case, so
    // "VIA A N.5" and "via a n.5" swapped within a tie on both keys count as a different order.
    for (int r = 0; r < kRows && same; ++r)
        same = model.data(model.index(r, 0), 0).toString() == keyText[size_t(order[size_t(r)])]
            && model.data(model.index(r, 1), 0).toDouble() == keyReal[size_t(order[size_t(r)])];

    const double m = median(modelMs), ref = median(refMs);
    QTextStream(stdout) << "table model sort, " << kRows << " rows, 2 keys: model " << m << " ms, reference "
                        << ref << " ms, ratio " << m / ref << (same ? "" : " (ORDER DIFFERS)") << "\n";
    kvbench::check(same, "the model's order differs from the reference's");
    return kvbench::exitStatus();
}
