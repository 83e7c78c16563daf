// The attachment lists of the synchronisation: the rows of an attachment table not yet
// acknowledged by the server, and the server's rows written over the local ones.
#include "exchangemodel.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>

#include "attachmenttables.h"
#include "geometryhelpers.h"
#include "nttspatialindex.h"
#include "savepoint.h"
#include "sqlitehandle.h"
#include "vykproj.h"

namespace {

using attachmenttables::acceptParentColumn;
using attachmenttables::acceptTable;
using attachmenttables::wireToDb;

constexpr auto kDbTime = "yyyy-MM-dd HH:mm:ss";
constexpr auto kWireTime = "yyyyMMddHHmmss";
constexpr int kDownloadedRowFull = 22; // rows this long carry gr_notes and source

bool logged(const char* caller, QSqlQuery& q, bool ok)
{
    if (!ok || q.lastError().isValid())
        qDebug() << caller << "Db error:" << q.lastError().text();
    return ok && !q.lastError().isValid();
}

QString dbToWire(const QVariant& db)
{
    return QDateTime::fromString(db.toString(), QLatin1String(kDbTime)).toString(QLatin1String(kWireTime));
}

QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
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

bool ExchangeModel::sendAttachment(const QString& tableName, const QString& parentColumn, QJsonObject& payload)
{
    constexpr auto caller = "ExchangeModel::sendAttachment";
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    DbLocker locker(m_work);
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

bool ExchangeModel::updateAttachment(const QJsonArray& rows, bool toOriginalCopy, const QString& tableName,
                                     const QString& parentColumn, int created, int tree, bool keepUnsent)
{
    constexpr auto caller = "ExchangeModel::updateAttachment";
    if (!acceptTable(tableName, caller) || !acceptParentColumn(tableName, parentColumn, caller))
        return false;
    if (rows.isEmpty())
        return true;
    const QString target = toOriginalCopy ? tableName + QLatin1String("_orig") : tableName;
    if (toOriginalCopy)
        tree = NttSpatialIndex::noTree;

    DbLocker locker(m_work);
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
    Savepoint scope(m_db, "update_attachment", &scopeJournal());
    if (!scope.begin()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    const QString nowText = QDateTime::currentDateTime().toString(QLatin1String(kDbTime));
    for (const QJsonValue& value : rows) {
        const QJsonArray r = value.toArray();
        const QString code = r.at(1).toString();
        if (keepUnsent && unsent.contains(code)) {
            qDebug() << "ExchangeModel::updateAttachment kept the unsent local row over the server's" << target << code;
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
                scopeJournal().remove(tree, oldKey);
            scopeJournal().insert(tree, int(sqlite3_last_insert_rowid(handle)), vyk::toIntegerEnvelope(point));
        }
    }
    if (!scope.release()) {
        qDebug() << caller << "Db error:" << scope.errorText();
        return false;
    }
    return true;
}
