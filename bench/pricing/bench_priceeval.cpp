// Twelve price items on every (cable, row) pair of a 100,000-node project, through the
// script engine as the bills run them, beside the same items written as C++ functions over
// the same rows and the same per-item sets of counted infrastructures and nodes.
#include <QGuiApplication>

#include <cmath>
#include <functional>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchhome.h"
#include "pricingbench.h"
#include "calccomputo.h"
#include "computoitemrun.h"

namespace {

// A view of one row that gives the C++ items the quantities the scripts use. It refers to the
// ComputoRow instead of copying it, so fields cppTotals sets after building the view are still
// seen.
struct Row
{
    const ComputoRow& r;
    // True when an earlier pair of the same item already met the node, at either end.
    bool aCounted;
    bool bCounted;
    // Lengths are kept in centimetres: 1250 gives 12.5.
    double tLung() const { return r.lengthCm / 100.0; }
    // Reads as 0 once the node is counted, so a test such as "a_cat_u > 0" holds at most once per
    // node and item.
    int aCatU() const { return aCounted ? 0 : r.nodeACat; }
    int bCatU() const { return bCounted ? 0 : r.nodeBCat; }
    // Adds the counts of all types: 2 of type 1 and 1 of type 3 give 3.
    int tubiTotal() const
    {
        int n = 0;
        for (const auto& e : r.tubiByType)
            n += e.second;
        return n;
    }
    int caviTotal() const
    {
        int n = 0;
        for (const auto& e : r.caviByType)
            n += e.second;
        return n;
    }
    int count(const std::map<int, int>& m, int key) const
    {
        const auto it = m.find(key);
        return it == m.end() ? 0 : it->second;
    }
};

// A script item and its C++ twin. The two must be changed together, since main demands equal pairs
// and quantities from them.
struct Item
{
    const char* elig;
    const char* value;
    std::function<bool(const Row&)> cppElig;
    std::function<double(const Row&)> cppValue;
};

// Built on the first call. In main that is the sizing of the result vectors, before the timer
// starts, so building the list is not measured.
const std::vector<Item>& items()
{
    static const std::vector<Item> list = {
        {"return t_gis && infrastruttura == 1", "return t_lung", [](const Row& x) { return x.r.drawn && x.r.infrastruttura == 1; },
         [](const Row& x) { return x.tLung(); }},
        {"return infrastruttura == 1 && tubi_num.total() > 0", "return tubi_num.total() * t_lung",
         [](const Row& x) { return x.r.infrastruttura == 1 && x.tubiTotal() > 0; },
         [](const Row& x) { return x.tubiTotal() * x.tLung(); }},
        {"return id_cavo > 0 || cavi.total() > 0", "return t_lung",
         [](const Row& x) { return x.r.idCavo > 0 || x.caviTotal() > 0; }, [](const Row& x) { return x.tLung(); }},
        {"return a_cat_u > 0", "return 1", [](const Row& x) { return x.aCatU() > 0; }, [](const Row&) { return 1.0; }},
        {"return b_cat_u > 0 && b_cat != 3", "return 1", [](const Row& x) { return x.bCatU() > 0 && x.r.nodeBCat != 3; },
         [](const Row&) { return 1.0; }},
        {"return a_funz_u.has(4) || a_funz_u.has(8)", "return 1",
         [](const Row& x) { return !x.aCounted && (x.r.nodeAFunz.count(4) || x.r.nodeAFunz.count(8)); },
         [](const Row&) { return 1.0; }},
        {"return !t_gis", "return t_lung", [](const Row& x) { return !x.r.drawn; }, [](const Row& x) { return x.tLung(); }},
        {"return t_tipo == 2 && infrastruttura == 1", "return t_lung * 0.5",
         [](const Row& x) { return x.r.tipologia == 2 && x.r.infrastruttura == 1; },
         [](const Row& x) { return x.tLung() * 0.5; }},
        {"return tubi.has(1)", "return tubi_num.count(1)", [](const Row& x) { return x.r.tubiByType.count(1) != 0; },
         [](const Row& x) { return double(x.count(x.r.tubiByType, 1)); }},
        {"return t_cat >= 3", "return t_lung / 100", [](const Row& x) { return x.r.categoria >= 3; },
         [](const Row& x) { return x.tLung() / 100; }},
        {"return cavi.has(id_cavo)", "return cavi.count(id_cavo)",
         [](const Row& x) { return x.r.caviByType.count(x.r.idCavo) != 0; },
         [](const Row& x) { return double(x.count(x.r.caviByType, x.r.idCavo)); }},
        {"return a_scorta + b_scorta > 0", "return a_scorta + b_scorta",
         [](const Row& x) { return x.r.nodeAScorta + x.r.nodeBScorta > 0; },
         [](const Row& x) { return double(x.r.nodeAScorta + x.r.nodeBScorta); }},
    };
    return list;
}

// The bills' pair loop with the item as C++ functions.
ComputoItemTotals cppTotals(CalcComputo& calc, const Item& item)
{
    ComputoItemTotals totals;
    // New for each item, so what one item has counted does not affect the next.
    QSet<QString> infra, nodes;
    for (const QString& code : calc.cableOrder()) {
        const ComputoCable& cable = *calc.cables().find(code);
        for (const int i : cable.orderedRows) {
            ComputoRow& r = calc.rows()[i];
            // Tested before the insert, so only the first pair on an infrastructure gets 1: codes
            // X, X, Y give 1, 0, 1. The rows are shared by all items, but this field is
            // overwritten for each pair before it is read.
            r.infrastruttura = infra.contains(r.infraCode) ? 0 : 1;
            infra.insert(r.infraCode);
            // The flags are taken before this row's nodes go into the set; the other way round,
            // every node would look already counted.
            const Row x{r, nodes.contains(r.nodeACode), nodes.contains(r.nodeBCode)};
            // Nodes are marked whether or not the item turns out to be eligible here, so a pair
            // that fails the test still uses up the first visit.
            nodes.insert(r.nodeACode);
            nodes.insert(r.nodeBCode);
            r.idCavo = cable.cableTypeId;
            r.cavoProp = cable.ownerId;
            if (item.cppElig(x)) {
                ++totals.eligiblePairs;
                totals.quantity += item.cppValue(x);
            }
        }
    }
    return totals;
}

} // namespace

KV_BENCH_MAIN(bench_priceeval)
{
    if (!kvbench::start("bench_priceeval", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    auto model = pricingBenchProject(argc, argv);
    if (!model)
        return 1;
    // Declared before the calculator, so it is held until that has been destroyed.
    DbLocker lock(model.get());
    CalcComputo calc(model.get());
    QElapsedTimer fill;
    fill.start();
    const bool filled = calc.fillTratte(QString(), 1);
    std::printf("fillTratte(\"\", 1): %s, %d rows, %d cables, %.1f s\n", filled ? "ok" : "FAILED",
                int(calc.rows().size()), int(calc.cableOrder().size()), fill.elapsed() / 1000.0);
    long pairs = 0;
    for (const QString& code : calc.cableOrder())
        pairs += calc.cables().find(code)->orderedRows.size();

    std::vector<ComputoItemTotals> ours(items().size()), reference(items().size());
    QElapsedTimer timer;
    timer.start();
    // The script side is timed over a single pass, while the C++ side below takes the best of its
    // rounds.
    for (size_t k = 0; k < items().size(); ++k)
        ours[k] = computoItemTotals(calc, QString::fromLatin1(items()[k].elig), QString::fromLatin1(items()[k].value));
    const double oursMs = timer.nsecsElapsed() / 1e6;
    const double refMs = bestMs(kvbench::scaled(3, 1), [&] {
        for (size_t k = 0; k < items().size(); ++k)
            reference[k] = cppTotals(calc, items()[k]);
    });
    bool equal = true;
    for (size_t k = 0; k < items().size(); ++k) {
        // The pair counts must match exactly, and no script error is accepted. The quantity may
        // differ by rounding: the tolerance is relative, with a floor of 1e-9, so a total of 50000
        // allows 0.00005.
        const bool same = ours[k].eligiblePairs == reference[k].eligiblePairs
            && std::fabs(ours[k].quantity - reference[k].quantity) <= 1e-9 * std::max(1.0, std::fabs(reference[k].quantity))
            && ours[k].errors == 0;
        // No early exit, so that each item is printed even after a difference.
        equal = equal && same;
        std::printf("item %2zu: pairs %d / %d, quantity %.3f / %.3f, errors %d%s\n", k + 1, ours[k].eligiblePairs,
                    reference[k].eligiblePairs, ours[k].quantity, reference[k].quantity, ours[k].errors,
                    same ? "" : "  DIFFERENT");
    }
    // Each pair counts once per item, eligible or not: 50000 pairs with 12 items are 600000
    // evaluations, and 1200 ms over them is 2 us each.
    const double evaluations = double(pairs) * double(items().size());
    std::printf("evaluations: %.0f (%ld pairs x %zu items), results %s\n", evaluations, pairs, items().size(),
                equal ? "equal" : "DIFFERENT");
    std::printf("priceeval: ours %.1f ms (%.2f us per evaluation), reference %.1f ms (%.3f us per evaluation), "
                "ratio %.1f (target within 20x)\n",
                oursMs, oursMs * 1000.0 / evaluations, refMs, refMs * 1000.0 / evaluations, oursMs / refMs);
    // A failed fill is reported only here, after the tables are printed. The speed ratio is
    // printed but not checked.
    kvbench::check(filled, "fillTratte failed");
    kvbench::check(equal, "item totals differ");
    return kvbench::exitStatus();
}
