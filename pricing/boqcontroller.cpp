/*
 * Turns records of the node, route and cable tables into bill lines kept in memory. Each query
 * method hands `fill` a statement and a callback; the callback builds a text key from the row,
 * gets a line id from `lineFor` and adds one record or one length with `addQuantity`. The methods
 * share `m_lines` and `m_keys`, and a prefix such as "n1_" or "t3_" keeps their keys apart. No
 * method here empties the two maps, so running the same query twice on one object adds its
 * quantities twice.
 */
#include "boqcontroller.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include "decocache.h"

namespace {

const QString kCount = QStringLiteral("numero");
const QString kMetres = QStringLiteral("mt");

// NULL and text that is not a number read as 0, so a missing attribute falls on the key and decode
// text of id 0, and a missing progress state counts as state 0.
int num(const QSqlQuery& q, int column)
{
    return q.value(column).toInt();
}

// Goes through int so that a key part has one spelling however the column is stored: NULL gives
// "0", and the text "07" gives "7".
QString dec(const QSqlQuery& q, int column)
{
    return QString::number(q.value(column).toInt());
}

} // namespace

BoqController::BoqController(QSqlDatabase* db) : m_db(db) {}

// Ids start at 1, which leaves 0 free for "no such key" in `lineFor`, and they rise, so walking
// `m_lines` gives the lines in the order they were made. A key that is already known would be
// pointed at the new line while the older line stays in the map.
int BoqController::addRow(const QString& key, const QString& description, const QString& unit)
{
    const int id = m_nextId++;
    BoqRow line;
    line.id = id;
    line.description = description;
    line.unit = unit;
    m_lines.insert(id, line);
    m_keys.insert(key, id);
    return id;
}

// An id without a line is ignored. The amount is a count or a length according to the line's unit,
// which is not checked here.
void BoqController::addQuantity(int lineId, int amount, int progressState)
{
    const auto it = m_lines.find(lineId);
    if (it == m_lines.end())
        return;
    // State 4 with amount 250 adds 250 to `realised`. A state outside the cases changes no column,
    // but the caller has already made the line, so a line whose four columns are 0 can exist.
    switch (progressState) {
    case 0:
    case 1:
        it->designed += amount;
        break;
    case 3:
        it->underConstruction += amount;
        break;
    case 4:
    case 5:
    case 8:
    case 9:
        it->realised += amount;
        break;
    case 10:
    case 11:
        it->asBuilt += amount;
        break;
    default:
        break; // other states are not counted
    }
}

// `describe` runs only for a new key, so decode texts are looked up once per line and not once per
// row. A known key keeps the text and unit it was first given.
int BoqController::lineFor(const QString& key, const QString& unit, const std::function<QString()>& describe)
{
    const int id = m_keys.value(key, 0);
    return id != 0 ? id : addRow(key, describe(), unit);
}

bool BoqController::fill(const char* operation, const char* sql,
                         const std::function<void(const QSqlQuery&, DecoCache&)>& addLine)
{
    DecoCache deco(m_db);
    QSqlQuery q(*m_db);
    // The rows are read once from first to last, so the driver need not keep those already passed.
    q.setForwardOnly(true);
    // Only a failure here gives false, and that is what stops `fillAll`.
    if (!q.prepare(QString::fromUtf8(sql)) || !q.exec()) {
        qDebug() << operation << "Db error:" << q.lastError().text();
        return false;
    }
    while (q.next())
        addLine(q, deco);
    // Noticed only after the rows: logged, the fill still counts as run.
    if (q.lastError().isValid())
        qDebug() << operation << "Db error:" << q.lastError().text();
    return true;
}

// Upper bounds are inclusive: 12 units give class 0, 13 and 18 give class 1, 19 gives class 2, 60
// gives class 3 and 61 gives class 4. Zero, negative and missing counts fall in class 0.
int BoqController::buildingClass(int housingUnits)
{
    if (housingUnits <= 12)
        return 0;
    if (housingUnits <= 18)
        return 1;
    if (housingUnits <= 36)
        return 2;
    if (housingUnits <= 60)
        return 3;
    return 4;
}

QString BoqController::buildingClassText(int sizeClass)
{
    static const char* const texts[] = {"Num di building, fino a 12 UI", "Num di building, da 12 a 18 UI",
                                        "Num di building, da 19 a 36 UI", "Num di building, da 37 a 60 UI",
                                        "Num di building, oltre 60 UI"};
    // The texts are indexed by the result of `buildingClass`, so their order must follow its
    // classes. A number outside 0 to 4 takes the nearest end: 7 gives the last text.
    return QString::fromLatin1(texts[qBound(0, sizeClass, 4)]);
}

bool BoqController::fillNodi()
{
    // The statement's order decides the order in which new keys appear, and so the line ids. In
    // SQL a NULL `source` does not satisfy `source!=3`, so such records are left out, here and in
    // the other queries.
    return fill("BoqController::fillNodi",
                "select b.fk_avanza,b.scheda,b.fk_spec_id from nodi_pt a,nodi_inf_ab b where a.source!=3 "
                "and a.code=b.code_node and b.scheda > 0 order by b.scheda,b.fk_spec_id",
                [this](const QSqlQuery& q, DecoCache& d) {
                    // Scheda 2 with specification 5 gives the key "n1_2_5"; each further record
                    // with that pair adds 1 to the same line.
                    const int line = lineFor(QStringLiteral("n1_%1_%2").arg(dec(q, 1), dec(q, 2)), kCount, [&] {
                        return QStringLiteral("Nodi %1, tipo %2")
                            .arg(d.getDescr(num(q, 1), deco::SchedaNodi), d.getDescr(num(q, 2), deco::SpecId));
                    });
                    addQuantity(line, 1, num(q, 0));
                });
}

bool BoqController::fillBuildings()
{
    return fill("BoqController::fillBuildings",
                "select b.fk_avanza,b.ebw_totale from nodi_pt a,nodi_inf_ab b where a.source!=3 "
                "and a.code=b.code_node and b.scheda = 0 order by b.ebw_totale",
                [this](const QSqlQuery& q, DecoCache&) {
                    // The key holds the class and not the number of units, so buildings of 20 and
                    // of 30 units both count on "n2_2".
                    const int sizeClass = buildingClass(num(q, 1));
                    const int line = lineFor(QStringLiteral("n2_%1").arg(sizeClass), kCount,
                                             [&] { return buildingClassText(sizeClass); });
                    addQuantity(line, 1, num(q, 0));
                });
}

bool BoqController::fillGiunti()
{
    // The joint type comes from the network record and the progress state from the node's
    // infrastructure record, joined through the node code. Each joined pair counts 1, so a node
    // with two joint records adds 2.
    return fill("BoqController::fillGiunti",
                "select c.fk_avanza,b.fk_spec_id_splice from nodi_pt a,nodi_rete_ab b,nodi_inf_ab c "
                "where a.source!=3 and b.source!=3 and a.code=b.code_node and a.code=c.code_node and b.scheda = 1 "
                "order by b.fk_spec_id_splice",
                [this](const QSqlQuery& q, DecoCache& d) {
                    const int line = lineFor(QStringLiteral("g1_%1").arg(dec(q, 1)), kCount, [&] {
                        return QStringLiteral("Giunti, tipo %1").arg(d.getDescr(num(q, 1), deco::SpecIdSplice));
                    });
                    addQuantity(line, 1, num(q, 0));
                });
}

bool BoqController::fillSnodi()
{
    return fill("BoqController::fillSnodi",
                "select c.fk_avanza,b.fk_bay,b.fk_tipo_posa,b.numero_por from nodi_pt a,nodi_rete_ab b,nodi_inf_ab c "
                "where a.source!=3 and b.source!=3 and a.code=b.code_node and a.code=c.code_node and b.scheda = 0 "
                "order by b.fk_bay,b.fk_tipo_posa,b.numero_por",
                [this](const QSqlQuery& q, DecoCache& d) {
                    // The number of ports is part of the key: the same bay and laying type with 8
                    // and with 16 ports make two lines.
                    const QString key = QStringLiteral("g2_%1_%2_%3").arg(dec(q, 1), dec(q, 2), dec(q, 3));
                    const int line = lineFor(key, kCount, [&] {
                        return QStringLiteral("Snodi, tipo %1 %2, porte %3")
                            .arg(d.getDescr(num(q, 1), deco::Bay), d.getDescr(num(q, 2), deco::TipoPosa), dec(q, 3));
                    });
                    addQuantity(line, 1, num(q, 0));
                });
}

bool BoqController::fillTratteInterrate()
{
    return fill("BoqController::fillTratteInterrate",
                "select b.fk_avanza,b.fk_ebw_tipo_p,b.fk_surface_mater,b.lun_tratto_cm from tratte_ln a,tratte_inf_ab b "
                "where a.source!=3 and a.code=b.code_tratta and b.scheda = 0 order by b.fk_ebw_tipo_p,b.fk_surface_mater",
                [this](const QSqlQuery& q, DecoCache& d) {
                    const int line = lineFor(QStringLiteral("t1_%1_%2").arg(dec(q, 1), dec(q, 2)), kMetres, [&] {
                        return QStringLiteral("%1, mat %2")
                            .arg(d.getDescr(num(q, 1), deco::EbwTipoP), d.getDescr(num(q, 2), deco::Mater));
                    });
                    // The length goes in as stored, in centimetres, with no division here: a
                    // section of 1250 adds 1250.
                    addQuantity(line, num(q, 3), num(q, 0));
                });
}

bool BoqController::fillTratteAeree()
{
    return fill("BoqController::fillTratteAeree",
                "select b.fk_avanza,b.fk_guy_type,b.lun_tratto_cm from tratte_ln a,tratte_inf_ab b "
                "where a.source!=3 and a.code=b.code_tratta and b.scheda = 1 order by b.fk_guy_type",
                [this](const QSqlQuery& q, DecoCache& d) {
                    const int line = lineFor(QStringLiteral("t2_%1").arg(dec(q, 1)), kMetres, [&] {
                        return QStringLiteral("Tratta Aerea %1").arg(d.getDescr(num(q, 1), deco::GuyType));
                    });
                    addQuantity(line, num(q, 2), num(q, 0));
                });
}

bool BoqController::fillTratteProprietario()
{
    // There is no filter on `scheda`, so lengths already counted on the "t1_" and "t2_" lines are
    // counted again here by owner. These lines are another view of the same sections and must not
    // be summed with those.
    return fill("BoqController::fillTratteProprietario",
                "select b.fk_avanza,b.scheda,b.fk_propri,b.lun_tratto_cm from tratte_ln a,tratte_inf_ab b "
                "where a.source!=3 and a.code=b.code_tratta order by b.fk_propri,b.scheda",
                [this](const QSqlQuery& q, DecoCache& d) {
                    const int line = lineFor(QStringLiteral("t3_%1_%2").arg(dec(q, 1), dec(q, 2)), kMetres, [&] {
                        return QStringLiteral("Proprietario %1, %2")
                            .arg(d.getDescr(num(q, 2), deco::Propri), d.getDescr(num(q, 1), deco::SchedaTratte));
                    });
                    addQuantity(line, num(q, 3), num(q, 0));
                });
}

bool BoqController::fillMinitubi()
{
    // Without an order in the statement, the line ids follow whatever order SQLite returns the
    // rows in.
    return fill("BoqController::fillMinitubi",
                "select b.fk_avanza,b.lun_tratto_cm,c.num_tubi,d.descr,c.len_cm "
                "from tratte_ln a,tratte_inf_ab b,tratte_tubi_ab c,IDSPEC_TUBO d "
                "where a.source!=3 and a.code=b.code_tratta and b.scheda=0 and c.code_tratta=a.code "
                "and c.source!=3 and c.fk_spec_tubo=d.pkid",
                [this](const QSqlQuery& q, DecoCache&) {
                    const QString spec = q.value(3).toString();
                    // The key uses the specification's text and not its id, so two specifications
                    // with the same text share a line.
                    const int line = lineFor(QStringLiteral("m1_%1_%2").arg(spec, dec(q, 2)), kMetres, [&] {
                        return QStringLiteral("%1 - Minitubi %2").arg(dec(q, 2), spec);
                    });
                    // The tube's own length wins when it is positive, otherwise the section's
                    // length stands in: a tube length of 0 on a section of 800 adds 800. The
                    // number of tubes only names the line and does not multiply the length.
                    const int tubeLength = num(q, 4);
                    addQuantity(line, tubeLength > 0 ? tubeLength : num(q, 1), num(q, 0));
                });
}

bool BoqController::fillCavi()
{
    // `exists` is used instead of a join so that a cable running through five routes is counted
    // once with its full length, not five times.
    return fill("BoqController::fillCavi",
                "select a.fk_sheath_id,a.lun_cavo,a.posato from sheath a where a.source!=3 and exists "
                "(select 1 from tratte_sheath b where b.code_sheath=a.code and b.source!=3) order by a.fk_sheath_id",
                [this](const QSqlQuery& q, DecoCache& d) {
                    const int line = lineFor(QStringLiteral("c1_%1").arg(dec(q, 0)), kMetres, [&] {
                        return QStringLiteral("Cavo %1").arg(d.getDescr(num(q, 0), deco::SheathId));
                    });
                    // Cables carry a laid flag instead of a progress state: 1 is passed on as
                    // state 9 and lands in `realised`, any other value as state 1 and lands in
                    // `designed`.
                    addQuantity(line, num(q, 1), num(q, 2) == 1 ? 9 : 1);
                });
}

bool BoqController::fillAll()
{
    // `&&` stops at the first false, and the lines of the fills before it stay in the maps.
    return fillNodi() && fillBuildings() && fillGiunti() && fillSnodi() && fillTratteInterrate() && fillTratteAeree()
        && fillTratteProprietario() && fillMinitubi() && fillCavi();
}
