// A cable's first and last node, along the path the bill-of-quantities calculator gives it.
#include "edimodel.h"

#include "calccomputo.h"

QVariantMap EdiModel::getCavoStartEnd(QString cavoCode)
{
    QVariantMap out;
    // The calculator takes no lock of its own: it reads under this one.
    DbLocker locker(this);
    CalcComputo calc(this);
    calc.fillTratte(cavoCode, 0);
    const auto it = calc.cables().constFind(cavoCode);
    if (cavoCode.isEmpty() || it == calc.cables().constEnd()) {
        out.insert(QStringLiteral("found"), false);
        return out;
    }
    out.insert(QStringLiteral("found"), true);
    out.insert(QStringLiteral("startNode"), it->startNode);
    out.insert(QStringLiteral("endNode"), it->endNode);
    return out;
}
