// Decode tables: one template for all, their further columns and the owner indexes.
#include "schema_p.h"

#include "edimodel.h"

namespace schema {

namespace {

// The last line holds two closing parentheses: the first ends the SQL column list, the second ends
// the raw string. Tables made from this text have show_in_map from the start.
constexpr auto kTemplate = R"(CREATE TABLE %1 (
    pkid INTEGER NOT NULL PRIMARY KEY,
    descr TEXT NOT NULL,
    show_in_map INTEGER NOT NULL DEFAULT 1))";

// SQLite adds a NOT NULL column to an existing table only with a non-null default, so both
// declarations carry one, and the old rows take it.
constexpr auto kIntDefault0 = "integer NOT NULL DEFAULT 0";
constexpr auto kSiglaDefault = "text NOT NULL DEFAULT 'ND'";

// A cleared time of the last decode synchronisation makes the next one download all.
void clearDecodeSyncTime(Context& c)
{
    c.model().setMetadataNoLock(QStringLiteral("dt_sync_deco"), QString());
}

} // namespace

const QStringList& decodeTables()
{
    // Built once, on the first call. The spelling matters, because tableExists matches case
    // exactly: idtipoposa and IDTIPO_POSA are two tables.
    static const QStringList names = {
        QStringLiteral("idcategoria_inf"), QStringLiteral("idcategoria_nodo"), QStringLiteral("idcavo"),
        QStringLiteral("iddiritto"), QStringLiteral("idfunzione"), QStringLiteral("idlato"),
        QStringLiteral("idlogochiusino"), QStringLiteral("idsedeposa"), QStringLiteral("idsegnalazione"),
        QStringLiteral("idstato"), QStringLiteral("idsuperficieposa"), QStringLiteral("idtipochiusino"),
        QStringLiteral("idtipologia"), QStringLiteral("idtipoposa"), QStringLiteral("idtubo"),
        QStringLiteral("idproprietario_all"), QStringLiteral("idmateriale"), QStringLiteral("idfondo"),
        QStringLiteral("IDTIPO_PROGETTAZIONE"), QStringLiteral("IDRIPRISTINO"), QStringLiteral("IDPROPRI"),
        QStringLiteral("IDMATER"), QStringLiteral("IDEBW_POSA_D"), QStringLiteral("IDEBW_TIPO_P"),
        QStringLiteral("IDTIPO_CAVI"), QStringLiteral("IDTIPO_POSA"), QStringLiteral("IDGUY_TYPE"),
        QStringLiteral("IDEBW_PARTIC"), QStringLiteral("IDBUILDING_TYPE"), QStringLiteral("IDEBW_PRODUT"),
        QStringLiteral("IDSPEC_ID"), QStringLiteral("IDSHEATH_ID"), QStringLiteral("IDTIPO_APPARATO"),
        QStringLiteral("IDBAY"), QStringLiteral("IDAVANZA"), QStringLiteral("IDCANTIERE"),
        QStringLiteral("IDPOSA_NODO"), QStringLiteral("IDEDIFICIO_POS"), QStringLiteral("IDIMPIANTO"),
        QStringLiteral("IDSPEC_ID_SPLICE"), QStringLiteral("IDSPLICE_TYPE"), QStringLiteral("IDSPLICE_METHOD"),
        QStringLiteral("IDTERM_TIPO_NODO"), QStringLiteral("IDDOC_ENTE"), QStringLiteral("IDSCHEDA_NODI"),
        QStringLiteral("IDSCHEDA_TRATTE"), QStringLiteral("IDPJ_STATUS"), QStringLiteral("IDVAR_STATUS"),
        QStringLiteral("IDSCORTA_POSA"), QStringLiteral("IDSCORTA_TIPO"), QStringLiteral("IDSPEC_TUBO"),
        QStringLiteral("IDNODO_ITEM"), QStringLiteral("IDSHEATH_POSATO"), QStringLiteral("IDMAN_BH"),
        QStringLiteral("IDVENDIBILITA"), QStringLiteral("idarea_class"),
    };
    return names;
}

// Carries ok through the steps. While it is false, 15b to 15d leave their columns alone but still
// clear the synchronisation time, and 15e then returns false.
bool createDecodeTables(Context& c, bool ok)
{
    // 15a: create what is missing; every table without show_in_map gains it, whatever
    // the tables before it have (the map filter reads the column of each one).
    for (const QString& table : decodeTables()) {
        if (!c.tableExists(table)) {
            ok = c.run(QString::fromLatin1(kTemplate).arg(table));
            // A table just created has no rows, so the next synchronisation has to fetch
            // everything to fill it.
            clearDecodeSyncTime(c);
        } else if (!c.hasColumn(table, QStringLiteral("show_in_map"))) {
            // Rows already in the table take 1 from the default, the same value the template
            // gives, and the synchronisation time stays as it is.
            ok = c.addColumn(table, QStringLiteral("show_in_map"), QStringLiteral("integer NOT NULL DEFAULT 1"));
        }
        if (!ok)
            break;
    }

    // 15b
    if (!c.hasColumn(QStringLiteral("idcategoria_nodo"), QStringLiteral("sigla"))) {
        // The sigla column of idcategoria_nodo stands for the whole step. Once it exists nothing
        // below is looked at, so a column added to this step later would need a test of its own to
        // reach such databases.
        if (ok) {
            ok = c.addColumns(QStringLiteral("idtubo"), {"ntubo", "diametro"}, kIntDefault0)
                && c.addColumn(QStringLiteral("idcavo"), QStringLiteral("nfibre"), QLatin1String(kIntDefault0));
            for (const char* table : {"idmateriale", "IDMATER", "IDNODO_ITEM", "IDSHEATH_POSATO", "IDSPEC_ID_SPLICE",
                                      "IDMAN_BH", "IDPOSA_NODO", "idcategoria_nodo", "idcategoria_inf"}) {
                if (!ok)
                    break;
                ok = c.addColumn(QLatin1String(table), QStringLiteral("sigla"), QLatin1String(kSiglaDefault));
            }
        }
        clearDecodeSyncTime(c);
    }

    // 15c
    if (!c.hasColumn(QStringLiteral("IDSPEC_ID"), QStringLiteral("sigla"))) {
        // IDSPEC_ID has its own test because a database that already passed 15b skips that step's
        // list altogether.
        if (ok)
            ok = c.addColumn(QStringLiteral("IDSPEC_ID"), QStringLiteral("sigla"), QLatin1String(kSiglaDefault));
        clearDecodeSyncTime(c);
    }

    // 15d
    if (!c.hasColumn(QStringLiteral("idfunzione"), QStringLiteral("have_ui"))) {
        if (ok)
            ok = c.addColumn(QStringLiteral("idfunzione"), QStringLiteral("have_ui"), QLatin1String(kIntDefault0));
        // Existing rows start with 0 in have_ui, and a full download gives them the chance to be
        // replaced.
        clearDecodeSyncTime(c);
    }

    // 15e
    if (!ok)
        return false;
    // No hasColumn test precedes this call, so it runs on every pass that gets here and counts on
    // addColumn succeeding when the column exists. NUM_FIBRE is text with 'ND' as default, unlike
    // the integer nfibre of idcavo.
    if (!c.addColumn(QStringLiteral("IDSHEATH_ID"), QStringLiteral("NUM_FIBRE"), QLatin1String(kSiglaDefault)))
        return false;

    // 15f: the owners' visibility columns and their two indexes.
    const QString owners = QStringLiteral("idproprietario_all");
    if (!c.hasColumn(owners, QStringLiteral("pvisibility"))) {
        // The results of these first additions are not kept, but the index statements below name
        // the same columns and fail if one is absent.
        c.addColumn(owners, QStringLiteral("ammin"), QLatin1String(kIntDefault0));
        for (const char* column : {"istatr", "istatp", "istatc"})
            c.addColumn(owners, QLatin1String(column), QStringLiteral("TEXT NULL"));
        ok = c.addColumn(owners, QStringLiteral("pvisibility"), QLatin1String(kIntDefault0));
        // The indexes name the new columns, so they come after them. The statements have no IF NOT
        // EXISTS, and the pvisibility test above keeps a later pass from creating them twice.
        if (ok)
            ok = c.run(QStringLiteral("CREATE INDEX idproprietario_all_ix1 on idproprietario_all(ammin,pvisibility)"))
                && c.run(QStringLiteral(
                    "CREATE INDEX idproprietario_all_ix2 on idproprietario_all(istatr,istatp,istatc)"));
        clearDecodeSyncTime(c);
    }
    // When the owner columns were already there, ok is still true here, since a false value has
    // returned before 15e.
    return ok;
}

} // namespace schema
