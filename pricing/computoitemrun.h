#pragma once
// One price item evaluated on the (cable, row) pairs of a bill in pair order: the cable
// order, and within a cable its ordered rows. The same for the three bill workbooks, the
// command-line totals and the benchmark.

#include <QString>
#include <QVector>

#include <vector>

class CalcComputo;
struct ComputoCable;

class ComputoItemRun
{
public:
    struct Pair
    {
        const ComputoCable* cable;
        int row;
    };

    // calc must outlive the run. The item starts on the script engine's own objects as they
    // were before any script ran.
    ComputoItemRun(CalcComputo& calc, const QString& jsElig, const QString& jsValue);

    // Evaluates the item on the pairs, in this order, in one go: eligible and values get one
    // entry per pair (a value is 0 unless eligible; NaN or an infinity as the script gave
    // it, which is never written as a number).
    void evaluate(const QVector<Pair>& pairs, QVector<char>& eligible, QVector<double>& values);
    // The same for one pair.
    bool evaluatePair(const ComputoCable& cable, int row, double& value);

    int evaluations() const { return m_evaluations; }
    int errors() const { return m_errors; }
    // Whether the bill misses values of the item: a pair whose script failed (or that was
    // not run, the item stopped at a limit) or whose value is no finite number.
    bool valuesMissing() const { return m_errors > 0 || m_nonFinite > 0; }
    // What is missing, in Italian, for the export's outcome; empty when nothing is.
    QString missingText() const;

private:
    CalcComputo& m_calc;
    QString m_elig;
    QString m_value;
    std::vector<bool> m_infraSeen; // by infrastructure key: met so far
    std::vector<bool> m_nodesSeen; // by node key
    int m_evaluations = 0;
    int m_errors = 0;
    int m_nonFinite = 0;
    QString m_firstError;
};

struct ComputoItemTotals
{
    int eligiblePairs = 0;
    double quantity = 0; // exact decimal sum of the finite quantities; NaN past that
    int errors = 0;
    bool valuesMissing = false;
};

// The (cable, row) pairs of the bill in pair order: the cable order, then each cable's path
// order.
QVector<ComputoItemRun::Pair> computoPairs(const CalcComputo& calc);

// The item over every pair of the bill.
ComputoItemTotals computoItemTotals(CalcComputo& calc, const QString& jsElig, const QString& jsValue);

// "<failed> coppie su <all> ...: <why>", the line of an item with missing values.
QString scriptFailureText(int failed, int all, const QString& why);
