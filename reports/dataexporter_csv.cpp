// CSV files of the network export of base-format projects.
#include "dataexporter.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "dbase.h"
#include "vykproj.h"
#include "stagedfile.h"

namespace {

// A threshold, not a cap: writeLine in writeCsv hands over the block once it has reached 65536
// bytes, so a block can be longer by part of its last line.
constexpr int kCsvBlock = 1 << 16; // bytes gathered before a write

} // namespace

// Describes one CSV file as data, so that writeCsv and offerCsvCodes serve every file with the
// same loops. The sql runs twice: first codes offers each kept row's codes to the id map, then
// line turns the same rows into text. The functions read columns by position, so a change to the
// select list must be carried into codes, keep and line together.
struct DataExporter::CsvSpec
{
    // Prefix of the log messages on a database error.
    const char* caller;
    // Suffix appended directly to the run's base path.
    const char* file;
    // Raw UTF-8 without a line end; its columns must match, in number and order, the list that
    // line returns.
    const char* header;
    // With empty sql both passes return before they touch codes or line, which is why those may be
    // null in such a spec.
    QString sql; // empty: a header-only file
    // First pass: the codes a row will turn into ids, as (bucket, code) pairs.
    std::function<void(const QSqlQuery&, std::vector<std::pair<int, QString>>&)> codes;
    // Codes of a whole table that the file refers to, offered after its rows.
    QString extraCodesSql;
    // Asked in both passes, so a row left out of the file offers no codes either.
    std::function<bool(const QSqlQuery&)> keep; // null: every row
    // Fields are joined with ";" as they are, so free text has to go through csvValue here.
    std::function<QStringList(const QSqlQuery&)> line;
};

// Examples: a;b becomes "a;b", and 5" becomes "5""". With quoted set, an empty value becomes a
// pair of quotes instead of an empty field.
QString DataExporter::csvValue(const QString& value, bool quoted)
{
    if (!quoted && !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"'))
        && !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')))
        return value;
    QString escaped = value;
    // Done before the outer quotes are added, as those must stay single.
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// 1250 gives 12.5 and 1200 gives 12. Six digits limit long values: 1234567 gives 12345.7, and
// 100000000 gives 1e+06.
QString DataExporter::metres(qint64 cm)
{
    return QString::asprintf("%g", double(cm) / 100.0);
}

// 1250 gives 12.50 and 5 gives 0.05; the two decimals stay even when they are zero.
QString DataExporter::metres2(qint64 cm)
{
    return QString::number(double(cm) / 100.0, 'f', 2);
}

// Must run before the CSV writers: tipoProgettazione() returns an empty string for a key it does
// not find, so with an unfilled map the last column of the files would be blank without any error.
bool DataExporter::loadTipiProgettazione()
{
    m_tipiProgettazione.clear();
    // The query takes only keys above 0, so 0 gets its empty description here.
    m_tipiProgettazione.insert(0, QString());
    DbLocker locker(&m_base);
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select pkid,descr from IDTIPO_PROGETTAZIONE where pkid > 0"))) {
        qDebug() << "DataExporter::loadTipiProgettazione" << "Db error:" << q.lastError().text();
        return false;
    }
    while (q.next())
        m_tipiProgettazione.insert(q.value(0).toInt(), q.value(1).toString());
    return true;
}

// Decides whether a route code belongs in a read-only run. With num_tratti 2 for route R1,
// R1_SUB_2 is kept and R1_SUB_3 is dropped; codes without "_SUB_" pass. It may query the database
// but takes no lock, so the caller must hold it, as writeCsv and reserveNumericIds do.
bool DataExporter::subRouteValid(const QString& codeTratta)
{
    if (!m_lengthsFromInf)
        return true;
    // The last occurrence counts, so a route code may contain the marker itself: A_SUB_1_SUB_2 is
    // number 2 of route A_SUB_1.
    const int sub = codeTratta.lastIndexOf(QLatin1String("_SUB_"));
    if (sub < 0)
        return true;
    bool numeric = false;
    // 5 is the length of "_SUB_": in R1_SUB_3 the marker is at 2 and the number starts at 7. A
    // tail that is not a plain integer leaves numeric false, and the row is then kept.
    const int number = codeTratta.midRef(sub + 5).toInt(&numeric);
    const QString route = codeTratta.left(sub);
    // Each route's count is looked up once and then served from the cache, since many sub-route
    // rows share a route.
    auto count = m_subRouteCounts.constFind(route);
    if (count == m_subRouteCounts.constEnd()) {
        // A query of its own, because the caller is still stepping through its rows with another
        // one.
        QSqlQuery q(*m_base.getDb());
        q.prepare(QStringLiteral("select num_tratti from tratte_inf where code_tratta=:1 and source!=3"));
        q.bindValue(0, route);
        // -1 stands for "no count known" and lets every sub-route of the route pass. It is cached
        // like a real count.
        const int n = (q.exec() && q.next()) ? q.value(0).toInt() : -1;
        count = m_subRouteCounts.insert(route, n);
    }
    // A sub-route above its route's count is one a recount would delete.
    return !numeric || count.value() < 0 || number <= count.value();
}

namespace {

// For columns where 0 is not written: 0, null and text that is no number all become 1, while 7
// stays 7.
QString zeroIsOne(const QVariant& v)
{
    const qint64 n = v.toLongLong();
    return QString::number(n == 0 ? 1 : n);
}

// Null becomes 0, so a numeric column is never blank.
QString num(const QVariant& v)
{
    return QString::number(v.toLongLong());
}

} // namespace

// Builds all specs afresh on each call. The position in the vector is the index used by the
// exporter methods at the end, so a spec inserted in the middle shifts every later one. The
// lambdas hold this and must not outlive the exporter.
std::vector<DataExporter::CsvSpec> DataExporter::csvSpecs()
{
    using Codes = std::vector<std::pair<int, QString>>;
    const int other = ExportIdMap::Others;
    // Second-pass lookup: false asks for the id to write, where offerCsvCodes passes true to offer
    // the code only.
    auto id = [this](int kind, const QVariant& code) { return m_ids.getId(kind, code.toString(), false); };
    auto tipo = [this](const QVariant& v) { return tipoProgettazione(v.toInt()); };
    std::vector<CsvSpec> specs;

    // A row's own code goes to the Others bucket and its node code to Nodes, so the two are
    // numbered by kind. The 18 selected columns make 19 fields because CA is always empty.
    specs.push_back({"DataExporter::exportNodiInf", "_nodi_inf.csv",
                     "ID;CA;idfeature;Etichetta;idproprietario;iddiritto;idcategoria_nodo;idposa;idlato;idsede;"
                     "idsuperficie;profondita;distanza_centro_st;idlogo;idstato;idtipochiusino;idmateriale;idfondo;"
                     "idtipoprogettazione",
                     QStringLiteral(R"(select code,code_node,etichetta,fk_proprietario,fk_diritto,fk_categoria_nodo,
                        fk_tipoposa,fk_lato,fk_sedeposa,fk_superficieposa,profondita_cm,dist_centro_cm,
                        fk_logochiusino,fk_stato,fk_tipochiusino,fk_materiale,fk_fondo,fk_tipo_progettazione
                        from nodi_inf where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         // Assigns rather than appends: offerCsvCodes passes the same vector for
                         // each row, and leftovers would be offered again.
                         c = {{other, q.value(0).toString()}, {ExportIdMap::Nodes, q.value(1).toString()}};
                     },
                     QString(), nullptr,
                     [=](const QSqlQuery& q) {
                         return QStringList{id(other, q.value(0)), QString(), id(ExportIdMap::Nodes, q.value(1)),
                                            csvValue(q.value(2).toString(), true), zeroIsOne(q.value(3)),
                                            num(q.value(4)), num(q.value(5)), num(q.value(6)), num(q.value(7)),
                                            num(q.value(8)), num(q.value(9)), metres(q.value(10).toLongLong()),
                                            metres(q.value(11).toLongLong()), num(q.value(12)),
                                            zeroIsOne(q.value(13)), num(q.value(14)), num(q.value(15)),
                                            num(q.value(16)), csvValue(tipo(q.value(17)), false)};
                     }});

    // Unlike the node code, parent_code is written as quoted text and not turned into an id, so it
    // is not among the offered codes.
    specs.push_back({"DataExporter::exportNodiRete", "_nodi_rete.csv",
                     "ID;CA;idfeature;Etichetta;idproprietario;idfunzione;scorta;idstato;idparent;idfondo;"
                     "idtipoprogettazione",
                     QStringLiteral(R"(select code,code_node,etichetta,fk_proprietario,fk_funzione,scorta,fk_stato,
                        parent_code,fk_fondo,fk_tipo_progettazione from nodi_rete where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         c = {{other, q.value(0).toString()}, {ExportIdMap::Nodes, q.value(1).toString()}};
                     },
                     QString(), nullptr,
                     [=](const QSqlQuery& q) {
                         return QStringList{id(other, q.value(0)), QString(), id(ExportIdMap::Nodes, q.value(1)),
                                            csvValue(q.value(2).toString(), true), num(q.value(3)),
                                            num(q.value(4)), metres2(q.value(5).toLongLong()),
                                            zeroIsOne(q.value(6)), csvValue(q.value(7).toString(), true),
                                            num(q.value(8)), csvValue(tipo(q.value(9)), false)};
                     }});

    // The one file with a row filter; route codes get their ids from the Routes bucket.
    specs.push_back({"DataExporter::exportTratteInf", "_tratte_inf.csv",
                     "ID;CA;idfeature;idproprietario;iddiritto;idcategoria;idtipologia;idsegnalazione;idlato;idsede;"
                     "idsuperficie;profondita;distanza_centro_st;idstato;idmateriale;data_messa_esercizio;idfondo;"
                     "idtipoprogettazione",
                     QStringLiteral(R"(select code,code_tratta,fk_proprietario,fk_diritto,fk_categoria_inf,
                        fk_tipologia,fk_segnalazione,fk_lato,fk_sedeposa,fk_superficieposa,profondita_cm,
                        dist_centro_cm,fk_stato,fk_materiale,data_messa_esercizio,fk_fondo,fk_tipo_progettazione
                        from tratte_inf where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         c = {{other, q.value(0).toString()}, {ExportIdMap::Routes, q.value(1).toString()}};
                     },
                     QString(),
                     [this](const QSqlQuery& q) {
                         // Codes ending in "_ADDU" are dropped in every run, sub-routes beyond the
                         // route's count only when lengths come from the infrastructure rows.
                         const QString codeTratta = q.value(1).toString();
                         return !codeTratta.endsWith(QLatin1String("_ADDU")) && subRouteValid(codeTratta);
                     },
                     [=](const QSqlQuery& q) {
                         // fk_tipologia is written only for category 1: category 2 with tipologia
                         // 5 gives 0.
                         const int category = q.value(4).toInt();
                         QString date;
                         // A null date leaves the field blank, while a stored text that does not
                         // match the full date and time pattern gives a pair of quotes. A valid
                         // one becomes day, month and year without separators, in quotes.
                         if (!q.isNull(14)) {
                             const QDateTime stored = QDateTime::fromString(q.value(14).toString(),
                                                                            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                             date = csvValue(stored.isValid() ? stored.toString(QStringLiteral("ddMMyyyy"))
                                                              : QString(),
                                             true);
                         }
                         return QStringList{id(other, q.value(0)), QString(), id(ExportIdMap::Routes, q.value(1)),
                                            zeroIsOne(q.value(2)), num(q.value(3)), num(q.value(4)),
                                            category == 1 ? num(q.value(5)) : QStringLiteral("0"), num(q.value(6)),
                                            num(q.value(7)), num(q.value(8)), num(q.value(9)),
                                            metres(q.value(10).toLongLong()), metres(q.value(11).toLongLong()),
                                            zeroIsOne(q.value(12)), num(q.value(13)), date, num(q.value(15)),
                                            csvValue(tipo(q.value(16)), false)};
                     }});

    // Besides the codes in its own rows, this file offers all tube codes of tratte_tubi, so their
    // numbers are considered before the first id is given out here.
    specs.push_back({"DataExporter::exportTubiInTratte", "_tubi_in_tratte.csv",
                     "ID;idtubo;idinfrastruttura;idsottotubo;idtipoprogettazione",
                     QStringLiteral(R"(select code,code_tratta_inf,code_tubo,code_sotto_tubo,fk_tipo_progettazione
                        from tubi_in_tratte where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         c = {{other, q.value(0).toString()}, {other, q.value(1).toString()},
                              {other, q.value(2).toString()}};
                     },
                     QStringLiteral("select code from tratte_tubi where source!=3"), nullptr,
                     [=](const QSqlQuery& q) {
                         // The header wants the tube before the infrastructure, the reverse of the
                         // select, hence column 2 before 1. The sub-tube is written as its code,
                         // not as an id, with 0 for null.
                         return QStringList{id(other, q.value(0)), id(other, q.value(2)), id(other, q.value(1)),
                                            q.isNull(3) ? QStringLiteral("0") : csvValue(q.value(3).toString(), false),
                                            csvValue(tipo(q.value(4)), false)};
                     }});

    // Tube codes share the Others bucket with the references in the tubi_in_tratte and tratte_cavo
    // files, so equal codes carry the same id in all three.
    specs.push_back({"DataExporter::exportTratteTubi", "_tratte_tubi.csv",
                     "ID;CA;idfondo;idproprietario;iddiritto;idtubo;idstato;idmateriale;idtipoprogettazione",
                     QStringLiteral(R"(select code,fk_fondo,fk_proprietario,fk_diritto,id_tubo,fk_stato,fk_materiale,
                        fk_tipo_progettazione from tratte_tubi where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) { c = {{other, q.value(0).toString()}}; }, QString(),
                     nullptr,
                     [=](const QSqlQuery& q) {
                         return QStringList{id(other, q.value(0)), QString(), num(q.value(1)), num(q.value(2)),
                                            num(q.value(3)), num(q.value(4)), zeroIsOne(q.value(5)),
                                            num(q.value(6)), csvValue(tipo(q.value(7)), false)};
                     }});

    // Offers the whole of collcavo as well, since idcollegamentocavo refers to it and that table's
    // own file is written later.
    specs.push_back({"DataExporter::exportTratteCavo", "_tratte_cabv.csv",
                     "ID;CA;idtubazione;idcollegamentocavo;idscortaA;idgiuntoA;idscortaB;idgiuntoB;idstato;"
                     "idtipoprogettazione",
                     QStringLiteral(R"(select code,code_tubo,code_collcavo,fk_stato,fk_tipo_progettazione
                        from tratte_cavo where source!=3)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         c = {{other, q.value(0).toString()}, {other, q.value(1).toString()},
                              {other, q.value(2).toString()}};
                     },
                     QStringLiteral("select code from collcavo where source!=3"), nullptr,
                     [=](const QSqlQuery& q) {
                         // The slack and joint columns of both ends have no source in the query
                         // and are always 0.
                         const QString zero = QStringLiteral("0");
                         return QStringList{id(other, q.value(0)), QString(), id(other, q.value(1)),
                                            id(other, q.value(2)), zero, zero, zero, zero, zeroIsOne(q.value(3)),
                                            csvValue(tipo(q.value(4)), false)};
                     }});

    specs.push_back({"DataExporter::exportCollCavo", "_collegamento_cavo.csv", "ID;idproprietario;idcavo;idfondo",
                     QStringLiteral("select code,fk_proprietario,id_cavo,fk_fondo from collcavo where source!=3"),
                     [other](const QSqlQuery& q, Codes& c) { c = {{other, q.value(0).toString()}}; }, QString(),
                     nullptr,
                     [=](const QSqlQuery& q) {
                         return QStringList{id(other, q.value(0)), num(q.value(1)), num(q.value(2)), num(q.value(3))};
                     }});

    // Header-only file: with empty sql, writeCsv never reaches the null functions.
    specs.push_back({"DataExporter::exportCollFo", "_collegamento_fo.csv", "ID;PuntoA;idnodoA;PuntoZ;idnodoZ",
                     QString(), nullptr, QString(), nullptr, nullptr});

    // Looked up once per build, not per point. The position lambda keeps these addresses, so the
    // entries must stay in place as long as the specs are used.
    const vyk::ProjEntry* from = &m_proj.getProjection(3857);
    const vyk::ProjEntry* to = &m_proj.getProjection(4326);
    // Turns a stored WKB point into "latitude,longitude" with 8 decimals. The comma does not clash
    // with the ";" separator, so the field needs no quotes.
    auto position = [this, from, to](const QVariant& wkb) {
        vyk::GPoint p;
        double lonLat[2] = {0, 0};
        // A value that does not parse skips the projection and keeps the initial zeros. A failed
        // projection is set back to zeros, so no half-converted pair is written.
        if (vyk::wkbToPoint(p, wkb.toByteArray()) && !m_proj.projectPoint(*from, *to, p.x, p.y, lonLat))
            lonLat[0] = lonLat[1] = 0;
        // Index 1 comes first because the projected pair is in longitude, latitude order.
        return QStringLiteral("%1,%2").arg(lonLat[1], 0, 'f', 8).arg(lonLat[0], 0, 'f', 8);
    };
    // The inner joins supply the network node's code and the point's geometry; a termination
    // without a match in either table gets no line. The escaped bytes in the header are the UTF-8
    // form of an accented a.
    specs.push_back({"DataExporter::exportTerminazioneCivico", "_terminazione_civico.csv",
                     "ID;idgiunto;idbuilding;coord_Terminazione;coord_Civico;coord_acc_prop_privata;"
                     "distanza_terminazione_acc;unit\xC3\xA0_immobiliari;idcivico;idtipoprogettazione",
                     QStringLiteral(R"(select a.code,b.code,a.code_building,c.geom,a.geom_civico,a.geom_acc,
                        a.distanza_acc_cm,a.num_ui,a.idcivico,a.fk_tipo_progettazione
                        from terminazione a, nodi_rete b, nodi_pt c
                        where a.source!=3 and b.source!=3 and c.source!=3 and a.code_rete=b.code
                        and b.code_node=c.code)"),
                     [other](const QSqlQuery& q, Codes& c) {
                         c = {{other, q.value(0).toString()}, {other, q.value(1).toString()}};
                     },
                     QString(), nullptr,
                     [=](const QSqlQuery& q) {
                         return QStringList{id(other, q.value(0)), id(other, q.value(1)),
                                            csvValue(q.value(2).toString(), false), position(q.value(3)),
                                            position(q.value(4)), position(q.value(5)),
                                            metres2(q.value(6).toLongLong()), num(q.value(7)),
                                            csvValue(q.value(8).toString(), false),
                                            csvValue(tipo(q.value(9)), false)};
                     }});

    specs.push_back({"DataExporter::exportTratteFo", "_tratte_fo.csv",
                     "ID;idcollegamentocavo;idcollegamentofo;nfibraDA;nfibraA;idfondo", QString(), nullptr, QString(),
                     nullptr, nullptr});
    return specs;
}

// First pass over a file's rows: offers their codes without writing anything. Takes no lock
// itself, so the caller must hold it. Codes offered before a database error stay in the id map.
bool DataExporter::offerCsvCodes(const CsvSpec& spec)
{
    if (spec.sql.isEmpty())
        return true;
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (!q.exec(spec.sql)) {
        qDebug() << spec.caller << "Db error:" << q.lastError().text();
        return false;
    }
    std::vector<std::pair<int, QString>> codes;
    while (q.next()) {
        // The same test as in writeCsv, so both passes see the same rows.
        if (spec.keep && !spec.keep(q))
            continue;
        spec.codes(q, codes);
        for (const auto& [kind, code] : codes)
            m_ids.getId(kind, code, true);
    }
    // next() returns false at the end of the rows and on an error alike; only this check tells a
    // broken read from a complete one.
    if (q.lastError().isValid()) {
        qDebug() << spec.caller << "Db error:" << q.lastError().text();
        return false;
    }
    if (spec.extraCodesSql.isEmpty())
        return true;
    QSqlQuery extra(*m_base.getDb());
    extra.setForwardOnly(true);
    if (!extra.exec(spec.extraCodesSql)) {
        qDebug() << spec.caller << "Db error:" << extra.lastError().text();
        return false;
    }
    while (extra.next())
        m_ids.getId(ExportIdMap::Others, extra.value(0).toString(), true);
    return !extra.lastError().isValid();
}

// Runs both passes for one spec. Every return before finish() leaves the staged file uncommitted.
// A write or commit failure gives the same result code as a failed open.
QString DataExporter::writeCsv(const CsvSpec& spec, const QString& basePath)
{
    // Written under a temporary name: a failed write or query leaves no file of this name.
    StagedFile file(basePath + QLatin1String(spec.file));
    if (!file.open())
        return kOpenFailed;
    QByteArray pending;
    bool started = false;
    // Lines gather into blocks; false once a block did not fit.
    auto writeLine = [&](const QString& text) {
        // The byte order mark and header go out with the first line, once. If no row is kept,
        // writeLine is never called and finish() has nothing pending.
        if (!started) {
            pending += "\xEF\xBB\xBF" + QByteArray(spec.header) + "\r\n";
            started = true;
        }
        // Null, as opposed to empty, means "header only"; a joined row has separators and is never
        // null.
        if (!text.isNull())
            pending += text.toUtf8() + "\r\n";
        if (pending.size() < kCsvBlock)
            return true;
        const bool written = file.write(pending);
        pending.clear();
        return written;
    };
    // Writes the remainder below the block size, which would otherwise be lost, and commits only
    // if that write succeeded.
    auto finish = [&] { return file.write(pending) && file.commit() ? QString() : kOpenFailed; };

    // Held over both passes, because offerCsvCodes and subRouteValid query under the caller's
    // lock.
    DbLocker locker(&m_base);
    QSqlQuery q(*m_base.getDb());
    q.setForwardOnly(true);
    if (spec.sql.isEmpty()) {
        // The count is not used. The query makes a header-only file report a database error like
        // the others instead of being written regardless.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM net_reference")) || !q.next()) {
            qDebug() << spec.caller << "Db error:" << q.lastError().text();
            return kDb;
        }
        // The result can be ignored: a header is far below the block size, so nothing is written
        // to the file before finish().
        writeLine(QString());
        return finish();
    }
    // Has to be complete before the first line asks for an id; otherwise a code in an early row
    // could take the number that a digit code further down should keep.
    if (!offerCsvCodes(spec))
        return kDb;
    if (!q.exec(spec.sql)) {
        qDebug() << spec.caller << "Db error:" << q.lastError().text();
        return kDb;
    }
    while (q.next()) {
        if (spec.keep && !spec.keep(q))
            continue;
        if (!writeLine(spec.line(q).join(QLatin1Char(';'))))
            return kOpenFailed;
    }
    // Without this check, a read that broke off halfway would be committed as a complete file.
    if (q.lastError().isValid()) {
        qDebug() << spec.caller << "Db error:" << q.lastError().text();
        return kDb;
    }
    return finish();
}

// Call it before any writer gives out ids, and after setLengthsFromInfrastructure, since the row
// filter depends on that flag. One lock covers all the queries, and the first failure ends the
// pass.
bool DataExporter::reserveNumericIds()
{
    DbLocker locker(&m_base);
    if (!offerNodeCodes() || !offerRouteCodes())
        return false;
    // The header-only specs return true at once, so they need no special case here.
    for (const CsvSpec& spec : csvSpecs()) {
        if (!offerCsvCodes(spec))
            return false;
    }
    return true;
}

// One method per file, in the order of csvSpecs().
#define KV_CSV_EXPORTER(method, index) \
    QString DataExporter::method(const QString& basePath) { return writeCsv(csvSpecs().at(index), basePath); }

// Each index must equal the spec's position in csvSpecs(): 2 is the third spec pushed, the
// _tratte_inf.csv one. A wrong index within 0 to 9 would write another file's contents under that
// file's name, and one beyond 9 makes at() throw.
KV_CSV_EXPORTER(exportNodiInf, 0)
KV_CSV_EXPORTER(exportNodiRete, 1)
KV_CSV_EXPORTER(exportTratteInf, 2)
KV_CSV_EXPORTER(exportTubiInTratte, 3)
KV_CSV_EXPORTER(exportTratteTubi, 4)
KV_CSV_EXPORTER(exportTratteCavo, 5)
KV_CSV_EXPORTER(exportCollCavo, 6)
KV_CSV_EXPORTER(exportCollFo, 7)
KV_CSV_EXPORTER(exportTerminazioneCivico, 8)
KV_CSV_EXPORTER(exportTratteFo, 9)
