// Generated contents of the double's decode tables and price lots, in the shapes the client
// reads: named regions and provinces, project and variant statuses, and descriptions with
// accented letters everywhere else.
#include "projectstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace kvtest {

namespace {

std::string compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string compact(const QJsonArray& a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

struct Region
{
    int id;
    const char* name;
};

const Region kRegions[] = {
    {1, "Piemonte"},  {2, "Valle d'Aosta/Vallée d'Aoste"}, {3, "Lombardia"},
    {4, "Trentino-Alto Adige/Südtirol"}, {5, "Veneto"}, {6, "Friuli-Venezia Giulia"},
    {7, "Liguria"},   {8, "Emilia-Romagna"}, {9, "Toscana"}, {10, "Umbria"},
    {11, "Marche"},   {12, "Lazio"}, {13, "Abruzzo"}, {14, "Molise"}, {15, "Campania"},
    {16, "Puglia"},   {17, "Basilicata"}, {18, "Calabria"}, {19, "Sicilia"}, {20, "Sardegna"},
};

struct Province
{
    int id;
    const char* name;
    int region;
    const char* sigla;
};

const Province kProvinces[] = {
    {1, "Torino", 1, "TO"},          {7, "Aosta", 2, "AO"},           {15, "Milano", 3, "MI"},
    {16, "Bergamo", 3, "BG"},        {21, "Bolzano/Bozen", 4, "BZ"},  {22, "Trento", 4, "TN"},
    {27, "Venezia", 5, "VE"},        {32, "Trieste", 6, "TS"},        {10, "Genova", 7, "GE"},
    {37, "Bologna", 8, "BO"},        {40, "Forlì-Cesena", 8, "FC"},   {48, "Firenze", 9, "FI"},
    {54, "Perugia", 10, "PG"},       {42, "Ancona", 11, "AN"},        {58, "Roma", 12, "RM"},
    {66, "L'Aquila", 13, "AQ"},      {70, "Campobasso", 14, "CB"},    {63, "Napoli", 15, "NA"},
    {72, "Bari", 16, "BA"},          {76, "Potenza", 17, "PZ"},       {78, "Cosenza", 18, "CS"},
    {82, "Palermo", 19, "PA"},       {92, "Cagliari", 20, "CA"},
};

// Project statuses; 2 is the status in which only variants may be edited.
const char* const kProjectStatuses[] = {"IN PROGETTAZIONE", "IN COSTRUZIONE", "IN COLLAUDO",
                                        "COLLAUDATO", "SOSPESO", "ATTIVITÀ CHIUSA"};
// Variant statuses: design, control, accepted, refused.
const char* const kVariantStatuses[] = {"In progettazione", "In controllo", "Accettata", "Rifiutata"};

const char* const kWords[] = {"più", "città", "qualità", "perché", "servitù", "caffè", "gioventù",
                              "attività", "è", "così"};

// How the client reads a generic row's "attr1" and "attr2", by the start of the lower-case
// table name: 'n' a number, 't' a text, 0 none.
struct AttrShape
{
    const char* prefix;
    char attr1;
    char attr2;
};

const AttrShape kAttrShapes[] = {
    {"idtubo", 'n', 'n'},       {"idcavo", 'n', 0},          {"idmateriale", 't', 0},
    {"idmater", 't', 0},        {"idnodo_item", 't', 0},     {"idspec_id", 't', 0},
    {"idsheath_posato", 't', 0}, {"idman_bh", 't', 0},       {"idposa_nodo", 't', 0},
    {"idcategoria_nodo", 't', 0}, {"idcategoria_inf", 't', 0}, {"idsheath_id", 'n', 0},
    {"idfunzione", 'n', 0},
};

AttrShape attrShapeFor(const std::string& table)
{
    std::string lower = table;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const AttrShape& s : kAttrShapes) {
        if (lower.compare(0, std::strlen(s.prefix), s.prefix) == 0)
            return s;
    }
    return {"", 0, 0};
}

QString describe(const std::string& table, int n)
{
    // "IDTIPO_POSA" -> "Tipo posa 3 – più"
    QString label = QString::fromStdString(table.substr(2)).toLower().replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!label.isEmpty())
        label[0] = label[0].toUpper();
    return QStringLiteral("%1 %2 – %3").arg(label).arg(n).arg(QString::fromUtf8(kWords[n % 10]));
}

QJsonValue attribute(char kind, int n)
{
    if (kind == 'n')
        return (n % 6 + 1) * 4;
    return QStringLiteral("S%1").arg(n, 2, 10, QLatin1Char('0'));
}

std::vector<std::string> genericRows(const std::string& table, int rows)
{
    const AttrShape shape = attrShapeFor(table);
    std::vector<std::string> out;
    for (int n = 1; n <= rows; ++n) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), n);
        o.insert(QStringLiteral("descr"), describe(table, n));
        if (shape.attr1)
            o.insert(QStringLiteral("attr1"), attribute(shape.attr1, n));
        if (shape.attr2)
            o.insert(QStringLiteral("attr2"), attribute(shape.attr2, n + 1));
        out.push_back(compact(o));
    }
    return out;
}

std::vector<std::string> namedRows(const char* const* names, size_t count, int firstId)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), firstId + int(i));
        o.insert(QStringLiteral("descr"), QString::fromUtf8(names[i]));
        out.push_back(compact(o));
    }
    return out;
}

std::string istat(int n, int width)
{
    return QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')).toStdString();
}

// Owners: [pkid, descr, ammin, istatr, istatp, istatc, pvisibility]. Every other owner is a
// municipality (an administration with its ISTAT codes); the rest carry empty codes.
std::vector<std::string> ownerRows(int rows)
{
    std::vector<std::string> out;
    const size_t provinces = sizeof(kProvinces) / sizeof(kProvinces[0]);
    for (int n = 1; n <= rows; ++n) {
        const Province& p = kProvinces[size_t(n) % provinces];
        const bool administration = n % 2 == 1;
        QJsonArray a;
        a.append(n);
        a.append(administration ? QStringLiteral("Comune di %1 (%2)").arg(QString::fromUtf8(p.name)).arg(n)
                                : QStringLiteral("Proprietà privata %1 – %2").arg(n).arg(QString::fromUtf8(kWords[n % 10])));
        a.append(administration ? 1 : 0);
        a.append(administration ? QString::fromStdString(istat(p.region, 2)) : QString());
        a.append(administration ? QString::fromStdString(istat(p.id, 3)) : QString());
        a.append(administration ? QString::fromStdString(istat(p.id, 3) + istat(n, 3)) : QString());
        a.append(n % 3 == 0 ? 0 : 1);
        out.push_back(compact(a));
    }
    return out;
}

// --- format-1 cables: sheath types carry their fibres, and the stages of the works run
// 1 to 7 with 4 (civil works done) and 5 (cables laid) where the client expects them.
const char* const kWorkStages[] = {"DA REALIZZARE", "IN PROGETTAZIONE", "CIVILE IN CORSO", "REALIZZATO CIVILE",
                                   "REALIZZATO CAVI", "GIUNTATO", "COLLAUDATO"};

bool cableRows(const std::string& table, std::vector<std::string>& out)
{
    if (table == "IDAVANZA") {
        out = namedRows(kWorkStages, sizeof(kWorkStages) / sizeof(kWorkStages[0]), 1);
        return true;
    }
    if (table == "IDSHEATH_ID") {
        const int fibres[] = {12, 24, 48, 96, 144};
        for (size_t i = 0; i < sizeof(fibres) / sizeof(fibres[0]); ++i) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), int(i) + 1);
            o.insert(QStringLiteral("descr"), QStringLiteral("Cavo %1 fo – qualità").arg(fibres[i]));
            o.insert(QStringLiteral("attr1"), fibres[i]);
            out.push_back(compact(o));
        }
        return true;
    }
    return false;
}

// --- as-built nodes: sheet kinds, network types and the types of bays, splices and
// accessories. Each list starts with an unset entry (pkid 0) as the server's do, so a new
// element still shows in its lists; network types carry a short code, accessory types the
// nodes they are offered for ("A" all, "E" buildings, "N" the others).
const char* const kSheetKinds[] = {"EDIFICIO", "POZZETTO", "COLONNINA", "PUNTO DELIVERY", "ACCESS POINT", "POP"};
const char* const kNetworkCodes[] = {"ND", "FTTH", "MAN", "BH", "CAB"};
const char* const kItemNodes[] = {"A", "A", "E", "N", "N", "A"};

bool asBuiltNodeRows(const std::string& table, int rows, std::vector<std::string>& out)
{
    if (table == "IDSCHEDA_NODI") {
        out = namedRows(kSheetKinds, sizeof(kSheetKinds) / sizeof(kSheetKinds[0]), 0);
        return true;
    }
    if (table != "IDMAN_BH" && table != "IDNODO_ITEM" && table != "IDBAY" && table != "IDSPEC_ID_SPLICE")
        return false;
    for (int n = 0; n <= rows; ++n) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), n);
        o.insert(QStringLiteral("descr"), n == 0 ? QStringLiteral("N.D.") : describe(table, n));
        if (table == "IDMAN_BH")
            o.insert(QStringLiteral("attr1"), QString::fromLatin1(kNetworkCodes[size_t(n) % 5]));
        else if (table == "IDNODO_ITEM")
            o.insert(QStringLiteral("attr1"), QString::fromLatin1(kItemNodes[size_t(n) % 6]));
        out.push_back(compact(o));
    }
    return true;
}

// The opening of a CME quantity script: prepares on `query` the statement that selects
// `aggregate` over the rows `b` of `table` (and the optional `join`) for the pair (pgr, sgr)
// and binds its values. With a zone the rows are reached from the zone's distinct members
// in `members`, through the index on the member's group and the row's own code index;
// "0000" in either group drops that filter.
std::string zoneStateScript(const std::string& query, const std::string& aggregate, const std::string& members,
                            const std::string& table, const std::string& key, const std::string& join = {})
{
    const std::string zoneRows = "(select distinct g.code_ntt from " + members
        + " g where g.code_gr_master=? and g.source!=3) m cross join " + table + " b on b." + key + "=m.code_ntt";
    return "var zone = pgr != '0000', state = sgr != '0000';\n" + query + ".prepare(\"select " + aggregate
        + " from \" + (zone ? \"" + zoneRows + "\" : \"" + table + " b\") + \"" + join
        + " where b.source!=3\" + (state ? \" and b.fk_avanza=?\" : \"\"));\n" + "if (zone) " + query
        + ".addStr(pgr);\nif (state) " + query + ".addInt(parseInt(sgr));\n";
}

} // namespace

const std::vector<std::string>& decodeTableNames()
{
    static const std::vector<std::string> names = {
        "COMUNI", "GROUPS", "REGIONI", "PROVINCE", "IDCATEGORIA_INF", "IDCATEGORIA_NODO", "IDCAVO",
        "IDDIRITTO", "IDFUNZIONE", "IDLATO", "IDLOGOCHIUSINO", "IDSEDEPOSA", "IDSEGNALAZIONE", "IDSTATO",
        "IDSUPERFICIEPOSA", "IDTIPOCHIUSINO", "IDTIPOLOGIA", "IDTIPOPOSA", "IDTUBO", "IDPROPRIETARIO_ALL",
        "IDMATERIALE", "IDFONDO", "IDTIPO_PROGETTAZIONE", "IDAREA_CLASS", "COMPUTO_LOTTI", "IDRIPRISTINO",
        "IDMATER", "IDEBW_POSA_D", "IDEBW_TIPO_P", "IDTIPO_CAVI", "IDTIPO_POSA", "IDGUY_TYPE", "IDEBW_PARTIC",
        "IDBUILDING_TYPE", "IDEBW_PRODUT", "IDSPEC_ID", "IDSHEATH_ID", "IDTIPO_APPARATO", "IDBAY", "IDAVANZA",
        "IDCANTIERE", "IDPOSA_NODO", "IDEDIFICIO_POS", "IDIMPIANTO", "IDSPEC_ID_SPLICE", "IDSPLICE_TYPE",
        "IDSPLICE_METHOD", "IDTERM_TIPO_NODO", "IDDOC_ENTE", "IDSCHEDA_NODI", "IDSCHEDA_TRATTE", "IDPROPRI",
        "IDPJ_STATUS", "IDVAR_STATUS", "IDSCORTA_POSA", "IDSCORTA_TIPO", "IDSPEC_TUBO", "IDNODO_ITEM",
        "IDSHEATH_POSATO", "IDMAN_BH", "IDVENDIBILITA",
    };
    return names;
}

std::vector<std::string> generateDecodeRows(const std::string& table, int rows)
{
    std::vector<std::string> out;
    if (table == "REGIONI") {
        for (const Region& r : kRegions) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), r.id);
            o.insert(QStringLiteral("code"), QString::fromStdString(istat(r.id, 2)));
            o.insert(QStringLiteral("descr"), QString::fromUtf8(r.name));
            o.insert(QStringLiteral("used"), 1);
            out.push_back(compact(o));
        }
    } else if (table == "PROVINCE") {
        for (const Province& p : kProvinces) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), p.id);
            o.insert(QStringLiteral("code"), QString::fromStdString(istat(p.id, 3)));
            o.insert(QStringLiteral("descr"), QString::fromUtf8(p.name));
            o.insert(QStringLiteral("regi"), p.region);
            o.insert(QStringLiteral("sigla"), QString::fromLatin1(p.sigla));
            o.insert(QStringLiteral("used"), 1);
            out.push_back(compact(o));
        }
    } else if (table == "GROUPS") {
        const char* const groups[][2] = {{"VM", "Gruppo VM – Valle e montagna"},
                                         {"MRV", "Gruppo MRV – Marche, Romagna e Veneto"}};
        for (const auto& g : groups) {
            QJsonObject o;
            o.insert(QStringLiteral("groupid"), QString::fromLatin1(g[0]));
            o.insert(QStringLiteral("descr"), QString::fromUtf8(g[1]));
            out.push_back(compact(o));
        }
    } else if (table == "IDPJ_STATUS") {
        out = namedRows(kProjectStatuses, sizeof(kProjectStatuses) / sizeof(kProjectStatuses[0]), 0);
    } else if (table == "IDVAR_STATUS") {
        out = namedRows(kVariantStatuses, sizeof(kVariantStatuses) / sizeof(kVariantStatuses[0]), 0);
    } else if (table == "IDPROPRIETARIO_ALL") {
        out = ownerRows(rows);
    } else if (cableRows(table, out)) {
    } else if (!asBuiltNodeRows(table, rows, out)) {
        out = genericRows(table, rows);
    }
    return out;
}

std::vector<PlaceSeed> seedPlaces()
{
    std::vector<PlaceSeed> out;
    for (const Province& p : kProvinces)
        out.push_back({p.region, p.id, p.name});
    return out;
}

std::vector<LotSeed> generateLots()
{
    struct Item
    {
        const char* code;
        const char* descr;
        const char* uom;
        int cents;
        const char* elig;
        const char* value;
        const char* testData; // nullptr: null
        const char* formula;  // nullptr: null
    };
    // The items of format-1 lots are the CME kind: their quantity scripts read the work
    // database through sql1/sql2 for the primary group `pgr` (a zone, "0000" without groups)
    // and the secondary group `sgr` (a progress state, "0000" without groups). One pair's
    // statement reads that zone's rows only, so the bill grows with the project, not with
    // its square.
    const std::string nodes = zoneStateScript("sql1", "count(*)", "ntt_gr_nodi", "nodi_inf_ab", "code_node");
    const std::string trench = zoneStateScript("sql2", "coalesce(sum(b.lun_tratto_cm),0)", "ntt_gr_tratte",
                                               "tratte_inf_ab", "code_tratta");
    const std::string ducts = zoneStateScript(
        "sql1", "coalesce(sum(c.num_tubi * case when c.len_cm > 0 then c.len_cm else b.lun_tratto_cm end),0)",
        "ntt_gr_tratte", "tratte_inf_ab", "code_tratta",
        " cross join tratte_tubi_ab c on c.code_tratta=b.code_tratta and c.source!=3");
    const std::string nodeCount = nodes + "if (!sql1.exec() || !sql1.next()) return 0;\nreturn sql1.getInt(0);";
    const std::string trenchMetres = trench + "if (!sql2.exec() || !sql2.next()) return 0;\nreturn sql2.getDbl(0) / 100;";
    const std::string ductMetres = ducts + "if (!sql1.exec() || !sql1.next()) return 0;\nreturn sql1.getDbl(0) / 100;";
    const std::string anyNode = nodes + "return sql1.exec() && sql1.next() && sql1.getInt(0) > 0 ? 1 : 0;";
    const Item items[] = {
        {"NP01", "Nodi posati nella zona – per stato di avanzamento", "n.", 12500, "return true;", nodeCount.c_str(),
         nullptr, nullptr},
        {"SC02", "Scavo in trincea nella zona – più strati", "m", 1850, "return true;", trenchMetres.c_str(), nullptr,
         nullptr},
        {"TB03", "Posa minitubi nelle tratte della zona", "m", 95, "return true;", ductMetres.c_str(), nullptr,
         nullptr},
        {"ZN04", "Oneri di sicurezza per zona e stato di avanzamento", "corpo", 25000, "return true;",
         anyNode.c_str(), nullptr, nullptr},
    };
    // The items of format-0 lots are the bill-of-quantities kind: their scripts read the
    // variables and objects a bill row publishes.
    const Item billItems[] = {
        {"SC01", "Scavo in trincea su tratta disegnata", "m", 1850, "return t_gis && infrastruttura == 1;",
         "return t_lung;", R"({"t_lung":12})", "=ROUND(D#ROW#*E#ROW#,2)"},
        {"TB02", "Posa tubi per tipo", "m", 120, "return infrastruttura == 1 && tubi_num.total() > 0;",
         "return tubi_num.total() * t_lung;", R"({"tubi":"1;1","t_lung":30})", nullptr},
        {"CV03", "Posa cavo ottico in tubo già posato", "m", 95, "return id_cavo > 0 || cavi.total() > 0;",
         "return t_lung;", R"({"cavi":"4","id_cavo":4})", nullptr},
        {"PZ04", "Pozzetto 40×40 con chiusino", "n.", 12500, "return a_cat_u > 0;", "return 1;",
         R"({"a_cat":2})", nullptr},
        {"GI05", "Giunto nel nodo di partenza", "n.", 4500, "return a_funz_u.has(4) || a_funz_u.has(8);",
         "return 1;", R"({"a_funz":"4"})", nullptr},
        {"VI06", "Tratta non disegnata – più strati", "m", 310, "return !t_gis;", "return t_lung;",
         R"({"t_gis":0})", nullptr},
    };
    struct Lot
    {
        const char* code;
        const char* intervento;
        const char* lotto;
        const char* descr;
        int formato;
        const char* group1;
        const char* group2;
    };
    const Lot lots[] = {
        {"L1_1", "1", "1", "Lotto 1 – Città di Forlì", 0, "select code from nodi_pt", ""},
        {"L1_2", "1", "2", "Lotto 2 – Comuni dell'entroterra", 0, "", ""},
        // Zones outermost, then the progress states the project's nodes and routes are in.
        {"L2_1", "2", "1", "Lotto AB – Area più estesa", 1,
         "select code, titolo from ntt_gr_master where gr_type=1 and source!=3 order by code",
         "select pkid, descr from IDAVANZA where pkid in (select fk_avanza from nodi_inf_ab where source!=3 "
         "union select fk_avanza from tratte_inf_ab where source!=3) order by pkid"},
        {"L2_2", "2", "2", "Lotto AB – Attività di posa", 1, "", ""},
    };
    std::vector<LotSeed> out;
    size_t lotIndex = 0;
    for (const Lot& l : lots) {
        LotSeed seed{l.code, l.intervento, l.lotto, l.descr, l.formato, l.group1, l.group2, {}};
        // Each lot has its own share of the items, at its own prices.
        const bool bill = l.formato == 0;
        const size_t count = bill ? sizeof(billItems) / sizeof(billItems[0]) : sizeof(items) / sizeof(items[0]);
        for (size_t i = 0; i < count; ++i) {
            const Item& it = bill ? billItems[i] : items[i];
            QJsonArray row;
            row.append(QString::fromLatin1(l.code));
            row.append(QString::fromLatin1(it.code));
            row.append(QString::fromUtf8(it.descr));
            row.append(QString::fromLatin1(it.uom));
            row.append(it.cents + int(lotIndex) * 10);
            row.append(QString::fromUtf8(it.elig));
            row.append(QString::fromUtf8(it.value));
            row.append(it.testData ? QJsonValue(QString::fromUtf8(it.testData)) : QJsonValue());
            row.append(it.formula ? QJsonValue(QString::fromUtf8(it.formula)) : QJsonValue());
            seed.items.push_back(compact(row));
        }
        out.push_back(seed);
        ++lotIndex;
    }
    return out;
}

} // namespace kvtest
