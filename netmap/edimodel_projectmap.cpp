// What the project map item asks of the model: where it opens, the information note of a
// picked feature and the route split.
#include "edimodel.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cmath>
#include <memory>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>

#include "formrecord.h"
#include "geometryhelpers.h"
#include "operationscope.h"
#include "recordsmodel.h"
#include "savepoint.h"
#include "storedgeometry.h"

// --- start centre

QPointF EdiModel::getInitialCenter()
{
    // Nodes are tried before routes. The result is the centre of one indexed entry, not the middle
    // of the whole project, so the map opens on an existing object.
    for (int tree : {int(NttSpatialIndex::NodiPt), int(NttSpatialIndex::TratteLn)}) {
        if (m_spatialIndex.count(tree) > 0) {
            const vyk::GPoint centre = m_spatialIndex.firstCentre(tree);
            return QPointF(centre.x, centre.y);
        }
    }
    // With both trees empty a fixed point is returned, so the caller needs no case for an empty
    // project.
    return QPointF(1475303.0, 5183527.0);
}

// --- information notes

namespace {

// Runs the note's read bound to the pkid; false (logged when it failed) without a row.
bool readNoteRow(QSqlQuery& q, const QString& sql, int pkid, const char* caller)
{
    q.setForwardOnly(true);
    if (q.prepare(sql)) {
        q.addBindValue(pkid);
        if (q.exec() && q.next())
            return true;
    }
    // A pkid without a row is no error and is not logged; failures of prepare and exec both arrive
    // here.
    if (q.lastError().isValid())
        qDebug() << QStringLiteral("%1()").arg(QLatin1String(caller)) << "Db error:" << q.lastError().text();
    return false;
}

bool hasText(const QVariant& v)
{
    return !v.isNull() && !v.toString().isEmpty();
}

const QString kNd = QStringLiteral("N.D.");

} // namespace

// Format 1 takes the details from nodi_inf_ab, other formats from nodi_inf. Both are left joins,
// so a node without a details row still gets a note, with its missing columns read as null.
void EdiModel::mapGetDescriptionNodes(int pkid, QString& title, QString& text)
{
    const char* caller = "EdiModel::mapGetDescriptionNodes";
    DbLocker locker(this);
    QSqlQuery q(m_db);
    if (m_currentFormat != 1) {
        if (!readNoteRow(q,
                         QStringLiteral("select a.notes,a.code,b.fk_proprietario,b.fk_categoria_nodo from nodi_pt a "
                                        "left join nodi_inf b on b.code_node=a.code where a.pkid=?"),
                         pkid, caller))
            return;
        title = QStringLiteral("%1 - %2 - %3")
                    .arg(q.value(1).toString(), decoValue(QStringLiteral("IDPROPRIETARIO_ALL"), q.value(2).toInt(), kNd, false),
                         decoValue(QStringLiteral("idcategoria_nodo"), q.value(3).toInt(), kNd, false));
        text = hasText(q.value(0)) ? q.value(0).toString() : QString();
        return;
    }
    // The switch and the text below use these columns by position, so a new column belongs at the
    // end of the list.
    if (!readNoteRow(q,
                     QStringLiteral("select a.notes,a.code,b.scheda,b.fk_propri,b.fk_spec_id,b.fk_building_type,"
                                    "b.ebw_totale,b.label,b.fk_posa_nodo,a.indirizzo,a.civico,b.fl_riempimento "
                                    "from nodi_pt a left join nodi_inf_ab b on b.code_node=a.code where a.pkid=?"),
                     pkid, caller))
        return;
    const QString code = q.value(1).toString();
    const QString filled = q.value(11).toInt() == 1 ? QStringLiteral(" a riempimento") : QString();
    auto deco = [this](const char* table, const QVariant& v) { return decoValue(QLatin1String(table), v.toInt(), kNd, false); };
    // The value of scheda picks the title's form. A null reads as 0, so a node without a details
    // row is titled as in case 0.
    switch (q.value(2).toInt()) {
    case 0: {
        // Two empty parts leave a single space, which trimmed() removes so that the test for an
        // empty address works. A node "N5" without address or units becomes "N5 - S.N.C. - Ui: 0".
        QString address = QStringLiteral("%1 %2").arg(q.value(9).toString(), q.value(10).toString()).trimmed();
        if (address.isEmpty())
            address = QStringLiteral("S.N.C.");
        title = QStringLiteral("%1 - %2 - Ui: %3").arg(code, address).arg(q.value(6).toInt());
        break;
    }
    case 1:
        title = QStringLiteral("%1 - %2 - %3").arg(code, deco("IDPROPRI", q.value(3)), deco("IDSPEC_ID", q.value(4))) + filled;
        break;
    case 2:
        title = QStringLiteral("%1 - %2 - %3").arg(code, q.value(7).toString(), deco("IDSPEC_ID", q.value(4))) + filled;
        break;
    case 3:
        title = QStringLiteral("Delivery %1 - %2 - %3").arg(code, deco("IDPOSA_NODO", q.value(8)), deco("IDPROPRI", q.value(3)));
        break;
    case 4:
        title = QStringLiteral("AP %1 - %2 - %3").arg(code, deco("IDPOSA_NODO", q.value(8)), deco("IDPROPRI", q.value(3)));
        break;
    case 5:
        title = QStringLiteral("POP %1").arg(code);
        break;
    // An unlisted scheda leaves the title as passed in; the text is still filled below.
    default:
        break;
    }
    const QVariant notes = q.value(0);
    // The text starts with what the records model gives for this node code, and the node's own
    // notes are added after a space.
    text = records().getGiuntiNodo(code);
    if (hasText(notes))
        text += QLatin1Char(' ') + notes.toString();
}

// Outside format 1 the length is measured from the stored geometry; format 1 reads it from
// lunghezza_cm. Both are in centimetres, as formatDistance is used for either.
void EdiModel::mapGetDescriptionRoutes(int pkid, QString& title, QString& text)
{
    const char* caller = "EdiModel::mapGetDescriptionRoutes";
    DbLocker locker(this);
    QSqlQuery q(m_db);
    if (m_currentFormat != 1) {
        if (!readNoteRow(q,
                         QStringLiteral("select a.notes,a.code,a.geom,b.fk_proprietario,b.fk_categoria_inf,b.fk_tipologia "
                                        "from tratte_ln a left join tratte_inf b on b.code_tratta=a.code where a.pkid=?"),
                         pkid, caller))
            return;
        // Stays 0 when the geometry cannot be read, is not usable or cannot be projected; the
        // title is built all the same.
        int lengthCm = 0;
        try {
            const QByteArray wkb = q.value(2).toByteArray();
            geos::io::WKBReader reader(*geometryFactory());
            std::unique_ptr<geos::geom::Geometry> line = vyk::usableStored(
                reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size())),
                {"tratte_ln", pkid});
            // Lengths in EPSG:3857 are stretched away from the equator, by about 1.41 at 45
            // degrees of latitude. The line is therefore moved to UTM zone 32N, whose unit is
            // close to a true metre, before it is measured.
            vyk::GeosProjector projector(m_proj, m_proj.getProjection(3857), m_proj.getProjection(32632));
            if (line)
                line->apply_rw(projector);
            // If a point failed to project, the line may mix two coordinate systems, so its length
            // is not used.
            if (line && projector.ok)
                lengthCm = vyk::ceilToInt(line->getLength() * 100.0);
        } catch (const std::exception& e) {
            qDebug() << caller << "geometry not readable:" << e.what();
        }
        const QString owner = decoValue(QStringLiteral("IDPROPRIETARIO_ALL"), q.value(3).toInt(), kNd, false);
        const QString category = decoValue(QStringLiteral("idcategoria_inf"), q.value(4).toInt(), kNd, false);
        title = QStringLiteral("%1 (%2) - %3 - %4").arg(q.value(1).toString(), formatDistance(lengthCm), owner, category);
        // The type is added for category 1 alone.
        if (q.value(4).toInt() == 1)
            title += QStringLiteral(" (%1)").arg(decoValue(QStringLiteral("IDTIPOLOGIA"), q.value(5).toInt(), kNd, false));
        text = hasText(q.value(0)) ? q.value(0).toString() : QString();
        return;
    }
    if (!readNoteRow(q,
                     QStringLiteral("select a.notes,a.code,a.lunghezza_cm,b.scheda,b.fk_propri,b.fk_ebw_tipo_p,b.fk_guy_type "
                                    "from tratte_ln a left join tratte_inf_ab b on b.code_tratta=a.code where a.pkid=?"),
                     pkid, caller))
        return;
    // A null scheda counts as 0, so a route without a details row takes the underground branch and
    // its table of laying types.
    const bool underground = q.value(3).toInt() == 0;
    const QString laying = underground ? decoValue(QStringLiteral("IDEBW_TIPO_P"), q.value(5).toInt(), kNd, false)
                                       : decoValue(QStringLiteral("IDGUY_TYPE"), q.value(6).toInt(), kNd, false);
    title = QStringLiteral("%1 (%2) - %3 - %4")
                .arg(q.value(1).toString(), formatDistance(q.value(2).toInt()),
                     decoValue(QStringLiteral("IDPROPRI"), q.value(4).toInt(), kNd, false), laying);
    text = hasText(q.value(0)) ? q.value(0).toString() : QString();
}

namespace {

// The pkid is that of one photo; the title names the object it belongs to and counts the photos
// with the same code, for example "Nodo: N12 (3 foto)". A photo with a null code counts 0, because
// null equals nothing in SQL. Table and column go into the SQL text, so they must be literals.
void photoNote(QSqlDatabase& db, const char* table, const char* column, const char* label, int pkid,
               const char* caller, QString& title, QString& text)
{
    QSqlQuery q(db);
    if (!readNoteRow(q,
                     QStringLiteral("select a.%2,(select count(*) from %1 b where b.%2=a.%2) from %1 a where a.pkid=?")
                         .arg(QLatin1String(table), QLatin1String(column)),
                     pkid, caller))
        return;
    title = QStringLiteral("%1: %2 (%3 foto)").arg(QLatin1String(label), q.value(0).toString()).arg(q.value(1).toInt());
    text.clear();
}

} // namespace

void EdiModel::mapGetDescriptionPhotoNodes(int pkid, QString& title, QString& text)
{
    DbLocker locker(this);
    photoNote(m_db, "node_photos", "code_node", "Nodo", pkid, "EdiModel::mapGetDescriptionPhotoNodes", title, text);
}

void EdiModel::mapGetDescriptionPhotoRoutes(int pkid, QString& title, QString& text)
{
    DbLocker locker(this);
    photoNote(m_db, "segment_photos", "code_segment", "Tratta", pkid, "EdiModel::mapGetDescriptionPhotoRoutes", title,
              text);
}

void EdiModel::mapGetDescriptionAdditionalLayer(const QString& table, int pkid, QString& title, QString& text)
{
    const char* caller = "EdiModel::mapGetDescriptionAdditionalLayer";
    // The name goes into the SQL text: only the background tables, each with its third value.
    static const QMap<QString, QString> kThird = {
        {QStringLiteral("cno"), QString()},
        {QStringLiteral("ripristini"), QString()},
        {QStringLiteral("planimetria"), QString()},
        {QStringLiteral("strade"), QString()},
        {QStringLiteral("grafo"), QStringLiteral("a.stato")},
        {QStringLiteral("civici"), QStringLiteral("a.ebw_indiri||', '||a.address_nu")},
        {QStringLiteral("aree_marvesta"), QStringLiteral("(select d.descr from idarea_class d where d.pkid=a.fk_area_class)")},
    };
    // A refused table leaves title and text as they were.
    if (!kThird.contains(table)) {
        qDebug() << caller << "refused: not a background table:" << table;
        return;
    }
    const QString third = kThird.value(table);
    DbLocker locker(this);
    QSqlQuery q(m_db);
    // A table without a third value selects null in its place, so the column positions are the
    // same for each table.
    if (!readNoteRow(q,
                     QStringLiteral("select a.code,a.notes,%1 from %2 a where a.pkid=?")
                         .arg(third.isEmpty() ? QStringLiteral("null") : third, table),
                     pkid, caller))
        return;
    title = q.value(0).toString();
    // Null parts are dropped together with their separator: a grafo row with code "G7", null notes
    // and state "OK" gives "G7 - OK". For civici the two address parts are joined with ||, so one
    // null part drops both.
    if (!q.value(1).isNull())
        title += QStringLiteral(" - ") + q.value(1).toString();
    if (!third.isEmpty() && !q.value(2).isNull())
        title += QStringLiteral(" - ") + q.value(2).toString();
    text.clear();
}

// --- route split

bool EdiModel::splitRoute(int routePkid, const QByteArray& firstWkb, const QByteArray& secondWkb, QString& newCode)
{
    // Splits a route in two: the existing row keeps its code and takes the first geometry, and a
    // new row gets the second geometry and a copy of the attributes.
    const char* caller = "EdiModel::splitRoute";
    // Emptied first and set after the operation has finished, so a caller never sees the code of a
    // route from a failed split.
    newCode.clear();
    QString created;
    {
        DbLocker locker(this);
        if (formrecord::refuseReadOnly(*this, caller))
            return false;
        // The attribute copy finds its original by code, so a pkid without a code ends here,
        // before the operation is opened.
        const QString code = getNttCodeNoLock(1, routePkid);
        if (code.isEmpty())
            return false;
        // Declared after the lock, so it is destroyed first, while the lock is still held.
        OperationScope op(*this, "split_route");
        int firstCm = 0;
        int secondCm = 0;
        // The new route needs its infrastructure row before the attribute copy replaces it.
        const bool ok = op.begin() && records().saveSegmentGeomNoLock(routePkid, firstWkb, firstCm)
            && records().updateTratteInfLen(routePkid, firstCm, false)
            && records().addNewSegmentGeomNoLock(secondWkb, created, secondCm)
            && records().ensureTratteInfNoLock(created, secondCm) && records().pasteTrattaNoLock(code, created)
            && records().updateTratteInfLen(getNttIdNoLock(1, created), secondCm, false);
        if (!op.finish(ok)) {
            qDebug() << caller << "route" << code << "not split";
            return false;
        }
    }
    newCode = created;
    return true;
}
