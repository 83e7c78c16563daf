#include "computoitemrun.h"

#include <QDebug>

#include <cmath>

#include "calccomputo.h"
#include "pricelist.h"

ComputoItemRun::ComputoItemRun(CalcComputo& calc, const QString& jsElig, const QString& jsValue)
    : m_calc(calc), m_elig(jsElig), m_value(jsValue)
{
}

bool ComputoItemRun::evaluatePair(const ComputoCable& cable, int row, double& value)
{
    value = 0;
    if (row < 0 || row >= m_calc.rows().size())
        return false;
    ComputoRow& r = m_calc.rows()[row];
    // The infrastructure is counted with the first pair of its row, the nodes with the
    // first row that ends at them.
    r.infrastruttura = m_infraSeen.contains(r.infraCode) ? 0 : 1;
    m_infraSeen.insert(r.infraCode);
    const bool nodeACounted = m_nodesSeen.contains(r.nodeACode);
    const bool nodeBCounted = m_nodesSeen.contains(r.nodeBCode);
    m_nodesSeen.insert(r.nodeACode);
    m_nodesSeen.insert(r.nodeBCode);
    r.idCavo = cable.cableTypeId;
    r.cavoProp = cable.ownerId;
    QString error;
    const bool eligible = m_calc.evaluateVoce(row, value, m_elig, m_value, error, nodeACounted, nodeBCounted);
    if (!error.isEmpty()) {
        ++m_errors;
        // An item stopped at a limit was logged when it was stopped.
        if (!m_calc.isStopped(m_elig, m_value))
            qDebug().noquote() << error;
    } else if (eligible && !std::isfinite(value)) {
        ++m_nonFinite;
        qDebug().noquote() << QStringLiteral("Item value %1 on %2 is no number; left empty")
                                  .arg(QString::number(value), r.infraCode);
    } else if (eligible) {
        ++m_valued;
    }
    return eligible;
}

bool ComputoItemRun::valuesMissing() const
{
    return m_nonFinite > 0 || m_calc.isStopped(m_elig, m_value) || (m_errors > 0 && m_valued == 0);
}

ComputoItemTotals computoItemTotals(CalcComputo& calc, const QString& jsElig, const QString& jsValue)
{
    ComputoItemTotals totals;
    pricelist::DecimalSum quantity;
    ComputoItemRun run(calc, jsElig, jsValue);
    for (const QString& code : calc.cableOrder()) {
        const ComputoCable cable = calc.cables().value(code);
        for (const int row : cable.orderedRows) {
            double value = 0;
            if (run.evaluatePair(cable, row, value)) {
                ++totals.eligiblePairs;
                if (std::isfinite(value))
                    quantity.add(value);
            }
        }
    }
    totals.quantity = quantity.value();
    totals.errors = run.errors();
    totals.valuesMissing = run.valuesMissing();
    return totals;
}
