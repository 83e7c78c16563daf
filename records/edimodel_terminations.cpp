// Terminations to buildings in format-0 projects: the drawing data of a network item's
// terminations, the creation of one between two nodes, and the follow-up that keeps those
// of a building node in step with the node.
#include "recordsmodel.h"
#include "dbase.h"
#include "formrecord.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "storedgeometry.h"
#include "vykproj.h"
#include "nttspatialindex.h"
#include "savepoint.h"
#include "termpoint.h"

#include <QDebug>

#include <cmath>

namespace {

const QString kVerdictKo = QStringLiteral("KO");
const QString kVerdictExists = QStringLiteral("EXISTS");
const QString kVerdictDist = QStringLiteral("DIST");

constexpr int kItemKind = 202; // nodi_rete code of a network item
constexpr double kSameNodeMetres = 0.001;
constexpr double kCandidateRadius = 1.0; // building point to the node's old point, strictly below
constexpr double kUnchangedRadius = 0.2; // a building point this close to the node stays

bool isBuildingCategory(int category)
{
    return category == 13 || category == 27;
}

// A label that is a whole decimal number gives it; anything else 0.
int housingUnits(const QString& label)
{
    bool ok = false;
    const int units = label.trimmed().toInt(&ok, 10);
    return ok ? units : 0;
}

// The tree-7 box of a termination moved to a building point (one unit round it).
geos::geom::Envelope boxAround(const vyk::GPoint& p)
{
    return geos::geom::Envelope(p.x - 1, p.x + 1, p.y - 1, p.y + 1);
}

// A node's point and code; a node that is missing or has no readable point leaves the
// code empty and cannot be linked. False when the query failed.
bool readTermNode(QSqlDatabase& db, int pkid, const char* caller, vyk::GPoint& point, QString& nodeCode)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom,code from nodi_pt where pkid=? and source!=3"));
    q.addBindValue(pkid);
    if (q.exec() && q.next()) {
        if (vyk::wkbToPoint(point, q.value(0).toByteArray(), {"nodi_pt", pkid}))
            nodeCode = q.value(1).toString();
        else
            qDebug() << caller << "node" << pkid << "has no readable point";
    }
    return DBase::checkQueryError(QLatin1String(caller), q, true);
}

// The project's region, province and municipality, which open a building's code.
bool readBuildingPrefix(QSqlDatabase& db, const char* caller, QString& prefix)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("select r.code,p.code,n.istatc from net_reference n "
                              "join PROVINCE p on p.pkid=n.id_prov join REGIONI r on r.pkid=p.pkid_regi"))
        && q.next())
        prefix = q.value(0).toString() + QLatin1Char('_') + q.value(1).toString() + q.value(2).toString()
            + QLatin1Char('_');
    return DBase::checkQueryError(QLatin1String(caller), q, true);
}

// EXISTS when the item already reaches the building, KO when that cannot be read.
QString linkedTermVerdict(QSqlDatabase& db, const QString& itemCode, const QString& building, const char* caller)
{
    bool countOk = false;
    const int existing = lifecycle::value(db,
                                          QStringLiteral("select count(*) from terminazione where code_rete=? "
                                                         "and code_building=? and source!=3"),
                                          {itemCode, building}, caller, &countOk)
                             .toInt();
    if (!countOk)
        return kVerdictKo;
    return existing > 0 ? kVerdictExists : QString();
}

// The housing units the building node's label gives; false when it cannot be read.
bool readHousingUnits(QSqlDatabase& db, const QString& nodeCode, const char* caller, int& units)
{
    bool ok = false;
    const QVariant label = lifecycle::value(
        db, QStringLiteral("select etichetta from nodi_inf where code_node=? and source!=3"), {nodeCode}, caller, &ok);
    units = housingUnits(label.toString());
    return ok;
}

// The distance between the two nodes in UTM 32N centimetres; the verdict is empty when they
// may be linked.
QString measureTermDistance(vyk::Proj& proj, const vyk::GPoint& a, const vyk::GPoint& b, const char* caller,
                            int& distanceCm)
{
    try {
        vyk::ProjEntry& from = proj.getProjection(3857);
        vyk::ProjEntry& to = proj.getProjection(32632);
        double ax = 0, ay = 0, bx = 0, by = 0;
        if (!proj.projectPoint(from, to, a.x, a.y, ax, ay) || !proj.projectPoint(from, to, b.x, b.y, bx, by))
            return kVerdictKo;
        const double d = std::hypot(bx - ax, by - ay);
        distanceCm = vyk::roundToInt(d * 100.0);
        return d <= kSameNodeMetres ? kVerdictDist : QString();
    } catch (const std::exception& e) {
        qDebug() << caller << "projection:" << e.what();
        return kVerdictKo;
    }
}

enum class NodeRead { Failed, Skipped, Read };

// The point, housing units and category of a node infrastructure; Skipped when it is
// missing or its node has no readable point.
NodeRead readBuildingNode(QSqlDatabase& db, int pkidNodoInf, const char* caller, vyk::GPoint& nodePoint, int& label,
                          int& category)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select p.geom,i.etichetta,i.fk_categoria_nodo from nodi_inf i "
                             "join nodi_pt p on p.code=i.code_node where i.pkid=?"));
    q.addBindValue(pkidNodoInf);
    bool found = false;
    bool readable = false;
    if (q.exec() && q.next()) {
        found = true;
        readable = vyk::wkbToPoint(nodePoint, q.value(0).toByteArray(), {"nodi_inf", pkidNodoInf});
        label = housingUnits(q.value(1).toString());
        category = q.value(2).toInt();
    }
    if (!DBase::checkQueryError(QLatin1String(caller), q, true))
        return NodeRead::Failed;
    if (!found)
        return NodeRead::Skipped;
    if (!readable) {
        qDebug() << caller << "node infrastructure" << pkidNodoInf << "has no readable node point: skipped";
        return NodeRead::Skipped;
    }
    return NodeRead::Read;
}

struct NodeTermination
{
    int pkid;
    vyk::GPoint building;
    int units;
};

// The live terminations whose building point lies within the candidate radius of the
// node's old point.
bool readNodeTerminations(QSqlDatabase& db, const NttSpatialIndex& index, const vyk::GPoint& oldPos,
                          const char* caller, std::vector<NodeTermination>& kept)
{
    std::vector<int> candidates;
    index.searchPoint(NttSpatialIndex::Terminazione, oldPos, candidates);
    for (int pkid : candidates) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("select geom_civico,num_ui from terminazione where pkid=? and source!=3"));
        q.addBindValue(pkid);
        NodeTermination row{pkid, {}, 0};
        bool found = false;
        if (q.exec() && q.next()) {
            found = vyk::wkbToPoint(row.building, q.value(0).toByteArray(), {"terminazione", pkid});
            if (!found)
                qDebug() << caller << "termination" << pkid << "skipped: no readable building point";
            row.units = q.value(1).toInt();
        }
        if (!DBase::checkQueryError(QLatin1String(caller), q, true))
            return false;
        if (found && vyk::pointDistance(row.building, vyk::toCoordinate(oldPos)) < kCandidateRadius)
            kept.push_back(row);
    }
    return true;
}

} // namespace

bool RecordsModel::getTermPoints(int nodoRetePkid, std::vector<TermPoint>& points, vyk::GPoint& origin)
{
    const char* caller = "RecordsModel::getTermPoints";
    DbLocker locker(m_work);
    const QString itemCode = getNttCodeNoLock(kItemKind, nodoRetePkid);

    const QVariant nodeGeom = lifecycle::value(
        m_db, QStringLiteral("select p.geom from nodi_rete r join nodi_pt p on p.code=r.code_node where r.code=?"),
        {itemCode}, caller);
    if (!nodeGeom.isNull() && !vyk::wkbToPoint(origin, nodeGeom.toByteArray(), {"nodi_rete", itemCode}))
        qDebug() << caller << "item" << itemCode << "has a node without a readable point";

    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select geom_civico,geom_acc,distanza_acc_cm,num_ui,pkid from terminazione "
                             "where code_rete=? and source!=3"));
    q.addBindValue(itemCode);
    if (q.exec()) {
        while (q.next()) {
            vyk::GPoint point;
            if (!vyk::wkbToPoint(point, q.value(0).toByteArray(), {"terminazione", q.value(4)})) {
                qDebug() << caller << "termination" << q.value(4).toInt() << "skipped: no readable building point";
                continue;
            }
            TermPoint line;
            line.distanza_acc_cm = q.value(2).toInt();
            line.num_ui = q.value(3).toInt();
            line.pkid = q.value(4).toInt();
            line.points.push_back(origin);
            line.points.push_back(point);
            // An empty access point repeats the building point.
            vyk::wkbToPoint(point, q.value(1).toByteArray(), {"terminazione", q.value(4)});
            line.points.push_back(point);
            points.push_back(std::move(line));
        }
    }
    return DBase::checkQueryError(QLatin1String(caller), q, true);
}

QString RecordsModel::newTerm(int nodeA, int nodeB, int nodoRetePkid)
{
    const char* caller = "RecordsModel::newTerm";
    DbLocker locker(m_work);
    if (formrecord::refuseReadOnly(*this, caller))
        return kVerdictKo;
    const QString code = suggestNewCode(QStringLiteral("terminazione"), QStringLiteral("T"));
    const QString itemCode = getNttCodeNoLock(kItemKind, nodoRetePkid);
    QString verdict;

    vyk::GPoint pointA, pointB;
    QString codeA, codeB, prefix;
    bool readOk = readTermNode(m_db, nodeA, caller, pointA, codeA);
    readOk = readTermNode(m_db, nodeB, caller, pointB, codeB) && readOk;
    readOk = readBuildingPrefix(m_db, caller, prefix) && readOk;
    if (!readOk)
        verdict = kVerdictKo;
    // Without a live item and live nodes the row would hang from nothing.
    if (codeA.isEmpty() || codeB.isEmpty() || prefix.isEmpty() || code.isEmpty()
        || !lifecycle::liveParent(m_db, "nodi_rete", "code", itemCode, caller))
        verdict = kVerdictKo;
    const QString building = prefix + codeB;

    const QString linked = linkedTermVerdict(m_db, itemCode, building, caller);
    if (!linked.isEmpty())
        verdict = linked;

    int distanceCm = 0;
    if (verdict.isEmpty())
        verdict = measureTermDistance(m_services.projections, pointA, pointB, caller, distanceCm);
    if (!verdict.isEmpty())
        return verdict;

    int units = 0;
    if (!readHousingUnits(m_db, codeB, caller, units))
        return kVerdictKo;

    // The row and its tree-7 entry are kept together or not at all.
    Savepoint scope(m_db, "new_term", &m_scopeJournal);
    if (!scope.begin())
        return kVerdictKo;
    const QByteArray wkbB = vyk::pointToWkb(pointB, geometryFactory());
    if (!addRecord(QStringLiteral("INSERT INTO terminazione(dt_local,code,source,created,code_rete,code_building,"
                                  "distanza_acc_cm,num_ui,geom,geom_civico,geom_acc)\n        "
                                  "VALUES (datetime('now'),?,?,?,?,?,?,?,?,?,?)"),
                   QStringLiteral("terminazione"), code,
                   {itemCode, building, distanceCm, units, vyk::pointToWkb(pointA, geometryFactory()), wkbB, wkbB}))
        return kVerdictKo;
    const int pkid = lifecycle::value(m_db, QStringLiteral("select pkid from terminazione where code=?"), {code}, caller)
                         .toInt();
    if (pkid < 1) {
        qDebug() << caller << "the new termination" << code << "cannot be read back";
        return kVerdictKo;
    }
    m_scopeJournal.insert(NttSpatialIndex::Terminazione, pkid, vyk::toIntegerEnvelope(pointB));
    if (!scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return kVerdictKo;
    }
    return QString();
}

bool RecordsModel::updateTerminazioneFromNodo(int pkidNodoInf, bool hasOldPos, vyk::GPoint oldPos)
{
    const char* caller = "RecordsModel::updateTerminazioneFromNodo";
    Q_ASSERT(m_work.lockHeldByCurrentThread());
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    vyk::GPoint nodePoint;
    int label = 0;
    int category = 0;
    switch (readBuildingNode(m_db, pkidNodoInf, caller, nodePoint, label, category)) {
    case NodeRead::Failed: return false;
    case NodeRead::Skipped: return true;
    case NodeRead::Read: break;
    }
    if (!hasOldPos)
        oldPos = nodePoint;

    std::vector<NodeTermination> kept;
    if (!readNodeTerminations(m_db, m_services.spatialIndex, oldPos, caller, kept))
        return false;
    if (kept.empty())
        return true;

    // One scope for all of them: a failure leaves every termination as it was.
    Savepoint scope(m_db, "term_from_node", &m_scopeJournal);
    if (!scope.begin())
        return false;
    const QByteArray wkb = vyk::pointToWkb(nodePoint, geometryFactory());
    for (const NodeTermination& row : kept) {
        if (!isBuildingCategory(category)) {
            if (!deleteTerminazioneNoLock(row.pkid))
                return false;
            continue;
        }
        if (label == row.units && vyk::pointDistance(nodePoint, vyk::toCoordinate(row.building)) <= kUnchangedRadius)
            continue;
        int changed = 0;
        if (!lifecycle::exec(m_db,
                             QStringLiteral("update terminazione set id_master=NULL, %1, dt_local=?, num_ui=?, "
                                            "geom_civico=? where pkid=? and source!=3")
                                 .arg(QLatin1String(lifecycle::kChangeSource)),
                             {now, label, wkb, row.pkid}, caller, &changed)
            || changed != 1)
            return false;
        m_scopeJournal.remove(NttSpatialIndex::Terminazione, row.pkid);
        m_scopeJournal.insert(NttSpatialIndex::Terminazione, row.pkid, boxAround(nodePoint));
    }
    return scope.release();
}
