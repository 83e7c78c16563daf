/*
 * Evaluates one price item on the (cable, row) pairs of a bill and keeps count of what could not
 * be valued. computoPairs fixes the order, ComputoItemRun turns the pairs into one batch of calls
 * for CalcComputo, and computoItemTotals sums the eligible results. The order matters because
 * infrastructures and nodes are counted at their first appearance, remembered for the life of a
 * run. A run therefore serves one item, and the next item needs a new one.
 */
#include "computoitemrun.h"

#include <QDebug>

#include <cmath>

#include "calccomputo.h"
#include "pricelist.h"

ComputoItemRun::ComputoItemRun(CalcComputo& calc, const QString& jsElig, const QString& jsValue)
    : m_calc(calc), m_elig(jsElig), m_value(jsValue)
{
    m_calc.beginItem();
}

void ComputoItemRun::evaluate(const QVector<Pair>& pairs, QVector<char>& eligible, QVector<double>& values)
{
    QVector<VoceCall> calls;
    calls.reserve(pairs.size());
    const std::vector<CalcComputo::RowKeys>& keys = m_calc.rowKeys();
    // resize keeps the flags already set and adds new ones as false, so a later call on the same
    // run goes on counting where the last one ended.
    m_infraSeen.resize(size_t(m_calc.infraKeyCount()));
    m_nodesSeen.resize(size_t(m_calc.nodeKeyCount()));
    for (const Pair& pair : pairs) {
        VoceCall call;
        call.row = pair.row;
        if (pair.row >= 0 && pair.row < m_calc.rows().size()) {
            // A reference into the calc's own rows: the fields set below stay changed there after
            // the run.
            ComputoRow& r = m_calc.rows()[pair.row];
            const CalcComputo::RowKeys& key = keys[size_t(pair.row)];
            // The infrastructure is counted with the first pair of its row, the nodes with the
            // first row that ends at them.
            r.infrastruttura = m_infraSeen[size_t(key.infra)] ? 0 : 1;
            m_infraSeen[size_t(key.infra)] = true;
            // Both flags are read before either is set, so a row that starts and ends at the same
            // node does not count it against itself. For rows A-B and then B-C, only B in the
            // second row is already counted.
            call.nodeACounted = m_nodesSeen[size_t(key.nodeA)];
            call.nodeBCounted = m_nodesSeen[size_t(key.nodeB)];
            m_nodesSeen[size_t(key.nodeA)] = true;
            m_nodesSeen[size_t(key.nodeB)] = true;
            r.idCavo = pair.cable->cableTypeId;
            r.cavoProp = pair.cable->ownerId;
            // Copied into the call because the row may come again with another cable, and would be
            // overwritten before the batch runs.
            call.infrastruttura = r.infrastruttura;
            call.idCavo = r.idCavo;
            call.cavoProp = r.cavoProp;
        }
        calls.append(call);
    }
    const QVector<VoceResult> results = m_calc.evaluateVoci(m_elig, m_value, calls);
    eligible.resize(pairs.size());
    values.resize(pairs.size());
    // An item stopped at a limit was logged when it was stopped.
    const bool stopped = m_calc.isStopped(m_elig, m_value);
    for (int i = 0; i < results.size(); ++i) {
        const VoceResult& result = results.at(i);
        eligible[i] = result.applies;
        values[i] = result.value;
        ++m_evaluations;
        // An error and a non-finite value exclude each other here, so a pair is counted as missing
        // once. A non-finite value leaves the pair eligible.
        if (!result.error.isEmpty()) {
            ++m_errors;
            if (m_firstError.isEmpty())
                m_firstError = result.error;
            if (!stopped)
                qDebug().noquote() << result.error;
        } else if (result.applies && !std::isfinite(result.value)) {
            ++m_nonFinite;
            qDebug().noquote() << QStringLiteral("Item value %1 on %2 is no number; left empty")
                                      .arg(QString::number(result.value), m_calc.rows().at(pairs.at(i).row).infraCode);
        }
    }
}

// A batch of one that shares the run's flags and counters, so calls must follow the pair order.
// value is set even when the result is false.
bool ComputoItemRun::evaluatePair(const ComputoCable& cable, int row, double& value)
{
    QVector<char> eligible;
    QVector<double> values;
    evaluate({{&cable, row}}, eligible, values);
    value = values.constFirst();
    return eligible.constFirst();
}

QString ComputoItemRun::missingText() const
{
    QStringList parts;
    if (m_errors > 0) {
        // A stop reason covers all the pairs not run, so it is preferred to the first error.
        const QString reason = m_calc.stopReason(m_elig, m_value);
        parts << scriptFailureText(m_errors, m_evaluations, reason.isEmpty() ? m_firstError : reason);
    }
    if (m_nonFinite > 0)
        parts << QStringLiteral("%1 coppie su %2 con un valore non numerico").arg(m_nonFinite).arg(m_evaluations);
    return parts.join(QStringLiteral("; "));
}

QString scriptFailureText(int failed, int all, const QString& why)
{
    // why goes in last, so a percent sign and digit in a script's message are not replaced.
    return QStringLiteral("%1 coppie su %2 non valutate: %3").arg(failed).arg(all).arg(why);
}

// The pairs hold pointers to the calc's cables and are valid only as long as those are.
QVector<ComputoItemRun::Pair> computoPairs(const CalcComputo& calc)
{
    QVector<ComputoItemRun::Pair> pairs;
    for (const ComputoCable* cable : calc.cablesInOrder())
        for (const int row : cable->orderedRows)
            pairs.append({cable, row});
    return pairs;
}

ComputoItemTotals computoItemTotals(CalcComputo& calc, const QString& jsElig, const QString& jsValue)
{
    const QVector<ComputoItemRun::Pair> pairs = computoPairs(calc);
    ComputoItemRun run(calc, jsElig, jsValue);
    QVector<char> eligible;
    QVector<double> values;
    run.evaluate(pairs, eligible, values);
    ComputoItemTotals totals;
    pricelist::DecimalSum quantity;
    for (int i = 0; i < pairs.size(); ++i) {
        if (!eligible.at(i))
            continue;
        // Counts a pair with NaN or an infinity too, though it adds nothing to the quantity.
        ++totals.eligiblePairs;
        if (std::isfinite(values.at(i)))
            quantity.add(values.at(i));
    }
    // A sum past what can be added exactly is no quantity.
    totals.quantity = quantity.isExact() ? quantity.value() : std::nan("");
    totals.errors = run.errors();
    // A sum that is not exact also counts as missing, even when no single pair failed.
    totals.valuesMissing = run.valuesMissing() || !quantity.isExact();
    return totals;
}
