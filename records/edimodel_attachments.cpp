// The attachment store: rows of the photo tables of nodes and routes (photos, panoramic
// photos, audio notes), their files' sent state and the transfer work list.
#include "edimodel.h"
#include "recordsmodel.h"
#include "operationscope.h"

#include <QDateTime>
#include <QSet>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>

#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "replyfields.h"
#include "vykproj.h"
#include "fileurl.h"
#include "savepoint.h"
#include "sqlitehandle.h"
#include "softdelete.h"

namespace {

constexpr auto kDbTime = "yyyy-MM-dd HH:mm:ss";
constexpr auto kWireTime = "yyyyMMddHHmmss";
constexpr int kWebMercator = 3857;
constexpr int kWgs84 = 4326;
constexpr int kDownloadedRowFull = 22; // rows this long carry gr_notes and source

bool isAttachmentTable(const QString& table)
{
    return table == QLatin1String("node_photos") || table == QLatin1String("segment_photos")
        || table == QLatin1String("edi_photos") || table == QLatin1String("scala_photos");
}

// Table names reach SQL text: only the attachment tables pass (the transfer readers also
// take the documents table).
bool acceptTable(const QString& table, const char* caller, bool documentsToo = false)
{
    if (isAttachmentTable(table) || (documentsToo && table == QLatin1String("doc_storage")))
        return true;
    qDebug() << caller << "refused table name" << table;
    return false;
}

// The table of the element an attachment belongs to, found there by its code.
const char* parentTableOf(const QString& table)
{
    if (table == QLatin1String("node_photos"))
        return "nodi_pt";
    if (table == QLatin1String("segment_photos"))
        return "tratte_ln";
    if (table == QLatin1String("edi_photos"))
        return "edificio";
    return "scala";
}

QString parentColumnOf(const QString& table)
{
    if (table == QLatin1String("node_photos"))
        return QStringLiteral("code_node");
    if (table == QLatin1String("segment_photos"))
        return QStringLiteral("code_segment");
    if (table == QLatin1String("doc_storage"))
        return QStringLiteral("code");
    return QStringLiteral("code_parent");
}

// A parent column named by a caller must be the table's own.
bool acceptParentColumn(const QString& table, const QString& column, const char* caller)
{
    if (column == parentColumnOf(table))
        return true;
    qDebug() << caller << "refused parent column" << column << "for" << table;
    return false;
}

bool logged(const char* caller, QSqlQuery& q, bool ok)
{
    if (!ok || q.lastError().isValid())
        qDebug() << caller << "Db error:" << q.lastError().text();
    return ok && !q.lastError().isValid();
}

// Field by field, as the download appliers store dates: no time-zone lookup per row (a
// downloaded list has thousands), and a time that local clocks skip stays as sent instead
// of becoming the fallback.
QString wireToDb(const QString& wire, const QString& fallback)
{
    bool digits = wire.size() == 14;
    for (int i = 0; digits && i < wire.size(); ++i)
        digits = wire.at(i) >= QLatin1Char('0') && wire.at(i) <= QLatin1Char('9');
    const auto field = [&wire](int from, int length) { return wire.midRef(from, length).toInt(); };
    if (digits && QDate::isValid(field(0, 4), field(4, 2), field(6, 2))
        && QTime::isValid(field(8, 2), field(10, 2), field(12, 2))) {
        return wire.left(4) + QLatin1Char('-') + wire.midRef(4, 2) + QLatin1Char('-') + wire.midRef(6, 2)
            + QLatin1Char(' ') + wire.midRef(8, 2) + QLatin1Char(':') + wire.midRef(10, 2) + QLatin1Char(':')
            + wire.midRef(12, 2);
    }
    const QDateTime t = replyfields::wireTimeOf(wire);
    return t.isValid() ? t.toString(QLatin1String(kDbTime)) : fallback;
}

QString dbToWire(const QVariant& db)
{
    return QDateTime::fromString(db.toString(), QLatin1String(kDbTime)).toString(QLatin1String(kWireTime));
}

QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Everything about one attachment that a page hands over besides its code and table.
struct AttachmentData
{
    QString parentCode;
    int attachType = 0;
    QString photoPath;
    QString pointGeom;
    double lat = 0, lon = 0, hAccuracy = 0, altitude = 0, vAccuracy = 0;
    double ax = 0, ay = 0, az = 0, azimuth = 0;
    int idMaster = 0;
    QString dtMaster, dtLocal, dtExec;
    double mx = 0, my = 0, mz = 0, angleCalc = 0;
};

// The point of a new attachment in map units, and its geom text. A position no map can
// hold (a receiver's NaN, a latitude past the pole) leaves the attachment without one, as
// when there is no fix: the photo is kept, its position is not.
vyk::GPoint attachmentPoint(EdiModel& model, const AttachmentData& d, QString& geom)
{
    vyk::GPoint point;
    if (!d.pointGeom.isEmpty()) {
        if (vyk::parseJsonCoordinate(point, d.pointGeom) != vyk::TextCoordinate::Refused) {
            geom = d.pointGeom;
            return point;
        }
        qDebug() << "DBase::saveAttachmentByCode refused the position" << d.pointGeom;
    } else if (d.lat != 0 || d.lon != 0) {
        point = vyk::GPoint(d.lon, d.lat);
        try {
            vyk::Proj& proj = model.projections();
            if (!vyk::isUsableCoordinate(d.lon, d.lat)
                || !vyk::projectCoordinate(point, proj, proj.getProjection(kWgs84), proj.getProjection(kWebMercator)))
                point = vyk::GPoint();
        } catch (const std::exception& e) {
            qDebug() << "DBase::saveAttachmentByCode" << e.what();
            point = vyk::GPoint();
        }
        if (!vyk::isUsableCoordinate(point.x, point.y)) {
            qDebug() << "DBase::saveAttachmentByCode refused the position" << d.lat << d.lon;
            point = vyk::GPoint();
        }
    }
    geom = vyk::pointToGeoJson(point);
    return point;
}

// Replaces the row of the code by the new attachment in one write scope, so a failed
// insert keeps the older row. Runs under the caller's lock.
QString saveByCode(EdiModel& model, const QString& code, const QString& table, const AttachmentData& d)
{
    constexpr auto caller = "DBase::saveAttachmentByCode";
    if (code.isEmpty())
        return QString();
    QSqlDatabase& db = *model.getDb();
    const QString parentColumn = parentColumnOf(table);
    // An attachment is stored for a live element only: one of an unknown or deleted element
    // would be uploaded pointing at nothing.
    if (!lifecycle::liveParent(db, parentTableOf(table), "code", d.parentCode, caller))
        return QString();

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid, photo_path from %1 where code=?").arg(table));
    q.bindValue(0, code);
    int oldKey = 0;
    QString path = d.photoPath;
    if (!logged(caller, q, q.exec()))
        return QString();
    if (q.next()) {
        oldKey = q.value(0).toInt();
        if (path.isEmpty())
            path = q.value(1).toString();
    }
    q.finish();

    QString geom;
    const vyk::GPoint point = attachmentPoint(model, d, geom);
    const QDateTime now = QDateTime::currentDateTime();
    const QString nowText = now.toString(QLatin1String(kDbTime));
    QString dtMaster = nowText;
    QString dtLocal = nowText;
    QString dtExec = nowText;
    if (d.idMaster != 0) {
        dtMaster = wireToDb(d.dtMaster, nowText);
        dtLocal = wireToDb(d.dtLocal, nowText);
        if (!d.dtExec.isEmpty())
            dtExec = wireToDb(d.dtExec, nowText);
    }

    Savepoint scope(db, "save_attachment");
    if (!scope.begin()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return QString();
    }
    bool found = false;
    int oldCreated = 0, oldSource = 0;
    if (!model.deleteNttCodeDone(table, code, NttSpatialIndex::noTree, found, oldCreated, oldSource))
        return QString();
    q.prepare(QStringLiteral("insert into %1 (code,%2,geom,h_accuracy,a_x,a_y,a_z,azimuth,photo_path,altitude,"
                             "v_accuracy,id_master,dt_master,dt_local,dt_exec,m_x,m_y,m_z,angleCalc,attach_type,"
                             "f_ext,source,created) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,1)")
                  .arg(table, parentColumn));
    const QVariantList values = {code,       d.parentCode, geom,     d.hAccuracy, d.ax,        d.ay,
                                 d.az,       d.azimuth,    textOrNull(path), d.altitude, d.vAccuracy, d.idMaster,
                                 dtMaster,   dtLocal,      dtExec,   d.mx,        d.my,        d.mz,
                                 d.angleCalc, d.attachType, EdiModel::extractExtension(path, d.attachType)};
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!logged(caller, q, q.exec()))
        return QString();
    q.finish();
    const int newKey = model.getNttIdTblNoLock(table, code);
    if (newKey <= 0 || !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return QString();
    }
    // The spatial entries follow the commit.
    const int tree = table == QLatin1String("node_photos")      ? NttSpatialIndex::NodePhotos
                   : table == QLatin1String("segment_photos") ? NttSpatialIndex::SegmentPhotos
                                                               : NttSpatialIndex::noTree;
    if (oldKey > 0 && tree != NttSpatialIndex::noTree)
        model.spatialIndex().remove(tree, oldKey);
    model.records().photoMoved(table, newKey, point.x, point.y);
    return code;
}

AttachmentData makeData(const QString& parentCode, int attach_type, const QString& photoPath,
                        const QString& pointGeom, double lat, double lon, double h_accuracy, double altitude,
                        double v_accuracy, double ax, double ay, double az, double azimuth, int id_master,
                        const QString& dt_master, const QString& dt_local, const QString& dt_exec, double mx,
                        double my, double mz, double angleCalc)
{
    AttachmentData d;
    d.parentCode = parentCode;
    d.attachType = attach_type;
    d.photoPath = localPathFromFileUrl(photoPath);
    d.pointGeom = pointGeom;
    d.lat = lat;
    d.lon = lon;
    d.hAccuracy = h_accuracy;
    d.altitude = altitude;
    d.vAccuracy = v_accuracy;
    d.ax = ax;
    d.ay = ay;
    d.az = az;
    d.azimuth = azimuth;
    d.idMaster = id_master;
    d.dtMaster = dt_master;
    d.dtLocal = dt_local;
    d.dtExec = dt_exec;
    d.mx = mx;
    d.my = my;
    d.mz = mz;
    d.angleCalc = angleCalc;
    return d;
}

// One column of a single row found by code; empty when there is none.
QString readByCode(EdiModel& model, const char* caller, const QString& column, const QString& table,
                   const QString& code)
{
    QSqlQuery q(*model.getDb());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select %1 from %2 where code=?").arg(column, table));
    q.bindValue(0, code);
    QString value;
    if (logged(caller, q, q.exec()) && q.next())
        value = q.value(0).toString();
    q.finish();
    return value;
}

// One bound statement on a single row; runs under the caller's lock.
bool writeRow(EdiModel& model, const char* caller, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(*model.getDb());
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return logged(caller, q, q.exec());
}

bool tableExists(QSqlDatabase& db, const QString& table)
{
    return db.tables().contains(table);
}

// Codes of the target's rows not sent yet, which a download must not overwrite.
bool readUnsentCodes(QSqlDatabase& db, const QString& target, const char* caller, QSet<QString>& codes)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!logged(caller, q, q.exec(QStringLiteral("select code from %1 where id_master is null or id_master=0")
                                      .arg(target))))
        return false;
    while (q.next())
        codes.insert(q.value(0).toString());
    return true;
}

// The per-row statements of a downloaded attachment list: the row a code replaces is
// looked up and deleted, the server's row inserted with the replaced row's file state.
class AttachmentReplacement
{
public:
    AttachmentReplacement(sqlite3* handle, const QString& target, const QString& parentColumn)
        : m_lookup(handle, QStringLiteral("select pkid, bin_sent, photo_path from %1 where code=?")
                               .arg(target).toUtf8().constData())
        , m_remove(handle, QStringLiteral("delete from %1 where pkid=?").arg(target).toUtf8().constData())
        , m_insert(handle,
                   QStringLiteral("insert into %1 (id_master,code,dt_master,dt_local,dt_exec,%2,h_accuracy,"
                                  "a_x,a_y,a_z,azimuth,altitude,v_accuracy,geom,m_x,m_y,m_z,angleCalc,f_ext,"
                                  "attach_type,gr_notes,source,photo_path,bin_sent,created) "
                                  "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                       .arg(target, parentColumn)
                       .toUtf8()
                       .constData())
    {
    }

    bool isValid() const { return m_lookup.isValid() && m_remove.isValid() && m_insert.isValid(); }

    // Replaces the code's row, if any, by the server's row r, which keeps the replaced row's
    // file state; oldKey is the replaced row's pkid (0 when none).
    bool replace(const QJsonArray& r, const vyk::GPoint& point, int created, const QString& nowText, int& oldKey)
    {
        DBase::PhotoSent local;
        return removeOld(r.at(1).toString(), oldKey, local) && insert(r, point, local, created, nowText);
    }

    // Logs the failed statement's error.
    bool failed(const char* caller) const
    {
        qDebug() << caller << "Db error:" << (m_failed ? m_failed->lastError() : QString());
        return false;
    }

private:
    // Deletes the code's row, if any; oldKey is its pkid (0 when none), local its file state.
    bool removeOld(const QString& code, int& oldKey, DBase::PhotoSent& local)
    {
        m_failed = &m_lookup;
        m_lookup.bindValue(0, code);
        if (!m_lookup.exec())
            return false;
        if (m_lookup.next()) {
            oldKey = m_lookup.value(0).toInt();
            local.binSent = m_lookup.value(1).toInt();
            local.photoPath = m_lookup.value(2).toString();
        }
        if (!m_lookup.lastError().isEmpty())
            return false;
        m_lookup.finish();
        if (oldKey > 0) {
            m_failed = &m_remove;
            m_remove.bindValue(0, oldKey);
            if (!m_remove.exec())
                return false;
            m_remove.finish();
        }
        return true;
    }

    bool insert(const QJsonArray& r, const vyk::GPoint& point, const DBase::PhotoSent& local, int created,
                const QString& nowText)
    {
        const auto time = [&nowText](const QJsonValue& v) {
            return v.isNull() || v.isUndefined() ? nowText : wireToDb(v.toString(), nowText);
        };
        const bool full = r.size() >= kDownloadedRowFull;
        const QVariant values[] = {
            r.at(0).toVariant().toLongLong(), r.at(1).toString(), time(r.at(2)), time(r.at(3)), time(r.at(4)),
            r.at(5).toString(), r.at(6).toDouble(), r.at(7).toDouble(), r.at(8).toDouble(), r.at(9).toDouble(),
            r.at(10).toDouble(), r.at(11).toDouble(), r.at(12).toDouble(), vyk::pointToGeoJson(point),
            r.at(14).toDouble(), r.at(15).toDouble(), r.at(16).toDouble(), r.at(17).toDouble(), r.at(18).toString(),
            r.at(19).toInt(), full && r.at(20).isString() ? QVariant(r.at(20).toString()) : QVariant(QVariant::String),
            full ? r.at(21).toInt() : 1, textOrNull(local.photoPath), local.binSent, created};
        for (int i = 0; i < int(std::size(values)); ++i)
            m_insert.bindValue(i, values[i]);
        m_failed = &m_insert;
        if (!m_insert.exec())
            return false;
        m_insert.finish();
        return true;
    }

    SqliteQuery m_lookup;
    SqliteQuery m_remove;
    SqliteQuery m_insert;
    const SqliteQuery* m_failed = nullptr;
};

} // namespace

QString EdiModel::extractExtension(const QString& path, int attachKind)
{
    if (path.endsWith(QLatin1String("jpg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String("jpeg"), Qt::CaseInsensitive))
        return QStringLiteral("jpg");
    // Only the file name counts: a dot in a folder name is no extension.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (!ext.isEmpty())
        return ext;
    return attachKind == AttachAudio ? QStringLiteral("amr") : QStringLiteral("jpg");
}

QString EdiModel::extractFilenameFromPath(QString fullPath) const
{
    return QFileInfo(localPathFromFileUrl(fullPath)).fileName();
}

QVariantList EdiModel::getAttachList(QString tableName, QString parentCode)
{
    constexpr auto caller = "DBase::getAttachList";
    QVariantList list;
    if (!acceptTable(tableName, caller))
        return list;
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select code, dt_exec, photo_path, attach_type, gr_notes from %1 "
                             "where %2=? and source!=3 order by dt_exec")
                  .arg(tableName, parentColumnOf(tableName)));
    q.bindValue(0, parentCode);
    if (logged(caller, q, q.exec())) {
        while (q.next()) {
            QVariantMap row;
            row.insert(QStringLiteral("code"), q.value(0).toString());
            row.insert(QStringLiteral("dt_exec"),
                       QDateTime::fromString(q.value(1).toString(), QLatin1String(kDbTime)).date());
            row.insert(QStringLiteral("photo_path"), q.value(2).toString());
            row.insert(QStringLiteral("attach_type"), q.value(3).toInt());
            row.insert(QStringLiteral("with_gr_notes"), !q.isNull(4));
            list.append(row);
        }
        logged(caller, q, true);
    }
    return list;
}

QString EdiModel::saveAttachmentByCode(QString attachCode, QString tableName, QString parentCode, int attach_type,
                                       QString photoPath, QString pointGeom, double lat, double lon,
                                       double h_accuracy, double altitude, double v_accuracy, double ax, double ay,
                                       double az, double azimuth, int id_master, QString dt_master,
                                       QString dt_local, QString dt_exec, double mx, double my, double mz,
                                       double angleCalc)
{
    if (!acceptTable(tableName, "DBase::saveAttachmentByCode"))
        return QString();
    const AttachmentData d = makeData(parentCode, attach_type, photoPath, pointGeom, lat, lon, h_accuracy, altitude,
                                      v_accuracy, ax, ay, az, azimuth, id_master, dt_master, dt_local, dt_exec, mx,
                                      my, mz, angleCalc);
    DbLocker locker(this);
    return saveByCode(*this, attachCode, tableName, d);
}

QString EdiModel::saveAttachment(QString tableName, QString parentCode, int attach_type, QString photoPath,
                                 QString pointGeom, double lat, double lon, double h_accuracy, double altitude,
                                 double v_accuracy, double ax, double ay, double az, double azimuth, int id_master,
                                 QString dt_master, QString dt_local, QString dt_exec, double mx, double my,
                                 double mz, double angleCalc)
{
    if (!acceptTable(tableName, "DBase::saveAttachment"))
        return QString();
    // Several chosen files arrive as one text separated by "?".
    const QStringList parts = photoPath.contains(QLatin1Char('?')) ? photoPath.split(QLatin1Char('?'))
                                                                    : QStringList{photoPath};
    const bool single = parts.size() == 1;
    QString lastCode;
    for (const QString& part : parts) {
        if (!single && part.size() <= 1)
            continue;
        const AttachmentData d = makeData(parentCode, attach_type, part, pointGeom, lat, lon, h_accuracy, altitude,
                                          v_accuracy, ax, ay, az, azimuth, id_master, dt_master, dt_local, dt_exec,
                                          mx, my, mz, angleCalc);
        DbLocker locker(this);
        lastCode = suggestNewCodeNoLock(tableName, QStringLiteral("P"));
        if (!single && lastCode.isEmpty())
            break;
        const QString saved = saveByCode(*this, lastCode, tableName, d);
        if (single)
            return saved;
    }
    return lastCode;
}

int EdiModel::saveAttachmentFolder(QString tableName, QString parentCode, int attach_type, QString photoPath)
{
    if (!acceptTable(tableName, "DBase::saveAttachmentFolder"))
        return 0;
    const QDir folder(localPathFromFileUrl(photoPath));
    if (photoPath.isEmpty() || !folder.exists())
        return 0;
    const QStringList filters = attach_type == AttachAudio ? QStringList{QStringLiteral("*.amr"), QStringLiteral("*.wav")}
                                                           : QStringList{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")};
    const QFileInfoList files = folder.entryInfoList(filters, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files)
        saveAttachment(tableName, parentCode, attach_type, file.absoluteFilePath(), QString(), 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0);
    return files.size();
}

QString EdiModel::deletePhoto(QString tableName, QString photoCode)
{
    if (!acceptTable(tableName, "DBase::deletePhoto"))
        return deleteOutcomeText(DeleteOutcome::Ko);
    DbLocker locker(this);
    OperationScope op(*this, "delete_photo");
    const bool ok = op.begin()
        && op.finish(softDeleteRows(m_db, tableName, {{"code", photoCode}}, "DBase::deletePhoto", &m_scopeJournal));
    return deleteOutcomeText(ok ? DeleteOutcome::Ok : DeleteOutcome::Ko);
}

bool EdiModel::deletePhotoParent(const QString& tableName, const QString& parentColumn, const QString& parentCode)
{
    constexpr auto caller = "DBase::deletePhotoParent";
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    Q_ASSERT(lockHeldByCurrentThread());
    const QByteArray column = parentColumn.toLatin1();
    return softDeleteRows(m_db, tableName, {{column.constData(), parentCode}}, caller);
}

QString EdiModel::getPhotoPath(QString code, QString tname)
{
    constexpr auto caller = "DBase::getPhotoPath";
    if (!acceptTable(tname, caller, true))
        return QString();
    DbLocker locker(this);
    return readByCode(*this, caller, QStringLiteral("photo_path"), tname, code);
}

QString EdiModel::getPhotoGrNotes(QString code, QString tableName)
{
    constexpr auto caller = "DBase::getPhotoGrNotes";
    if (!acceptTable(tableName, caller))
        return QString();
    DbLocker locker(this);
    return readByCode(*this, caller, QStringLiteral("gr_notes"), tableName, code);
}

QString EdiModel::getAttachExt(const QString& tableName, const QString& code)
{
    constexpr auto caller = "DBase::getAttachExt";
    QString ext;
    if (acceptTable(tableName, caller, true)) {
        DbLocker locker(this);
        ext = readByCode(*this, caller, QStringLiteral("f_ext"), tableName, code);
    }
    if (ext.isEmpty()) {
        qDebug() << caller << " WARNING: f_ext is empty" << tableName << code;
        return QStringLiteral("jpg");
    }
    return ext;
}

bool EdiModel::updatePhotoGrNotes(QString code, QString tableName, QString notes)
{
    constexpr auto caller = "DBase::updatePhotoGrNotes";
    if (!acceptTable(tableName, caller))
        return false;
    DbLocker locker(this);
    return writeRow(*this, caller,
                    QStringLiteral("update %1 set gr_notes=?, dt_local=?, id_master=NULL where code=?").arg(tableName),
                    {textOrNull(notes), QDateTime::currentDateTime().toString(QLatin1String(kDbTime)), code});
}

bool EdiModel::updatePhotoPath(const QString& code, const QString& tableName, const QString& path)
{
    constexpr auto caller = "DBase::updatePhotoPath";
    if (!acceptTable(tableName, caller, true))
        return false;
    {
        DbLocker locker(this);
        if (!writeRow(*this, caller,
                      QStringLiteral("update %1 set photo_path=?, bin_sent=1 where code=?").arg(tableName),
                      {path, code}))
            return false;
    }
    records().photoMoved(tableName, 0, 0, 0);
    return true;
}

bool EdiModel::markPhotoAsUploaded(const QString& tableName, int pkid)
{
    constexpr auto caller = "DBase::markPhotoAsUploaded";
    if (!acceptTable(tableName, caller, true))
        return false;
    DbLocker locker(this);
    return writeRow(*this, caller, QStringLiteral("update %1 set bin_sent=1 where pkid=?").arg(tableName), {pkid});
}

bool EdiModel::getToSendAttachments(bool onlyToSend, int editMode, int tableBits)
{
    constexpr auto caller = "DBase::getToSendAttachments";
    m_attachmentItems.clear();
    if (editMode != 0)
        return true;
    struct Source
    {
        int bit;
        int kind;
        const char* table;
    };
    static const Source sources[] = {{1, 0, "node_photos"},  {1, 1, "segment_photos"}, {2, 3, "edi_photos"},
                                     {2, 4, "scala_photos"}, {4, 5, "doc_storage"}};
    DbLocker locker(this);
    for (const Source& s : sources) {
        const QString table = QLatin1String(s.table);
        // Building, staircase and document tables may be absent: nothing of theirs to send.
        if ((tableBits != 0 && !(tableBits & s.bit)) || (s.bit != 1 && !tableExists(m_db, table)))
            continue;
        QString sql = QStringLiteral("select pkid, photo_path, code, %1, f_ext from %2").arg(parentColumnOf(table), table);
        if (onlyToSend)
            sql += QStringLiteral(" where id_master is not null and id_master!=0 and photo_path is not null"
                                  " and bin_sent=0");
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (!logged(caller, q, q.exec(sql)))
            return false;
        while (q.next()) {
            AttachmentItem item;
            item.kind = s.kind;
            item.pkid = q.value(0).toInt();
            item.photo_path = q.value(1).toString();
            item.code = q.value(2).toString();
            item.parentCode = q.value(3).toString();
            item.f_ext = q.value(4).toString();
            if (!item.photo_path.isEmpty()) {
                QFile file(item.photo_path);
                if (!file.open(QIODevice::ReadOnly))
                    continue; // gone or unreadable: nothing to transfer
            }
            m_attachmentItems.append(item);
        }
        if (!logged(caller, q, true))
            return false;
    }
    return true;
}

bool EdiModel::sendAttachment(const QString& tableName, const QString& parentColumn, QJsonObject& payload)
{
    constexpr auto caller = "DBase::sendAttachment";
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString sql = QStringLiteral(
        "select code, %1, dt_local, dt_exec, h_accuracy, a_x, a_y, a_z, azimuth, altitude, v_accuracy, m_x, m_y, m_z,"
        " angleCalc, photo_path, f_ext, attach_type, geom, gr_notes, source from %2"
        " where id_master is null or id_master=0")
                            .arg(parentColumn, tableName);
    if (!logged(caller, q, q.exec(sql)))
        return false;
    QJsonArray data;
    while (q.next()) {
        QJsonArray row;
        row << q.value(0).toString() << q.value(1).toString() << dbToWire(q.value(2)) << dbToWire(q.value(3));
        for (int i = 4; i <= 14; ++i)
            row << q.value(i).toDouble();
        row << q.value(15).toString() << q.value(16).toString() << q.value(17).toInt();
        vyk::GPoint point;
        vyk::parseJsonCoordinate(point, q.value(18).toString());
        row << vyk::pointToWkt(point);
        row << (q.isNull(19) ? QJsonValue() : QJsonValue(q.value(19).toString()));
        row << q.value(20).toInt();
        data.append(row);
    }
    if (!logged(caller, q, true))
        return false;
    payload.insert(QStringLiteral("data"), data);
    return true;
}

bool EdiModel::updateAttachment(const QJsonArray& rows, bool toOriginalCopy, const QString& tableName,
                                const QString& parentColumn, int created, int tree, bool keepUnsent)
{
    constexpr auto caller = "DBase::updateAttachment";
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    if (rows.isEmpty())
        return true;
    const QString target = toOriginalCopy ? tableName + QLatin1String("_orig") : tableName;
    if (toOriginalCopy)
        tree = NttSpatialIndex::noTree;

    DbLocker locker(this);
    // A list holds thousands of rows: the three per-row statements are prepared once and
    // stepped on the SQLite handle, where Qt's per-execution cost would dominate.
    sqlite3* handle = sqliteHandle(m_db);
    if (!handle) {
        qDebug() << caller << "Db error: database not open";
        return false;
    }
    AttachmentReplacement step(handle, target, parentColumn);
    if (!step.isValid()) {
        qDebug() << caller << "Db error:" << sqlite3_errmsg(handle);
        return false;
    }

    QSet<QString> unsent;
    if (keepUnsent && !readUnsentCodes(m_db, target, caller, unsent))
        return false;

    // Index changes wait in the journal for the outermost commit, in order: a code listed
    // twice leaves only its last row in the index.
    Savepoint scope(m_db, "update_attachment", &m_scopeJournal);
    if (!scope.begin()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    const QString nowText = QDateTime::currentDateTime().toString(QLatin1String(kDbTime));
    for (const QJsonValue& value : rows) {
        const QJsonArray r = value.toArray();
        const QString code = r.at(1).toString();
        if (keepUnsent && unsent.contains(code)) {
            qDebug() << "EdiModel::updateAttachment kept the unsent local row over the server's" << target << code;
            continue;
        }
        vyk::GPoint point; // (0, 0) when the text holds no point
        if (vyk::parseWktCoordinate(point, r.at(13).toString()) == vyk::TextCoordinate::Refused) {
            qDebug() << caller << "unreadable geometry in row" << code;
            return false; // the scope rolls every row back
        }
        int oldKey = 0;
        if (!step.replace(r, point, created, nowText, oldKey))
            return step.failed(caller); // the scope rolls every row back
        if (tree != NttSpatialIndex::noTree) {
            if (oldKey > 0)
                m_scopeJournal.remove(tree, oldKey);
            m_scopeJournal.insert(tree, int(sqlite3_last_insert_rowid(handle)), vyk::toIntegerEnvelope(point));
        }
    }
    if (!scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    return true;
}
