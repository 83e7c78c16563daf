#pragma once
// The work tables' rows as the project server takes and gives them: the upload payloads
// and the download appliers of the synchronisation and of the project download. One per
// work database, over its connection, lock and write scopes (the model hands it out).

#include <QString>
#include <QVector>

#include <functional>
#include <utility>

#include "dbase.h"
#include "replyrows.h"
#include "workdbaccess.h"

namespace geos {
namespace geom {
class GeometryFactory;
}
} // namespace geos

class CacheHolder;
class JsonRowBinder;
class QJsonArray;
class QJsonObject;
class QSqlDatabase;
class ScopeJournal;

class ExchangeModel
{
public:
    // What the exchange takes from the model beside the work database, all borrowed for
    // the exchange's lifetime.
    struct Services
    {
        // The refresh queues of the derived cache columns that downloaded rows feed.
        CacheHolder& cacheHolder;
        // Reads the stored WKB of uploaded geometries; lives as long as the process.
        const geos::geom::GeometryFactory* geometryFactory;
        // The file state (photo_path, bin_sent) of a stored document row, which a
        // downloaded row keeps; runs under the work-database lock.
        std::function<DBase::PhotoSent(const QString& code, const QString& tableName)> fileState;
        // The variant being created, as its JSON text ("notes"), which the upload carries.
        std::function<QString()> pendingVariant;
        // Writes a user setting (a background layer's "load_source_<layer>" mark); runs
        // under the work-database lock.
        std::function<bool(const QString& name, const QString& value)> storeSetting;
    };

    ExchangeModel(WorkDbAccess& work, Services services);
    ExchangeModel(const ExchangeModel&) = delete;
    ExchangeModel& operator=(const ExchangeModel&) = delete;

    // Uploads: the rows not yet acknowledged by the server (id_master NULL or 0) as
    // positional rows under "data"; false on a database error.
    bool sendNodiPt(QJsonObject& payload);
    bool sendZaruruza(QJsonObject& payload, const QString& table);
    bool sendNodiInf(QJsonObject& payload);
    bool sendNodiInfAb(QJsonObject& payload);
    bool sendNodiRete(QJsonObject& payload);
    bool sendNodiReteAb(QJsonObject& payload);
    bool sendNodiItems(QJsonObject& payload);
    bool sendTratteLn(QJsonObject& payload);
    bool sendTratteInf(QJsonObject& payload);
    bool sendTratteInfAb(QJsonObject& payload);
    bool sendTubiInTratte(QJsonObject& payload);
    bool sendTratteTubi(QJsonObject& payload);
    bool sendTratteTubiAb(QJsonObject& payload);
    bool sendTratteCavo(QJsonObject& payload);
    bool sendTratteSheath(QJsonObject& payload);
    bool sendNodiSheath(QJsonObject& payload);
    bool sendCollCavo(QJsonObject& payload);
    bool sendSheath(QJsonObject& payload);
    bool sendTerminazione(QJsonObject& payload);
    bool sendRoeCivici(QJsonObject& payload);
    bool sendTerminazioneDrop(QJsonObject& payload);
    bool sendTerminazioneNodi(QJsonObject& payload);
    bool sendGrMaster(QJsonObject& payload);
    bool sendGrTratteNodi(QJsonObject& payload, const QString& table);
    bool sendDocStorage(QJsonObject& payload);
    bool sendGrPermesso(QJsonObject& payload);
    bool sendGrDoc(QJsonObject& payload);
    bool sendAnagrafica(QJsonObject& payload);
    bool sendAnagraficaNodi(QJsonObject& payload);
    bool sendVarianti(QJsonObject& payload);
    // The attachment table's rows (photos, audio notes) not yet acknowledged, with their
    // parent's code from parentColumn, the table's own.
    bool sendAttachment(const QString& tableName, const QString& parentColumn, QJsonObject& payload);

    // Downloads: each server row replaces the local row of its code, all rows in one
    // transaction. orig writes the "_orig" copy. With keepUnsent a local row that still
    // waits to be sent is left as it is.
    bool updateAnagrafica(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateAnagraficaNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                              bool keepUnsent = false);
    bool updateCollCavo(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateZaruruza(JsonRowBinder& binder, const ReplyRows& rows, bool orig, const QString& table, int created,
                        bool keepUnsent = false);
    bool updateDocStorage(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                          const QString& localPath, bool keepUnsent = false);
    bool updateGrDoc(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrMaster(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrPermesso(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateGrTratteNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, const QString& table,
                            bool keepUnsent = false);
    bool updateNodiInf(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiInfAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiItems(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiPt(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiRete(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiReteAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateNodiSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateRoeCivici(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTerminazione(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTerminazioneDrop(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                bool keepUnsent = false);
    bool updateTerminazioneNodi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                                bool keepUnsent = false);
    bool updateTratteCavo(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteInf(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteInfAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                           bool keepUnsent = false);
    bool updateTratteLn(JsonRowBinder& binder, const ReplyRows& rows, bool orig, bool keepUnsent = false);
    bool updateTratteSheath(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTratteTubi(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created, bool keepUnsent = false);
    bool updateTratteTubiAb(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                            bool keepUnsent = false);
    bool updateTubiInTratte(JsonRowBinder& binder, const ReplyRows& rows, bool orig, int created,
                            bool keepUnsent = false);
    // Replaces the whole content of one of the seven background layers. A QJsonArray of rows
    // converts.
    bool updatePlanimetria(JsonRowBinder& binder, const ReplyRows& rows, const QString& layer);
    bool updateVariantiNtts(JsonRowBinder& binder, const QJsonArray& rows, bool orig);
    // The server's attachment rows replace the local rows of their codes in one transaction,
    // keeping the local file state (photo_path, bin_sent); tree is the spatial index the rows
    // go into (none for the "_orig" copy). With keepUnsent a local row still waiting to be
    // sent stays.
    bool updateAttachment(const QJsonArray& rows, bool toOriginalCopy, const QString& tableName,
                          const QString& parentColumn, int created, int tree, bool keepUnsent = false);

    // Downloads of a synchronisation: the server rows written into a live table get, in
    // dt_master, the server's time of the download ("yyyy-MM-dd HH:mm:ss"; empty: left NULL),
    // so that a later run knows when this device last received each row; each server row
    // left alone for a local row still to be sent is kept for the run (taken once).
    struct KeptLocalRow
    {
        QString table;
        QString code;
        QString receivedAt; // the local row's dt_master
        QByteArray serverRow; // the server's values, compact JSON
    };
    void setServerRowStamp(const QString& storedTime);
    QVector<KeptLocalRow> takeKeptLocalRows();
    // Called by the appliers under the lock.
    QString serverRowStampNoLock() const { return m_serverRowStamp; }
    void keepLocalRowNoLock(KeptLocalRow row) { m_keptLocalRows.append(std::move(row)); }

    // What the bodies use of the work database and of the model's services.
    WorkDbAccess& workDb() { return m_work; }
    QSqlDatabase* getDb() { return &m_db; }
    ScopeJournal& scopeJournal() { return m_work.scopeJournal(); }
    CacheHolder& cacheHolder() { return m_services.cacheHolder; }
    const geos::geom::GeometryFactory* geometryFactory() const { return m_services.geometryFactory; }
    DBase::PhotoSent getPhotoSentNoLock(const QString& code, const QString& tableName)
    {
        return m_services.fileState(code, tableName);
    }
    QString newVarianteJson() const { return m_services.pendingVariant(); }
    bool setSettingNoLock(const QString& name, const QString& value) { return m_services.storeSetting(name, value); }

private:
    WorkDbAccess& m_work;
    QSqlDatabase& m_db; // m_work's connection, under the name the bodies use
    Services m_services;
    QString m_serverRowStamp;              // under the work-database lock
    QVector<KeptLocalRow> m_keptLocalRows; // under the work-database lock
};
