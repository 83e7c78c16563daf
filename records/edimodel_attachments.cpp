// The attachment store: rows of the photo tables of nodes and routes (photos, panoramic
// photos, audio notes), their files' sent state and the transfer work list.
#include "edimodel.h" // the extension rule and the transfer work list
#include "recordsmodel.h"
#include "dbase.h"
#include "nttspatialindex.h"
#include "operationscope.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <iterator>

#include "attachmenttables.h"
#include "geometryhelpers.h"
#include "lifecyclesql.h"
#include "replyfields.h"
#include "vykproj.h"
#include "fileurl.h"
#include "savepoint.h"
#include "softdelete.h"

namespace {

using attachmenttables::acceptParentColumn;
using attachmenttables::acceptTable;
using attachmenttables::parentColumnOf;
using attachmenttables::wireToDb;

// Runs from year to second with fixed widths, so sorting the stored text, as getAttachList does in
// SQL, sorts by time.
constexpr auto kDbTime = "yyyy-MM-dd HH:mm:ss";
// EPSG codes: latitude and longitude arrive in WGS 84 degrees and are stored as Web Mercator
// metres.
constexpr int kWebMercator = 3857;
constexpr int kWgs84 = 4326;

// The table of the element an attachment belongs to, found there by its code.
const char* parentTableOf(const QString& table)
{
    if (table == QLatin1String("node_photos"))
        return "nodi_pt";
    if (table == QLatin1String("segment_photos"))
        return "tratte_ln";
    if (table == QLatin1String("edi_photos"))
        return "edificio";
    // Every other name ends here, so the table must have passed acceptTable before.
    return "scala";
}

// Checks the error text as well as the result of exec. A loop over next() ends the same way on the
// last row and on a read error, so callers pass true after the loop to tell the two apart.
bool logged(const char* caller, QSqlQuery& q, bool ok)
{
    if (!ok || q.lastError().isValid())
        qDebug() << caller << "Db error:" << q.lastError().text();
    return ok && !q.lastError().isValid();
}

// An empty text is stored as null, because the readers test for null: getAttachList for the notes
// flag, getToSendAttachments for the path.
QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Everything about one attachment that a page hands over besides its code and table.
struct AttachmentData
{
    QString parentCode;
    int attachType = 0;
    // When empty, saveByCode keeps the path of the row it replaces.
    QString photoPath;
    // When given, it wins over lat and lon, even if it is then refused.
    QString pointGeom;
    double lat = 0, lon = 0, hAccuracy = 0, altitude = 0, vAccuracy = 0;
    double ax = 0, ay = 0, az = 0, azimuth = 0;
    // Zero makes saveByCode stamp the three dates below with the current time; otherwise the dates
    // handed over are used.
    int idMaster = 0;
    QString dtMaster, dtLocal, dtExec;
    double mx = 0, my = 0, mz = 0, angleCalc = 0;
};

// The point of a new attachment in map units, and its geom text. A position no map can
// hold (a receiver's NaN, a latitude past the pole) leaves the attachment without one, as
// when there is no fix: the photo is kept, its position is not.
vyk::GPoint attachmentPoint(RecordsModel& records, const AttachmentData& d, QString& geom)
{
    vyk::GPoint point;
    if (!d.pointGeom.isEmpty()) {
        if (vyk::parseJsonCoordinate(point, d.pointGeom) != vyk::TextCoordinate::Refused) {
            // An accepted text is stored as it came, not rebuilt from the parsed point.
            geom = d.pointGeom;
            return point;
        }
        // Both 0 means that there is no fix. A single 0 is still a position: latitude 0 with
        // longitude 9.5 lies on the equator.
        qDebug() << "RecordsModel::saveAttachmentByCode refused the position" << d.pointGeom;
    } else if (d.lat != 0 || d.lon != 0) {
        // The point takes x first, so longitude goes before latitude.
        point = vyk::GPoint(d.lon, d.lat);
        try {
            vyk::Proj& proj = records.projections();
            // Tests the degrees before projecting them; the test further down looks at the
            // projected x and y.
            if (!vyk::isUsableCoordinate(d.lon, d.lat)
                || !vyk::projectCoordinate(point, proj, proj.getProjection(kWgs84), proj.getProjection(kWebMercator)))
                point = vyk::GPoint();
        } catch (const std::exception& e) {
            qDebug() << "RecordsModel::saveAttachmentByCode" << e.what();
            point = vyk::GPoint();
        }
        if (!vyk::isUsableCoordinate(point.x, point.y)) {
            qDebug() << "RecordsModel::saveAttachmentByCode refused the position" << d.lat << d.lon;
            point = vyk::GPoint();
        }
    }
    // Also reached without a position: the text then comes from a default point, so geom is filled
    // in either way.
    geom = vyk::pointToGeoJson(point);
    return point;
}

// Replaces the row of the code by the new attachment in one write scope, so a failed
// insert keeps the older row. Runs under the caller's lock.
QString saveByCode(RecordsModel& records, const QString& code, const QString& table, const AttachmentData& d)
{
    // Gives back the code on success and an empty text for every refusal or database error. The
    // table name goes into the SQL text, so the caller must have checked it with acceptTable; the
    // code and the other values are bound.
    constexpr auto caller = "RecordsModel::saveAttachmentByCode";
    if (code.isEmpty())
        return QString();
    QSqlDatabase& db = records.db();
    const QString parentColumn = parentColumnOf(table);
    // An attachment is stored for a live element only: one of an unknown or deleted element
    // would be uploaded pointing at nothing.
    if (!lifecycle::liveParent(db, parentTableOf(table), "code", d.parentCode, caller))
        return QString();

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select pkid, photo_path from %1 where code=?").arg(table));
    q.bindValue(0, code);
    // Stays 0 when the code is new, which skips the delete and the removal from the spatial tree
    // below.
    int oldKey = 0;
    QString path = d.photoPath;
    if (!logged(caller, q, q.exec()))
        return QString();
    if (q.next()) {
        oldKey = q.value(0).toInt();
        // A save without a file changes the data of the attachment and leaves it the file it had.
        if (path.isEmpty())
            path = q.value(1).toString();
    }
    // Closes the select before its row is deleted and the query object is prepared again for the
    // insert.
    q.finish();

    QString geom;
    const vyk::GPoint point = attachmentPoint(records, d, geom);
    const QDateTime now = QDateTime::currentDateTime();
    const QString nowText = now.toString(QLatin1String(kDbTime));
    QString dtMaster = nowText;
    QString dtLocal = nowText;
    QString dtExec = nowText;
    // A row with an id_master keeps the dates it came with, converted to the stored format. An
    // empty dt_exec leaves the current time in place.
    if (d.idMaster != 0) {
        dtMaster = wireToDb(d.dtMaster, nowText);
        dtLocal = wireToDb(d.dtLocal, nowText);
        if (!d.dtExec.isEmpty())
            dtExec = wireToDb(d.dtExec, nowText);
    }

    // Returning before release() is how a failure below gives up the write, so every early return
    // has to stay between begin() and release().
    Savepoint scope(db, "save_attachment");
    if (!scope.begin()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return QString();
    }
    // The older row of the code goes first; its tree entry follows the commit below.
    if (oldKey > 0 && !lifecycle::exec(db, QStringLiteral("delete from %1 where pkid=?").arg(table), {oldKey}, caller))
        return QString();
    q.prepare(QStringLiteral("insert into %1 (code,%2,geom,h_accuracy,a_x,a_y,a_z,azimuth,photo_path,altitude,"
                             "v_accuracy,id_master,dt_master,dt_local,dt_exec,m_x,m_y,m_z,angleCalc,attach_type,"
                             "f_ext,source,created) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,1)")
                  .arg(table, parentColumn));
    // Bound by position: the order must match the column list above, 21 values for 21 question
    // marks, while source and created are the literal 1s. The extension is taken from the final
    // path, which may be the older row's. bin_sent is not in the list, so a replaced row starts
    // again from the column's default.
    const QVariantList values = {code,       d.parentCode, geom,     d.hAccuracy, d.ax,        d.ay,
                                 d.az,       d.azimuth,    textOrNull(path), d.altitude, d.vAccuracy, d.idMaster,
                                 dtMaster,   dtLocal,      dtExec,   d.mx,        d.my,        d.mz,
                                 d.angleCalc, d.attachType, EdiModel::extractExtension(path, d.attachType)};
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!logged(caller, q, q.exec()))
        return QString();
    q.finish();
    // The key is looked up by code, and 0 stands for a lookup that failed or found nothing.
    const int newKey =
        lifecycle::value(db, QStringLiteral("select pkid from %1 where code=?").arg(table), {code}, caller).toInt();
    // Without a key the release is not even tried, so the insert is not kept.
    if (newKey <= 0 || !scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return QString();
    }
    // The spatial entries follow the commit.
    const int tree = table == QLatin1String("node_photos")      ? NttSpatialIndex::NodePhotos
                   : table == QLatin1String("segment_photos") ? NttSpatialIndex::SegmentPhotos
                                                               : NttSpatialIndex::noTree;
    // Changing the tree before the release could leave the older row, kept after a failure,
    // without its entry. Photos of buildings and staircases have no tree.
    if (oldKey > 0 && tree != NttSpatialIndex::noTree)
        records.spatialIndex().remove(tree, oldKey);
    records.photoMoved(table, newKey, point.x, point.y);
    return code;
}

AttachmentData makeData(const QString& parentCode, int attach_type, const QString& photoPath,
                        const QString& pointGeom, double lat, double lon, double h_accuracy, double altitude,
                        double v_accuracy, double ax, double ay, double az, double azimuth, int id_master,
                        const QString& dt_master, const QString& dt_local, const QString& dt_exec, double mx,
                        double my, double mz, double angleCalc)
{
    // The path may arrive as a file URL and is turned into a local one here; the rest is copied as
    // it is. The long run of double parameters must keep its order, latitude before longitude,
    // since the compiler accepts two of them swapped.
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
QString readByCode(RecordsModel& records, const char* caller, const QString& column, const QString& table,
                   const QString& code)
{
    // Column and table are pasted into the SQL text and must be names the caller has checked; the
    // code is bound. A missing row, a null column and a database error all give the same empty
    // text.
    QSqlQuery q(records.db());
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
bool writeRow(RecordsModel& records, const char* caller, const QString& sql, const QVariantList& values)
{
    // True means that the statement ran. An update that matches no row also counts as success.
    QSqlQuery q(records.db());
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return logged(caller, q, q.exec());
}

bool tableExists(QSqlDatabase& db, const QString& table)
{
    return db.tables().contains(table);
}

} // namespace

// Gives the lower-case extension stored in f_ext, without its dot. Both jpg and jpeg become jpg,
// so "a.JPEG" gives "jpg" and "note.WAV" gives "wav". A name without an extension gets the default
// of its kind: "/v1.2/note" gives "amr" for audio and "jpg" for the rest.
QString EdiModel::extractExtension(const QString& path, int attachKind)
{
    if (path.endsWith(QLatin1String("jpg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String("jpeg"), Qt::CaseInsensitive))
        return QStringLiteral("jpg");
    // Only the file name counts: a dot in a folder name is no extension.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString name = path.mid(slash + 1);
    // The dot must not be the first character: ".nomedia" is a hidden file without extension. A
    // trailing dot leaves an empty extension, which also ends in the default.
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

QVariantList RecordsModel::getAttachList(const QString& tableName, const QString& parentCode)
{
    constexpr auto caller = "RecordsModel::getAttachList";
    QVariantList list;
    if (!acceptTable(tableName, caller))
        return list;
    DbLocker locker(m_work);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // In SQL a null source does not satisfy the comparison with 3, so such a row is left out as
    // well.
    q.prepare(QStringLiteral("select code, dt_exec, photo_path, attach_type, gr_notes from %1 "
                             "where %2=? and source!=3 order by dt_exec")
                  .arg(tableName, parentColumnOf(tableName)));
    q.bindValue(0, parentCode);
    if (logged(caller, q, q.exec())) {
        while (q.next()) {
            QVariantMap row;
            row.insert(QStringLiteral("code"), q.value(0).toString());
            // The page gets the day without the time; a text in another format gives an invalid
            // date.
            row.insert(QStringLiteral("dt_exec"),
                       QDateTime::fromString(q.value(1).toString(), QLatin1String(kDbTime)).date());
            row.insert(QStringLiteral("photo_path"), q.value(2).toString());
            row.insert(QStringLiteral("attach_type"), q.value(3).toInt());
            // Says just whether there are notes; the text itself is read with getPhotoGrNotes.
            row.insert(QStringLiteral("with_gr_notes"), !q.isNull(4));
            list.append(row);
        }
        // Logs a read error that ended the loop early; the rows read until then are still
        // returned.
        logged(caller, q, true);
    }
    return list;
}

QString RecordsModel::saveAttachmentByCode(const QString& attachCode, const QString& tableName, const QString& parentCode,
                                           int attach_type, const QString& photoPath, const QString& pointGeom, double lat, double lon,
                                       double h_accuracy, double altitude, double v_accuracy, double ax, double ay,
                                       double az, double azimuth, int id_master, const QString& dt_master,
                                           const QString& dt_local, const QString& dt_exec, double mx, double my, double mz,
                                       double angleCalc)
{
    if (!acceptTable(tableName, "RecordsModel::saveAttachmentByCode"))
        return QString();
    // Built before the lock is taken, since it touches no database. A row that already has
    // attachCode is replaced by this one.
    const AttachmentData d = makeData(parentCode, attach_type, photoPath, pointGeom, lat, lon, h_accuracy, altitude,
                                      v_accuracy, ax, ay, az, azimuth, id_master, dt_master, dt_local, dt_exec, mx,
                                      my, mz, angleCalc);
    DbLocker locker(m_work);
    return saveByCode(*this, attachCode, tableName, d);
}

QString RecordsModel::saveAttachment(const QString& tableName, const QString& parentCode, int attach_type,
                                     const QString& photoPath, const QString& pointGeom, double lat, double lon, double h_accuracy, double altitude,
                                 double v_accuracy, double ax, double ay, double az, double azimuth, int id_master,
                                     const QString& dt_master, const QString& dt_local, const QString& dt_exec, double mx, double my,
                                 double mz, double angleCalc)
{
    if (!acceptTable(tableName, "RecordsModel::saveAttachment"))
        return QString();
    // Several chosen files arrive as one text separated by "?".
    const QStringList parts = photoPath.contains(QLatin1Char('?')) ? photoPath.split(QLatin1Char('?'))
                                                                    : QStringList{photoPath};
    // A single path is saved even when it is empty, as an attachment without a file; among several
    // parts, those of one character or none are passed over.
    const bool single = parts.size() == 1;
    QString lastCode;
    for (const QString& part : parts) {
        if (!single && part.size() <= 1)
            continue;
        const AttachmentData d = makeData(parentCode, attach_type, part, pointGeom, lat, lon, h_accuracy, altitude,
                                          v_accuracy, ax, ay, az, azimuth, id_master, dt_master, dt_local, dt_exec,
                                          mx, my, mz, angleCalc);
        // Taken anew for each file and held from choosing the code to inserting the row, so that
        // no other holder of this lock can use the code in between. Other work gets its turn
        // between two files.
        DbLocker locker(m_work);
        lastCode = m_services.plainCode(tableName, QStringLiteral("P"));
        // Without a code saveByCode would refuse the row, so the remaining files are not tried.
        if (!single && lastCode.isEmpty())
            break;
        const QString saved = saveByCode(*this, lastCode, tableName, d);
        if (single)
            return saved;
    }
    return lastCode;
}

int RecordsModel::saveAttachmentFolder(const QString& tableName, const QString& parentCode, int attach_type,
                                       const QString& photoPath)
{
    if (!acceptTable(tableName, "RecordsModel::saveAttachmentFolder"))
        return 0;
    const QDir folder(localPathFromFileUrl(photoPath));
    // An empty path is tested by itself, because an empty QDir stands for the current directory,
    // which exists.
    if (photoPath.isEmpty() || !folder.exists())
        return 0;
    const QStringList filters = attach_type == AttachAudio ? QStringList{QStringLiteral("*.amr"), QStringLiteral("*.wav")}
                                                           : QStringList{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")};
    // Sorted by name without regard to case, so the files are saved, and get their codes, in that
    // order.
    const QFileInfoList files = folder.entryInfoList(filters, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files)
        saveAttachment(tableName, parentCode, attach_type, file.absoluteFilePath(), QString(), 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, QString(), QString(), QString(), 0, 0, 0, 0);
    // This is the number of matching files found in the folder itself, not in its subfolders.
    return files.size();
}

QString RecordsModel::deletePhoto(const QString& tableName, const QString& photoCode)
{
    if (!acceptTable(tableName, "RecordsModel::deletePhoto"))
        return deleteOutcomeText(DeleteOutcome::Ko);
    DbLocker locker(m_work);
    OperationScope op(m_db, m_scopeJournal, m_cacheHolder, "delete_photo");
    // The rows are deleted only if begin() succeeded, and finish() receives the result of the
    // deletion, so the scope ends knowing whether it worked.
    const bool ok = op.begin()
        && op.finish(softDeleteRows(m_db, tableName, {{"code", photoCode}}, "RecordsModel::deletePhoto", &m_scopeJournal));
    return deleteOutcomeText(ok ? DeleteOutcome::Ok : DeleteOutcome::Ko);
}

bool RecordsModel::deletePhotoParent(const QString& tableName, const QString& parentColumn, const QString& parentCode)
{
    constexpr auto caller = "RecordsModel::deletePhotoParent";
    // Both names end up in the statement, so the column is checked against its table too.
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    // Unlike deletePhoto, this takes no lock and opens no scope of its own: it is a step of a
    // larger operation whose caller holds the lock.
    Q_ASSERT(m_work.lockHeldByCurrentThread());
    // A named array, so that the pointer passed below stays valid during the call.
    const QByteArray column = parentColumn.toLatin1();
    return softDeleteRows(m_db, tableName, {{column.constData(), parentCode}}, caller);
}

QString RecordsModel::getPhotoPath(const QString& code, const QString& tname)
{
    constexpr auto caller = "RecordsModel::getPhotoPath";
    if (!acceptTable(tname, caller, true))
        return QString();
    DbLocker locker(m_work);
    return readByCode(*this, caller, QStringLiteral("photo_path"), tname, code);
}

QString RecordsModel::getPhotoGrNotes(const QString& code, const QString& tableName)
{
    constexpr auto caller = "RecordsModel::getPhotoGrNotes";
    if (!acceptTable(tableName, caller))
        return QString();
    DbLocker locker(m_work);
    return readByCode(*this, caller, QStringLiteral("gr_notes"), tableName, code);
}

QString RecordsModel::getAttachExt(const QString& tableName, const QString& code)
{
    constexpr auto caller = "RecordsModel::getAttachExt";
    QString ext;
    if (acceptTable(tableName, caller, true)) {
        DbLocker locker(m_work);
        ext = readByCode(*this, caller, QStringLiteral("f_ext"), tableName, code);
    }
    // A refused table, an unknown code and an empty column all end here, so the caller gets an
    // extension in every case.
    if (ext.isEmpty()) {
        qDebug() << caller << " WARNING: f_ext is empty" << tableName << code;
        return QStringLiteral("jpg");
    }
    return ext;
}

bool RecordsModel::updatePhotoGrNotes(const QString& code, const QString& tableName, const QString& notes)
{
    constexpr auto caller = "RecordsModel::updatePhotoGrNotes";
    if (!acceptTable(tableName, caller))
        return false;
    DbLocker locker(m_work);
    // Clearing id_master takes the row off the list that getToSendAttachments builds with
    // onlyToSend, until an id_master is set again. Notes that are emptied are stored as null,
    // which getAttachList reports as no notes.
    return writeRow(*this, caller,
                    QStringLiteral("update %1 set gr_notes=?, dt_local=?, id_master=NULL where code=?").arg(tableName),
                    {textOrNull(notes), QDateTime::currentDateTime().toString(QLatin1String(kDbTime)), code});
}

bool RecordsModel::updatePhotoPath(const QString& code, const QString& tableName, const QString& path)
{
    constexpr auto caller = "RecordsModel::updatePhotoPath";
    if (!acceptTable(tableName, caller, true))
        return false;
    {
        // The inner block gives the lock back before photoMoved is called.
        DbLocker locker(m_work);
        // bin_sent=1 goes with the new path, so that the file now at this path is not listed for
        // sending.
        if (!writeRow(*this, caller,
                      QStringLiteral("update %1 set photo_path=?, bin_sent=1 where code=?").arg(tableName),
                      {path, code}))
            return false;
    }
    // Only the path has changed, so the call carries neither a key nor a position.
    photoMoved(tableName, 0, 0, 0);
    return true;
}

bool RecordsModel::markPhotoAsUploaded(const QString& tableName, int pkid)
{
    constexpr auto caller = "RecordsModel::markPhotoAsUploaded";
    if (!acceptTable(tableName, caller, true))
        return false;
    DbLocker locker(m_work);
    // Takes the row off the onlyToSend list. The row is named by pkid, which each item of that
    // list carries.
    return writeRow(*this, caller, QStringLiteral("update %1 set bin_sent=1 where pkid=?").arg(tableName), {pkid});
}

bool EdiModel::getToSendAttachments(bool onlyToSend, int editMode, int tableBits)
{
    constexpr auto caller = "EdiModel::getToSendAttachments";
    // Emptied before anything else, so a call in another edit mode succeeds with an empty list
    // instead of leaving the previous one.
    m_attachmentItems.clear();
    if (editMode != 0)
        return true;
    struct Source
    {
        // Matched against tableBits, where 0 selects every table. A value of 3 takes the four
        // photo tables and leaves out doc_storage, whose bit is 4.
        int bit;
        // Copied into each item, so that its reader knows which table the pkid belongs to.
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
        // Sends only rows that have an id_master and a path and are not yet marked as sent. A null
        // bin_sent does not equal 0, so such a row is not listed.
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
            // The file is opened just to see that it can be read, and closes again at the end of
            // the block. A row without a path has nothing to test and stays in the list.
            if (!item.photo_path.isEmpty()) {
                QFile file(item.photo_path);
                if (!file.open(QIODevice::ReadOnly))
                    continue; // gone or unreadable: nothing to transfer
            }
            m_attachmentItems.append(item);
        }
        // A read error makes the call fail; the items gathered so far stay in m_attachmentItems,
        // so the list counts only when the result is true.
        if (!logged(caller, q, true))
            return false;
    }
    return true;
}
