// As-built nodes of format-1 projects: the bays and splices of a node, its accessories and
// the as-built node form.
#include "edimodel.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Appends the description of every distinct value of the column among the node's live rows
// of that sheet kind, each followed by one blank.
void appendRetiTypes(EdiModel& model, QSqlDatabase& db, const QString& nodeCode, int scheda, const char* column,
                     const QString& decodeTable, QString& text)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from nodi_rete_ab where code_node=? and source<>3 and scheda=? group by %1")
                  .arg(QLatin1String(column)));
    q.addBindValue(nodeCode);
    q.addBindValue(scheda);
    if (q.exec()) {
        while (q.next())
            text += model.decoValue(decodeTable, q.value(0).toInt(), QStringLiteral("ND"), false) + QLatin1Char(' ');
    }
    if (q.lastError().isValid())
        qDebug() << "EdiModel::getGiuntiNodo()" << "Db error:" << q.lastError().text();
}

} // namespace

QString EdiModel::getGiuntiNodo(const QString& nodeCode)
{
    QString text;
    appendRetiTypes(*this, m_db, nodeCode, 1, "fk_spec_id_splice", QStringLiteral("idspec_id_splice"), text);
    if (text.isEmpty())
        appendRetiTypes(*this, m_db, nodeCode, 0, "fk_bay", QStringLiteral("idbay"), text);
    return text.trimmed();
}
