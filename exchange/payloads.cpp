// Upload payloads: the rows of a work table that the server has not acknowledged yet
// (id_master NULL or 0) as positional rows: code, dt_local, source, then the service's
// columns.
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <memory>
#include <vector>

#include <geos/geom/Geometry.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKTWriter.h>

#include "exchangemodel.h"
#include "geometryhelpers.h"
#include "jsonrow.h"
#include "servicetables.h"
#include "sqlitehandle.h"

namespace {

// How a stored value travels.
enum class Up {
    Text, // NULL gives null
    TextOrEmpty, // NULL gives ""
    Int, // NULL gives 0
    IntOrNull, // NULL gives null
    Date, // wire date; NULL gives null, an unreadable text ""
    DateOrEmpty, // as Date, NULL gives ""
    Geometry, // WKT; NULL gives null
};

// One column after the three fixed ones. Its place in Service::columns sets its place in the
// uploaded row, so an entry inserted in the middle shifts the later values for a receiver that
// reads by position. The name goes into the SELECT text unescaped and must be a plain SQL column
// name.
struct UpColumn
{
    const char* name;
    Up enc;
};

struct Service
{
    const char* operation; // qualified name, for the log
    Up dtLocal; // Date or DateOrEmpty
    std::vector<UpColumn> columns;
};

constexpr auto kStoredFormat = "yyyy-MM-dd HH:mm:ss";
const Up t = Up::Text;
const Up ts = Up::TextOrEmpty;
const Up i = Up::Int;
const Up d = Up::Date;
const Up g = Up::Geometry;
const Up dStar = Up::DateOrEmpty;

// The WKT texts the server reads: two dimensions, 16 fixed decimals, no trimming. Set
// explicitly because later GEOS releases changed each default.
class WktEncoder
{
public:
    // The factory is dereferenced here and must not be null. The geometries read are made by it,
    // so it has to outlive the encoder.
    explicit WktEncoder(const geos::geom::GeometryFactory* factory) : m_reader(*factory)
    {
        m_writer.setRoundingPrecision(16);
        m_writer.setTrim(false);
        m_writer.setOutputDimension(2);
    }

    // False when the bytes are not WKB, or hold a vertex that is not a usable coordinate
    // (a row written before NaN was refused).
    bool encode(const QByteArray& wkb, QString& wkt)
    {
        // GEOS reports malformed bytes by throwing; the catch below turns a bad row into a false
        // result, so the exception does not cross collect().
        try {
            const auto geometry =
                m_reader.read(reinterpret_cast<const unsigned char*>(wkb.constData()), size_t(wkb.size()));
            // Bytes that parse can still hold unusable coordinates, hence a second test. On a
            // refusal wkt keeps what the caller had in it.
            if (!vyk::isUsableGeometry(geometry.get()))
                return false;
            wkt = QString::fromStdString(m_writer.write(geometry.get()));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    geos::io::WKBReader m_reader;
    geos::io::WKTWriter m_writer;
};

// Builds the SELECT from the service's column list, turns the rows into JSON arrays and puts them
// under "data". No matching rows gives an empty array and true. After a refused geometry or a
// failed read "data" can hold part of the rows, so callers must go by the result and not by the
// presence of the key. The table name is pasted into the statement and must be a fixed or checked
// name.
bool collect(ExchangeModel& model, const Service& service, const QString& table, QJsonObject& payload)
{
    QStringList names{QStringLiteral("code"), QStringLiteral("dt_local"), QStringLiteral("source")};
    for (const UpColumn& c : service.columns)
        names << QLatin1String(c.name);

    // Held to the end of the function and declared before the query, so the statement is closed
    // and the error text read before another holder of the lock can get in.
    DbLocker locker(model.workDb());
    // Read on the SQLite handle: Qt's per-row cost would otherwise be most of a large
    // payload's time.
    sqlite3* handle = sqliteHandle(*model.getDb());
    if (!handle) {
        qDebug() << service.operation << "Db error:" << "database not open";
        return false;
    }
    // Two-argument arg() fills both places in one pass, so inserted text is not searched for
    // markers again. For sendGrMaster the result starts SELECT code,dt_local,source,titolo,gr_type
    // FROM ntt_gr_master. The array has a name because the query is given a bare pointer into it.
    const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 WHERE id_master is null or id_master = 0")
                               .arg(names.join(QLatin1Char(',')), table)
                               .toUtf8();
    SqliteQuery q(handle, sql.constData());
    bool ok = true;
    WktEncoder wkt(model.geometryFactory());
    // isValid() comes first: a statement that could not be prepared is not executed, and control
    // goes straight to the error report.
    if (q.isValid() && q.exec()) {
        // Bound to the query: addString, addInt and addDate take a column of the current row,
        // addValue takes a ready value. The order of the calls is the order on the wire.
        JsonRowBuilder builder(q);
        const QString storedFormat = QLatin1String(kStoredFormat);
        const auto addDate = [&](int column, Up enc) {
            if (enc == Up::DateOrEmpty && q.value(column).isNull())
                builder.addValue(QString(QLatin1String("")));
            else
                builder.addDate(column, storedFormat);
        };
        // ok is tested before the next step, so a refused geometry ends the reading once its own
        // row is finished.
        while (ok && q.next()) {
            builder.addString(0);
            addDate(1, service.dtLocal);
            builder.addInt(2);
            for (size_t c = 0; c < service.columns.size(); ++c) {
                // Skips the three fixed columns: in sendNodiPt geom has c = 4 and is read from
                // result column 7.
                const int column = int(c) + 3;
                // Every branch must add exactly one value. A branch that added none or two would
                // move the rest of the row by one place.
                switch (service.columns[c].enc) {
                case Up::Text: builder.addString(column); break;
                case Up::TextOrEmpty: {
                    const QVariant v = q.value(column);
                    builder.addValue(v.isNull() ? QString(QLatin1String("")) : v.toString());
                    break;
                }
                case Up::Int: builder.addInt(column); break;
                case Up::IntOrNull:
                    if (q.value(column).isNull())
                        builder.addValue(QJsonValue());
                    else
                        builder.addInt(column);
                    break;
                case Up::Date:
                case Up::DateOrEmpty: addDate(column, service.columns[c].enc); break;
                case Up::Geometry: {
                    const QVariant blob = q.value(column);
                    // No geometry is a legal state and travels as null; the refusal below is for
                    // bytes that are present but cannot be turned into text.
                    if (blob.isNull()) {
                        builder.addValue(QJsonValue());
                        break;
                    }
                    // Stays empty when encoding fails. It is still added below, which keeps the
                    // row's width while the loop winds down.
                    QString text;
                    // A null here would erase the server's geometry: refuse the payload instead.
                    if (!wkt.encode(blob.toByteArray(), text)) {
                        qDebug() << service.operation << "geometry of" << table << q.value(0).toString()
                                 << "is not WKB or not usable";
                        // Ends the row loop and makes collect() return false, so one bad geometry
                        // fails the upload for the good rows of the table as well.
                        ok = false;
                    }
                    builder.addValue(text);
                    break;
                }
                }
            }
            builder.endRow();
        }
        payload.insert(QStringLiteral("data"), builder.rows);
    }
    // q.next() ends the loop at the last row and at a read error alike; this check is what tells
    // them apart. Without a valid statement the message has to come from the handle, which is read
    // while the lock is still held.
    const QString error = q.isValid() ? q.lastError() : QString::fromUtf8(sqlite3_errmsg(handle));
    if (!error.isEmpty()) {
        qDebug() << service.operation << "Db error:" << error;
        ok = false;
    }
    q.finish();
    return ok;
}

// For literal table names. QLatin1String converts to QString and not to const char*, so the call
// reaches the overload above and does not recurse.
bool collect(ExchangeModel& model, const Service& service, const char* table, QJsonObject& payload)
{
    return collect(model, service, QLatin1String(table), payload);
}


} // namespace

// Pattern of the send methods that read a table: a static description, built on the first call and
// reused, and one call of collect(). Here a row has eight values: the fixed three, notes at 3,
// notes_on_map at 4, indirizzo and civico at 5 and 6, geom at 7.
bool ExchangeModel::sendNodiPt(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiPt", dStar,
                           {{"notes", t}, {"notes_on_map", i}, {"indirizzo", t}, {"civico", t}, {"geom", g}}};
    return collect(*this, s, "nodi_pt", payload);
}

// The table name comes from the caller and would go into the SQL text as it is, so
// isServiceTable() is asked first with the two names this service knows. If it says no, && keeps
// collect() from running and payload stays untouched.
bool ExchangeModel::sendZaruruza(QJsonObject& payload, const QString& table)
{
    static const Service s{"ExchangeModel::sendZaruruza", dStar,
                           {{"notes", t}, {"fl_zaruruza", i}, {"fl_da_coll", i}, {"fl_anomalia", i}}};
    return isServiceTable(table, "zaruruza_nodi", "zaruruza_tratte", s.operation) && collect(*this, s, table, payload);
}

// NULL in the fk_ columns travels as 0, so a missing reference and a stored 0 look alike on the
// wire. code_node sends an empty text for NULL, while notes and etichetta send null.
bool ExchangeModel::sendNodiInf(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiInf", dStar,
                           {{"notes", t},          {"code_node", ts},       {"etichetta", t},
                            {"fk_proprietario", i}, {"fk_categoria_nodo", i}, {"fk_tipoposa", i},
                            {"fk_tipochiusino", i}, {"fk_materiale", i},    {"fk_sedeposa", i},
                            {"fk_superficieposa", i}, {"fk_lato", i},       {"profondita_cm", i},
                            {"dist_centro_cm", i},  {"fk_logochiusino", i}, {"fk_diritto", i},
                            {"fk_stato", i},        {"fk_fondo", i},        {"fk_tipo_progettazione", i},
                            {"fk_vendibilita", i},  {"ui_res", i},          {"ui_add", i},
                            {"ui_bus", i},          {"ui_com", i},          {"aperto", i},
                            {"ostruzione", i},      {"fk_edificio_pos", i}, {"fk_posa_nodo", i}}};
    return collect(*this, s, "nodi_inf", payload);
}

// Differs from sendNodiInf in more than its columns: a NULL dt_local goes out as null and not as
// an empty text, and so does a NULL code_node.
bool ExchangeModel::sendNodiInfAb(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiInfAb", d,
                           {{"notes", t},         {"code_node", t},        {"scheda", i},         {"label", t},
                            {"ebw_totale", i},    {"ebw_stato", t},        {"fk_building_type", i}, {"fk_propri", i},
                            {"shp_id", t},        {"ebw_flag_p", i},       {"ebw_serial", t},     {"fk_ebw_produt", i},
                            {"fk_spec_id", i},    {"ebw_matric", t},       {"fk_avanza", i},      {"fk_cantiere", i},
                            {"fk_posa_nodo", i},  {"fk_edificio_pos", i},  {"fk_ripristino", i},  {"ripristino_cm", i},
                            {"ripristino_lun_cm", i}, {"ripristino_acc", i}, {"fl_riempimento", i}, {"fk_man_bh", i},
                            {"fk_vendibilita", i}, {"ui_res", i},          {"ui_add", i},         {"ui_bus", i},
                            {"ui_com", i},        {"aperto", i},           {"ostruzione", i}}};
    return collect(*this, s, "nodi_inf_ab", payload);
}

bool ExchangeModel::sendNodiRete(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiRete", dStar,
                           {{"notes", t}, {"code_node", ts}, {"etichetta", t}, {"fk_proprietario", i},
                            {"fk_funzione", i}, {"scorta", i}, {"fk_stato", i}, {"parent_code", t}, {"fk_fondo", i},
                            {"fk_tipo_progettazione", i}}};
    return collect(*this, s, "nodi_rete", payload);
}

// dt_insta and dt_acc are listed as plain text, so their stored form goes out without the date
// conversion that dt_local gets. With 44 columns after the fixed three, the last one, fk_man_bh,
// stands at position 46.
bool ExchangeModel::sendNodiReteAb(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiReteAb", d,
                           {{"notes", t},        {"code_node", t},     {"peso", t},           {"barcode_nu", t},
                            {"idmarvesta", t},   {"installer", t},     {"gid", t},            {"dt_insta", t},
                            {"serial_num", t},   {"account_co", t},    {"descriptio", t},     {"dt_acc", t},
                            {"acceptan_1", t},   {"numero", i},        {"numero_por", i},     {"altezza", i},
                            {"profondita", i},   {"larghezza", i},     {"fk_tipo_apparato", i}, {"fk_bay", i},
                            {"fk_tipo_posa", i}, {"pta_enel", i},      {"ebw_log_na", t},     {"ebw_utenti", t},
                            {"ebw_strutt", t},   {"installed", t},     {"shp_id", t},         {"scheda", i},
                            {"fk_splice_method", i}, {"fk_splice_type", i}, {"fk_spec_id_splice", i}, {"ftth_1", i},
                            {"ftth_2", i},       {"ftth_3", i},        {"ftth_4", i},         {"cabine_1", i},
                            {"cabine_2", i},     {"cabine_3", i},      {"cabine_4", i},       {"man_1", i},
                            {"man_2", i},        {"man_3", i},         {"man_4", i},          {"fk_man_bh", i}}};
    return collect(*this, s, "nodi_rete_ab", payload);
}

bool ExchangeModel::sendNodiItems(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiItems", d,
                           {{"notes", t}, {"code_node", t}, {"fk_nodo_item", i}, {"num_items", i}}};
    return collect(*this, s, "nodi_items", payload);
}

// lunghezza_cm is the one column in these tables sent with IntOrNull: an unknown length arrives as
// null, a stored 0 as 0. With plain Int both would arrive as 0.
bool ExchangeModel::sendTratteLn(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteLn", dStar,
                           {{"notes", t}, {"notes_on_map", i}, {"lunghezza_cm", Up::IntOrNull}, {"geom", g}}};
    return collect(*this, s, "tratte_ln", payload);
}

// data_messa_esercizio is a date among numbers, at position 17. Its NULL gives null, although a
// NULL dt_local in the same row gives an empty text.
bool ExchangeModel::sendTratteInf(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteInf", dStar,
                           {{"notes", t},           {"code_tratta", ts},     {"fk_proprietario", i},
                            {"fk_diritto", i},      {"fk_categoria_inf", i}, {"fk_tipologia", i},
                            {"fk_segnalazione", i}, {"fk_lato", i},          {"fk_sedeposa", i},
                            {"fk_superficieposa", i}, {"profondita_cm", i},  {"dist_centro_cm", i},
                            {"fk_stato", i},        {"fk_materiale", i},     {"data_messa_esercizio", d},
                            {"fk_fondo", i},        {"num_tratti", i},       {"lun_tratto_cm", i},
                            {"ripristino_cm", i},   {"fk_tipo_progettazione", i}, {"sondata", i},
                            {"utilizzabile", i},    {"rl_num_cavi", i},      {"rl_num_tubi", i},
                            {"is_delivery", i}}};
    return collect(*this, s, "tratte_inf", payload);
}

bool ExchangeModel::sendTratteInfAb(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteInfAb", d,
                           {{"notes", t},          {"code_tratta", t},    {"scheda", i},         {"lun_tratto_cm", i},
                            {"fk_ripristino", i},  {"fk_propri", i},      {"fk_core_mater", i},  {"fk_surface_mater", i},
                            {"fk_ebw_tipo_p", i},  {"core_mat_1", i},     {"larghezza", i},      {"shp_id", t},
                            {"fk_guy_type", i},    {"ripristino_cm", i},  {"fk_avanza", i},      {"fk_cantiere", i},
                            {"ripristino_lun_cm", i}, {"ripristino_acc", i}, {"ebw_flag_o", i},  {"flag_mt", i},
                            {"fk_man_bh", i},      {"sondata", i},        {"utilizzabile", i},   {"rl_num_cavi", i},
                            {"rl_num_tubi", i},    {"is_delivery", i}}};
    return collect(*this, s, "tratte_inf_ab", payload);
}

// NULL in code_tratta_inf or code_tubo becomes an empty text, but NULL in code_sotto_tubo stays
// null, so a row without that code can be told from one with an empty code.
bool ExchangeModel::sendTubiInTratte(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTubiInTratte", dStar,
                           {{"notes", t}, {"code_tratta_inf", ts}, {"code_tubo", ts}, {"code_sotto_tubo", t},
                            {"fk_tipo_progettazione", i}}};
    return collect(*this, s, "tubi_in_tratte", payload);
}

bool ExchangeModel::sendTratteTubi(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteTubi", dStar,
                           {{"notes", t}, {"fk_fondo", i}, {"fk_proprietario", i}, {"fk_diritto", i}, {"id_tubo", i},
                            {"fk_stato", i}, {"fk_materiale", i}, {"fk_tipo_progettazione", i}, {"occupation", i}}};
    return collect(*this, s, "tratte_tubi", payload);
}

bool ExchangeModel::sendTratteTubiAb(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteTubiAb", d,
                           {{"notes", t}, {"code_tratta", t}, {"fk_spec_tubo", i}, {"num_tubi", i}, {"len_cm", i},
                            {"fk_man_bh", i}, {"occupation", i}}};
    return collect(*this, s, "tratte_tubi_ab", payload);
}

// Both codes replace NULL by an empty text, so positions 4 and 5 hold strings in every row.
bool ExchangeModel::sendTratteCavo(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteCavo", dStar,
                           {{"notes", t}, {"code_tubo", ts}, {"code_collcavo", ts}, {"fk_stato", i},
                            {"fk_tipo_progettazione", i}}};
    return collect(*this, s, "tratte_cavo", payload);
}

bool ExchangeModel::sendTratteSheath(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTratteSheath", d,
                           {{"notes", t}, {"code_tratta", t}, {"code_sheath", t}, {"fk_sheath_posato", i}}};
    return collect(*this, s, "tratte_sheath", payload);
}

bool ExchangeModel::sendNodiSheath(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendNodiSheath", d,
                           {{"notes", t}, {"code_node", t}, {"code_rete", t}, {"code_sheath", t}, {"scorta_cm", i},
                            {"salita_cm", i}, {"fk_scorta_tipo", i}, {"fk_scorta_posa", i}}};
    return collect(*this, s, "nodi_sheath", payload);
}

bool ExchangeModel::sendCollCavo(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendCollCavo", dStar,
                           {{"notes", t}, {"fk_fondo", i}, {"fk_proprietario", i}, {"id_cavo", i}, {"priorita", i},
                            {"node_start", t}, {"node_end", t}}};
    return collect(*this, s, "collcavo", payload);
}

// geom is not the last column here: it takes position 8, with posato and fk_man_bh after it.
bool ExchangeModel::sendSheath(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendSheath", dStar,
                           {{"notes", t}, {"fk_sheath_id", i}, {"shp_id", t}, {"label", t}, {"lun_cavo", i},
                            {"geom", g}, {"posato", i}, {"fk_man_bh", i}}};
    return collect(*this, s, "sheath", payload);
}

// Three geometries per row, at positions 5, 6 and 7. Each may be NULL by itself and then travels
// as null; one that cannot be encoded is enough to fail the call.
bool ExchangeModel::sendTerminazione(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTerminazione", dStar,
                           {{"notes", t}, {"code_rete", ts}, {"geom", g}, {"geom_civico", g}, {"geom_acc", g},
                            {"code_building", ts}, {"distanza_acc_cm", i}, {"num_ui", i}, {"idcivico", t},
                            {"fk_tipo_progettazione", i}}};
    return collect(*this, s, "terminazione", payload);
}

bool ExchangeModel::sendRoeCivici(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendRoeCivici", dStar,
                           {{"notes", t}, {"etichetta_node", ts}, {"topo", t}, {"strada", t}, {"civico", t},
                            {"num_ui_res", i}, {"num_ui_bus", i}, {"esponente", t}}};
    return collect(*this, s, "roe_civici", payload);
}

bool ExchangeModel::sendTerminazioneDrop(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTerminazioneDrop", dStar,
                           {{"notes", t}, {"code_building", t}, {"nome", t}, {"fk_sheath_id", i}, {"fk_impianto", i}}};
    return collect(*this, s, "terminazione_drop", payload);
}

bool ExchangeModel::sendTerminazioneNodi(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendTerminazioneNodi", dStar,
                           {{"notes", t}, {"code_drop", t}, {"code_node", t}, {"code_sheath", t}, {"code_rete", t},
                            {"fk_term_tipo_nodo", i}, {"orderid", i}}};
    return collect(*this, s, "terminazione_nodi", payload);
}

// Has no notes column: titolo follows source directly, at position 3.
bool ExchangeModel::sendGrMaster(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendGrMaster", dStar, {{"titolo", t}, {"gr_type", i}}};
    return collect(*this, s, "ntt_gr_master", payload);
}

bool ExchangeModel::sendGrTratteNodi(QJsonObject& payload, const QString& table)
{
    static const Service s{"ExchangeModel::sendGrTratteNodi", dStar, {{"code_gr_master", t}, {"code_ntt", t}}};
    return isServiceTable(table, "ntt_gr_tratte", "ntt_gr_nodi", s.operation) && collect(*this, s, table, payload);
}

// Sends the record of a document and not its content: client_path and f_ext go as text,
// bin_uploaded as a number. dt_doc and dt_scad pass through the date conversion, NULL giving null.
bool ExchangeModel::sendDocStorage(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendDocStorage", d,
                           {{"descr", t}, {"dt_doc", d}, {"dt_scad", d}, {"fk_doc_ente", i}, {"bin_uploaded", i},
                            {"client_path", t}, {"f_ext", t}}};
    return collect(*this, s, "doc_storage", payload);
}

bool ExchangeModel::sendGrPermesso(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendGrPermesso", d,
                           {{"code_gr_master", t}, {"notes", t}, {"tipo_permesso", t}, {"fk_doc_ente", i},
                            {"fl_nulla_osta", i}, {"fl_vincolo", i}, {"fl_sil_ass", i}, {"dt_richiesta", d},
                            {"dt_ricevuta", d}, {"fl_necessari", i}, {"fl_ottenuto", i}}};
    return collect(*this, s, "ntt_gr_permesso", payload);
}

bool ExchangeModel::sendGrDoc(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendGrDoc", d,
                           {{"code_gr_permesso", t}, {"code_doc_storage", t}, {"orderid", i}}};
    return collect(*this, s, "ntt_gr_doc", payload);
}

bool ExchangeModel::sendAnagrafica(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendAnagrafica", d,
                           {{"denom", t}, {"email", t}, {"telefono", t}, {"indirizzo", t}, {"notes", t}}};
    return collect(*this, s, "anagrafica", payload);
}

// notes stands last here, at position 5, where many of the other tables start with it, so a column
// list copied from a neighbour would put values in the wrong places.
bool ExchangeModel::sendAnagraficaNodi(QJsonObject& payload)
{
    static const Service s{"ExchangeModel::sendAnagraficaNodi", d,
                           {{"code_anagrafica", t}, {"code_ntt", t}, {"notes", t}}};
    return collect(*this, s, "anagrafica_nodi", payload);
}

// Reads no table: the single row is built from newVarianteJson() in the same layout of code, date,
// source and own columns. "data" is inserted on failure too, as an empty array, so the result has
// to be checked.
bool ExchangeModel::sendVarianti(QJsonObject& payload)
{
    const char* who = "ExchangeModel::sendVarianti";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(newVarianteJson().toUtf8(), &error);
    QJsonArray data;
    bool ok = false;
    if (error.error != QJsonParseError::NoError) {
        qDebug() << QStringLiteral("ERROR JSON parsing on %1: %2").arg(QLatin1String(who), error.errorString());
    } else if (!doc.object().contains(QStringLiteral("notes"))) {
        qDebug() << QStringLiteral("ERROR JSON on %1: missing: notes").arg(QLatin1String(who));
    } else {
        const QJsonValue notes = doc.object().value(QStringLiteral("notes"));
        // The inner braces make one row as a nested array. {"notes":"x"} gives null for code, the
        // current local time as 14 digits, source 1, then "x" and 0. A notes value that is not a
        // string, such as null or 5, is accepted as an empty text.
        data.append(QJsonArray{QJsonValue(), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")),
                               1, notes.isString() ? notes.toString() : QString(QLatin1String("")), 0});
        ok = true;
    }
    payload.insert(QStringLiteral("data"), data);
    return ok;
}
