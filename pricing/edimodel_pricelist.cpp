// Price reports of one node or one route (or of the map's selection) against `listino`.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>

#include <cmath>
#include <map>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "pricelist.h"
#include "storedgeometry.h"
#include "vykproj.h"

namespace {

using namespace pricelist;

// One item of a report, gathered over every code of the request. Each report fills only its own
// measure: calcPrezzoNodo raises count, addRoutePrices sums into quantity, and the byCount flag of
// report() selects the one to read.
struct PriceRow
{
    QString capitolato;
    QString capSigla;
    QString descrizione;
    QString unita;
    // The price as listino stores it, kept for display. Amounts are worked out from unitPrice
    // alone.
    QString prezzoText;
    qint64 unitPrice = 0; // ten-thousandths of a euro
    qint64 quantity = 0;  // thousandths of the unit
    int count = 0;
    bool quantityLost = false; // the quantities added up past 64 bits
};

// Adds one matching price-list row to its item; the first row of a code fixes the item.
PriceRow& itemFor(std::map<QString, PriceRow>& items, const QSqlQuery& q)
{
    const QString code = q.value(0).toString();
    // Later rows of a known code return here, so a different description, unit or price in them
    // changes nothing. They still add to the count or quantity of the item that the first row
    // made.
    auto it = items.find(code);
    if (it != items.end())
        return it->second;
    PriceRow row;
    row.capitolato = code;
    // The first character of the code, so an item "B12" gets "B".
    row.capSigla = code.left(1);
    row.descrizione = q.value(1).toString();
    row.unita = q.value(2).toString();
    row.prezzoText = q.value(3).toString();
    bool ok = false;
    // A price that cannot be parsed does not drop the item; it stays in the report. The message
    // appears once per code, because later rows of that code return before this step.
    row.unitPrice = parsePrice(row.prezzoText, &ok);
    if (!ok)
        qDebug().noquote() << "EdiModel price report: price" << row.prezzoText << "of" << code << "is no number";
    // The caller changes the entry through this reference. std::map never moves its entries, so
    // the reference stays valid when other codes are added.
    return items.emplace(code, row).first->second;
}

// Builds the list in a fixed shape: a header row, one row per item, a total row. With no items the
// header and a zero total still come out. Items follow the code order of the map, whatever order
// the queries returned them in.
QVariantList report(const std::map<QString, PriceRow>& items, bool byCount)
{
    QVariantList out;
    out << QVariantMap{{QStringLiteral("isHeader"), true},
                       {QStringLiteral("capitolato"), QStringLiteral("Voce")},
                       {QStringLiteral("cap_sigla"), QStringLiteral("0")},
                       {QStringLiteral("descr"), QStringLiteral("Descrizione")}};
    // The total is summed in whole cents and divided only at the end, so rounding in binary
    // fractions cannot build up over the items.
    qint64 totalCents = 0;
    bool totalLost = false;
    for (const auto& [code, item] : items) {
        // Both reports share one scale, thousandths of a unit. Three nodes become 3000; at a unit
        // price of 125000 (12.50 euros) the amount is 3750 cents, given out as 37.5.
        const qint64 quantity = byCount ? qint64(item.count) * 1000 : item.quantity;
        // A quantity that has already overflowed is never multiplied: fits starts false,
        // amountCents is skipped and the amount is 0.
        bool fits = !item.quantityLost;
        const qint64 cents = fits ? amountCents(quantity, item.unitPrice, &fits) : 0;
        QVariantMap row{{QStringLiteral("isHeader"), false},
                        {QStringLiteral("capitolato"), code},
                        {QStringLiteral("cap_sigla"), item.capSigla},
                        {QStringLiteral("descr"), item.descrizione},
                        {QStringLiteral("unita"), item.unita},
                        {QStringLiteral("prezzou"), item.prezzoText},
                        {QStringLiteral("misura"), byCount ? QVariant(item.count) : QVariant(quantity / 1000.0)},
                        {QStringLiteral("prezzo"), cents / 100.0}};
        // An amount that does not fit is no amount: the row says why, and the total with it.
        if (!fits) {
            qDebug().noquote() << "EdiModel price report: the amount of" << code << "does not fit";
            row.insert(QStringLiteral("errore"), amountTooLargeText());
            totalLost = true;
        } else if (!totalLost && !addCents(totalCents, cents)) {
            // Once the total is lost it stays lost, and no further amounts are added. A partial
            // sum would look like a valid total.
            totalLost = true;
        }
        out << row;
    }
    QVariantMap total{{QStringLiteral("isHeader"), false},
                      {QStringLiteral("capitolato"), QStringLiteral("Totale")},
                      {QStringLiteral("cap_sigla"), QStringLiteral("Z")},
                      {QStringLiteral("descr"), QString()},
                      {QStringLiteral("unita"), QString()},
                      {QStringLiteral("prezzou"), QString()},
                      {QStringLiteral("misura"), 0},
                      {QStringLiteral("prezzo"), totalLost ? 0.0 : totalCents / 100.0}};
    // The error text is what tells a lost total from a real total of zero, since both show 0.0 as
    // the amount.
    if (totalLost)
        total.insert(QStringLiteral("errore"), amountTooLargeText());
    out << total;
    return out;
}

// The price list is optional in a project database. This check lets a missing table give an empty
// report instead of an SQL error for each code.
bool hasListino(QSqlDatabase& db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("select 1 from sqlite_master where type='table' and name='listino'")) && q.next();
}

// Without the table the query comes back never prepared, so its lastQuery() is empty. Both reports
// test for that before they execute it.
QSqlQuery prepareListino(QSqlDatabase& db, const char* sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (hasListino(db) && !q.prepare(QString::fromUtf8(sql)))
        qDebug().noquote() << "EdiModel price report" << "Db error:" << q.lastError().text();
    return q;
}

// Route length in centimetres from its stored line, measured in metres on UTM 32N.
int lengthFromGeometry(vyk::Proj& proj, const QByteArray& wkb, const QString& code)
{
    // An empty blob, a null line, a failed projection and an exception from the reader all end at
    // the same log message and a length of 0, so one bad geometry does not stop the report for the
    // other routes.
    try {
        if (!wkb.isEmpty()) {
            geos::io::WKBReader reader;
            std::unique_ptr<geos::geom::Geometry> line = vyk::usableStored(
                reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
                {"tratte_ln", code});
            // The stored line is in Web Mercator, which stretches lengths with latitude, by about
            // 1.4 times at 45 degrees. Measuring has to wait until the points are in UTM metres.
            vyk::GeosProjector projector(proj, proj.getProjection(3857), proj.getProjection(32632));
            if (line)
                line->apply_rw(projector);
            // apply_rw changes the points in place and reports trouble only through projector.ok,
            // so the flag is tested before the length is used. A line of 12.34 m gives 1234.
            if (line && projector.ok)
                return vyk::roundToInt(line->getLength() * 100.0);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "EdiModel::calcPrezzoTratta:" << e.what();
    }
    qDebug().noquote() << "EdiModel::calcPrezzoTratta: route" << code << "has no length and no readable line: 0";
    return 0;
}

// What the price list matches a route on.
struct RouteFacts
{
    int owner = 0;
    int category = 0;
    int type = 0;
    int seat = 0;
    int surface = 0;
    // Centimetres, from the stored column or, where that is null, from the geometry.
    int lengthCm = 0;
    // Sets, so a tube or cable type found several times along the route is matched once.
    QSet<int> tubeIds;
    QSet<int> cableIds;
};

// Reads the facts of routes of the work tables or of their "_orig" copies.
class RoutePriceReader
{
public:
    // The table family is fixed text: only the "_orig" suffix varies.
    RoutePriceReader(QSqlDatabase& db, const QString& o) : m_route(db), m_tubes(db), m_cables(db)
    {
        // Forward-only has to be set before a query is prepared or executed. It spares the row
        // cache, and the rows here are read once from first to last.
        for (QSqlQuery* q : {&m_route, &m_tubes, &m_cables})
            q->setForwardOnly(true);
        m_route.prepare(QStringLiteral(R"(select a.code,a.fk_proprietario,a.fk_categoria_inf,a.fk_tipologia,a.fk_sedeposa,
        a.fk_superficieposa,b.lunghezza_cm,b.geom from tratte_inf%1 a, tratte_ln%1 b
        where a.code_tratta=:1 and b.code=a.code_tratta)")
                            .arg(o));
        m_tubes.prepare(QStringLiteral(R"(select b.id_tubo from tubi_in_tratte%1 a, tratte_tubi%1 b
        where a.code_tratta_inf=:1 and a.code_tubo=b.code and a.source!=3 and b.source!=3)")
                            .arg(o));
        // Follows the route's tubes to the cables laid in them. A row with source 3 at any of the
        // four tables breaks the chain, and so does a null source, because comparing null with !=
        // is not true in SQL.
        m_cables.prepare(QStringLiteral(R"(select d.id_cavo from tubi_in_tratte%1 a, tratte_tubi%1 b, tratte_cavo%1 c,
        collcavo%1 d where a.code_tratta_inf=:1 and b.code=a.code_tubo and c.code_tubo=b.code
        and d.code=c.code_collcavo and a.source!=3 and b.source!=3 and c.source!=3 and d.source!=3)")
                             .arg(o));
    }

    // A route that cannot be read gives zeros and no tubes or cables (logged).
    RouteFacts read(const QString& code, vyk::Proj& proj)
    {
        RouteFacts facts;
        m_route.bindValue(0, code);
        if (m_route.exec() && m_route.next()) {
            // Two codes are in play: the caller's code is matched with code_tratta, while tubes
            // and cables hang on the code column of tratte_inf. Passing the caller's code to
            // readIds would look them up by the wrong key.
            const QString infraCode = m_route.value(0).toString();
            facts.owner = m_route.value(1).toInt();
            facts.category = m_route.value(2).toInt();
            facts.type = m_route.value(3).toInt();
            facts.seat = m_route.value(4).toInt();
            facts.surface = m_route.value(5).toInt();
            // Only a null length falls back to the geometry. A stored 0 is taken as it is.
            facts.lengthCm = m_route.value(6).isNull() ? lengthFromGeometry(proj, m_route.value(7).toByteArray(), code)
                                                       : m_route.value(6).toInt();
            // The route row is still open here. That works because tubes and cables have query
            // objects of their own.
            readIds(m_tubes, infraCode, facts.tubeIds, "Tubo");
            readIds(m_cables, infraCode, facts.cableIds, "Cavo");
        }
        // The error is read before finish(), which clears it. finish() then releases the
        // statement, which has been read for one row only.
        if (m_route.lastError().isValid())
            qDebug().noquote() << "EdiModel::calcPrezzoTratta" << "Db error:" << m_route.lastError().text();
        m_route.finish();
        return facts;
    }

private:
    static void readIds(QSqlQuery& q, const QString& infraCode, QSet<int>& ids, const char* what)
    {
        q.bindValue(0, infraCode);
        if (q.exec())
            while (q.next())
                ids.insert(q.value(0).toInt());
        if (q.lastError().isValid())
            qDebug().noquote() << "EdiModel::calcPrezzoTratta" << QStringLiteral("Db error (%1):").arg(QLatin1String(what))
                               << q.lastError().text();
    }

    QSqlQuery m_route;
    QSqlQuery m_tubes;
    QSqlQuery m_cables;
};

// Adds the route's quantity to every price-list row of the executed list that matches it.
void addRoutePrices(QSqlQuery& list, const RouteFacts& route, std::map<QString, PriceRow>& items)
{
    // Columns are read by position, so this loop depends on the select order in calcPrezzoTratta:
    // 0 to 3 describe the item for itemFor, and 4 to 11 hold the criteria.
    while (list.next()) {
        int counter = 0;
        const bool applies = matchPriceCriterion(counter, route.category, list.value(4).toString())
            && matchPriceCriterion(counter, route.type, list.value(5).toString())
            && matchPriceCriterion(counter, route.seat, list.value(6).toString())
            && matchPriceCriterion(counter, route.surface, list.value(7).toString())
            && matchPriceCriterion(counter, route.owner, list.value(8).toString())
            && matchPriceCriterionSet(counter, route.tubeIds, list.value(9).toString())
            && matchPriceCriterionSet(counter, route.cableIds, list.value(10).toString())
            && matchLengthCriterion(counter, route.lengthCm, list.value(11).toString());
        // The chain stops at the first criterion that fails. A row whose tests all pass but leave
        // counter at 0 is skipped as well, so it cannot apply to every route.
        if (!applies || counter == 0)
            continue;
        const qint64 quantity =
            routeQuantity(list.value(2).toString(), list.value(0).toString(), route.type, route.lengthCm);
        PriceRow& item = itemFor(items, list);
        // On overflow the builtin stores the wrapped sum, and a later addition may fit again. The
        // flag is therefore set and never cleared.
        if (__builtin_add_overflow(item.quantity, quantity, &item.quantity))
            item.quantityLost = true;
    }
}

} // namespace

// Counts, for each price-list item, the matching nodes. nodeCode is one node code, or "all" for
// the nodes selected on the map; an empty selection gives a report with a zero total.
QVariantList EdiModel::calcPrezzoNodo(QString nodeCode, bool originalMode)
{
    // Held until the return, so the selected codes, node data and price list are all read under
    // one lock.
    DbLocker locker(this);
    QStringList codes;
    if (nodeCode == QLatin1String("all")) {
        for (const int id : std::as_const(selNodesSet))
            codes << getNttCodeNoLock(0, id);
    } else {
        codes << nodeCode;
    }
    QSqlQuery node(m_db);
    node.setForwardOnly(true);
    node.prepare(originalMode ? QStringLiteral(R"(select fk_proprietario,fk_categoria_nodo,fk_sedeposa,
            fk_superficieposa,fk_tipochiusino,fk_materiale from nodi_inf_orig where code_node=:1)")
                              : QStringLiteral(R"(select fk_proprietario,fk_categoria_nodo,fk_sedeposa,
            fk_superficieposa,fk_tipochiusino,fk_materiale from nodi_inf where code_node=:1)"));
    // Takes rows not priced by m or mq, without a length criterion and with at least one node
    // criterion. The route report demands the opposite on unit and length, so no row can enter
    // both. Blank criteria must be empty text: length(null)=0 is not true. The first four columns
    // must stay in the order itemFor reads.
    QSqlQuery list = prepareListino(m_db, R"(select capitolato,descrizione,unita,prezzo,idnodo,idsedeposa,
        idsuperficieposa,Proprietario,idtipochiusino,idmateriale from listino
        where unita<>'m' and unita<>'mq' and length(Lunghezza)=0
          and (length(idtipochiusino)>0 or length(idmateriale)>0 or length(idnodo)>0)
        order by capitolato)");
    std::map<QString, PriceRow> items;
    for (const QString& code : std::as_const(codes)) {
        // Declared inside the loop, so a node that is not found cannot inherit the values of the
        // one before it.
        int attr[6] = {0, 0, 0, 0, 0, 0}; // owner, category, seat, surface, cover, material
        node.bindValue(0, code);
        if (node.exec() && node.next())
            for (int i = 0; i < 6; ++i)
                attr[i] = node.value(i).toInt();
        if (node.lastError().isValid())
            qDebug().noquote() << "EdiModel::calcPrezzoNodo" << "Db error:" << node.lastError().text();
        node.finish();
        if (list.lastQuery().isEmpty())
            continue;
        // The prepared list is run again for each node, as a forward-only result cannot be
        // rewound.
        if (!list.exec()) {
            qDebug().noquote() << "EdiModel::calcPrezzoNodo" << "Db error:" << list.lastError().text();
            continue;
        }
        while (list.next()) {
            int counter = 0;
            // The attributes are tested in the order of the listino columns, not of attr: category
            // comes first and the owner, attr[0], is fourth.
            const bool applies = matchPriceCriterion(counter, attr[1], list.value(4).toString())
                && matchPriceCriterion(counter, attr[2], list.value(5).toString())
                && matchPriceCriterion(counter, attr[3], list.value(6).toString())
                && matchPriceCriterion(counter, attr[0], list.value(7).toString())
                && matchPriceCriterion(counter, attr[4], list.value(8).toString())
                && matchPriceCriterion(counter, attr[5], list.value(9).toString());
            if (applies && counter > 0)
                ++itemFor(items, list).count;
        }
        if (list.lastError().isValid())
            qDebug().noquote() << "EdiModel::calcPrezzoNodo" << "Db error:" << list.lastError().text();
    }
    return report(items, true);
}

// Works like calcPrezzoNodo, but sums a quantity per route instead of counting. RoutePriceReader
// gathers the facts of a route and addRoutePrices matches them with the list.
QVariantList EdiModel::calcPrezzoTratta(QString trattaCode, bool originalMode)
{
    DbLocker locker(this);
    QStringList codes;
    if (trattaCode == QLatin1String("all")) {
        for (const int id : std::as_const(selRoutesSet))
            codes << getNttCodeNoLock(1, id);
    } else {
        codes << trattaCode;
    }
    // The table family is fixed text: only the "_orig" suffix varies.
    RoutePriceReader reader(m_db, originalMode ? QStringLiteral("_orig") : QString());
    QSqlQuery list = prepareListino(m_db, R"(select capitolato,descrizione,unita,prezzo,idcategoria,idtipologia,
        idsedeposa,idsuperficieposa,Proprietario,idtubo,idcavo,Lunghezza from listino
        where (unita='m' or unita='mq' or length(Lunghezza)>0)
          and length(idtipochiusino)=0 and length(idmateriale)=0 and length(idnodo)=0
        order by capitolato)");
    // Shared by all the routes of the request, so an item that applies to several gets one row
    // with the summed quantity.
    std::map<QString, PriceRow> items;
    for (const QString& code : std::as_const(codes)) {
        const RouteFacts facts = reader.read(code, m_proj);
        if (list.lastQuery().isEmpty())
            continue;
        if (!list.exec()) {
            qDebug().noquote() << "EdiModel::calcPrezzoTratta" << "Db error:" << list.lastError().text();
            continue;
        }
        addRoutePrices(list, facts, items);
        // next() returns false both at the end of the rows and on a failure, so the error is
        // looked at once the loop is over.
        if (list.lastError().isValid())
            qDebug().noquote() << "EdiModel::calcPrezzoTratta" << "Db error:" << list.lastError().text();
    }
    return report(items, false);
}
