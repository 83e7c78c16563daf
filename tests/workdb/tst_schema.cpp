#include <QtTest>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <QDir>
#include <QSqlQuery>
#include <QStandardPaths>

#include <sqlite3.h>

#include "schemafixture.h"
#include "sqlitehandle.h"

namespace {

// Expected layout of every table, transcribed from the table descriptions.
// Column tokens: name:CODE or name=TYPE,notnull,default. Codes: T TEXT, TN TEXT NOT NULL,
// I INTEGER, IN INTEGER NOT NULL, I0 INTEGER NOT NULL DEFAULT 0, B BLOB, BN BLOB NOT NULL,
// D DOUBLE, PK INTEGER PRIMARY KEY NOT NULL, PKI INTEGER PRIMARY KEY, TPK/TPKN TEXT PRIMARY KEY
// (NOT NULL). A trailing "!" marks a UNIQUE column. "@H" is the row header, "@H(col)" the
// header with a parent column, "@G" the geometry block.
// Index tokens: suffix=columns, "!" at the end for a unique index, "~" for a partial index that
// only the live table has (not its "_orig" copy).
struct Expected
{
    const char* table;
    // Column order counts: the tokens must follow the order in which the table is created.
    const char* columns;
    const char* indexes;
    // The copy is not listed as an entry of its own; the tests add the "_orig" name and leave out
    // its partial indexes.
    bool copy; // also an "_orig" copy with the same layout
};

// Names are compared with their case, so REGIONI and civici must be spelt as the pass creates
// them. The order of the entries does not matter, because table names are sorted before comparing.
const Expected kExpected[] = {
    // network elements
    {"nodi_pt", "@H @G notes:T notes_on_map:I0 indirizzo:T civico:T cache_num_giunti:I0 cache_num_anag:I0 cache_modi:I0",
     "uk1=code!", true},
    {"nodi_inf",
     "@H(code_node) notes:T etichetta:T fk_proprietario:I0 fk_categoria_nodo:I0 fk_tipoposa:I0 fk_tipochiusino:I0 "
     "fk_materiale:I0 fk_sedeposa:I0 fk_superficieposa:I0 fk_lato:I0 profondita_cm:I0 dist_centro_cm:I0 "
     "fk_logochiusino:I0 fk_diritto:I0 fk_stato:I0 fk_fondo:I0 fk_tipo_progettazione:I0 fk_vendibilita:I0 ui_res:I0 "
     "ui_add:I0 ui_bus:I0 ui_com:I0 aperto:I0 ostruzione:I0 fk_edificio_pos:I0 fk_posa_nodo:I0",
     "uk1=code! ix1=code_node", true},
    {"nodi_inf_ab",
     "@H(code_node) notes:T scheda:I0 label:T ebw_totale:I0 ebw_stato:T fk_building_type:I0 fk_propri:I0 shp_id:T "
     "ebw_flag_p:I0 ebw_serial:T fk_ebw_produt:I0 fk_spec_id:I0 ebw_matric:T fk_avanza:I0 fk_cantiere:I0 "
     "fk_posa_nodo:I0 fk_edificio_pos:I0 fk_ripristino:I0 ripristino_cm:I0 ripristino_lun_cm:I0 ripristino_acc:I0 "
     "fl_riempimento:I0 fk_man_bh:I0 fk_vendibilita:I0 ui_res:I0 ui_add:I0 ui_bus:I0 ui_com:I0 aperto:I0 ostruzione:I0",
     "uk1=code! ix1=code_node local=code_node,id_master~", true},
    {"nodi_rete",
     "@H(code_node) notes:T etichetta:T fk_proprietario:I0 fk_funzione:I0 scorta:I0 fk_stato:I0 parent_code:T "
     "fk_fondo:I0 fk_tipo_progettazione:I0",
     "uk1=code! ix1=code_node", true},
    {"nodi_rete_ab",
     "@H notes:T code_node:T scheda:I0 peso:T barcode_nu:T idmarvesta:T installer:T gid:T dt_insta:T serial_num:T "
     "account_co:T descriptio:T dt_acc:T acceptan_1:T numero:I0 numero_por:I0 altezza:I0 profondita:I0 larghezza:I0 "
     "fk_tipo_apparato:I0 fk_bay:I0 fk_tipo_posa:I0 pta_enel:I0 fk_splice_method:I0 fk_splice_type:I0 "
     "fk_spec_id_splice:I0 ebw_log_na:T ebw_utenti:T ebw_strutt:T installed:T shp_id:T ftth_1:I0 ftth_2:I0 ftth_3:I0 "
     "ftth_4:I0 cabine_1:I0 cabine_2:I0 cabine_3:I0 cabine_4:I0 man_1:I0 man_2:I0 man_3:I0 man_4:I0 fk_man_bh:I0",
     "uk1=code! ix1=code_node local=code_node,id_master~", true},
    {"nodi_items", "@H notes:T code_node:T fk_nodo_item:I0 num_items:I0",
     "uk1=code! ix1=code_node local=code_node,id_master~", true},
    {"nodi_sheath",
     "@H notes:T code_node:T code_rete:T code_sheath:T scorta_cm:I0 fk_scorta_tipo:I0 fk_scorta_posa:I0 salita_cm:I0",
     "uk1=code! ix1=code_node ix2=code_sheath local=code_node,id_master~", true},
    {"roe_civici",
     "@H notes:T etichetta_node:T topo:T strada:T civico:T esponente:T num_ui_res:I0 num_ui_bus:I0",
     "uk1=code! etichetta=etichetta_node", true},
    {"tratte_ln", "@H @G notes:T notes_on_map:I0 lunghezza_cm:I cache_tubi:T cache_modi:I0", "uk1=code!", true},
    {"tratte_inf",
     "@H(code_tratta) notes:T fk_proprietario:I0 fk_diritto:I0 fk_categoria_inf:I0 fk_tipologia:I0 fk_segnalazione:I0 "
     "fk_lato:I0 fk_sedeposa:I0 fk_superficieposa:I0 profondita_cm:I0 dist_centro_cm:I0 fk_stato:I0 fk_materiale:I0 "
     "data_messa_esercizio:T fk_fondo:I0 num_tratti:I0 lun_tratto_cm:I0 ripristino_cm:I0 fk_tipo_progettazione:I0 "
     "sondata:I0 utilizzabile:I0 rl_num_cavi:I0 rl_num_tubi:I0 is_delivery:I0",
     "uk1=code! ix1=code_tratta", true},
    {"tratte_inf_ab",
     "@H(code_tratta) notes:T scheda:I0 lun_tratto_cm:I0 fk_ripristino:I0 fk_propri:I0 fk_core_mater:I0 "
     "fk_surface_mater:I0 fk_ebw_tipo_p:I0 core_mat_1:I0 larghezza:I0 shp_id:T fk_guy_type:I0 ripristino_cm:I0 "
     "num_tratti:I0 fk_avanza:I0 fk_cantiere:I0 ripristino_lun_cm:I0 ripristino_acc:I0 ebw_flag_o:I0 flag_mt:I0 "
     "fk_man_bh:I0 sondata:I0 utilizzabile:I0 rl_num_cavi:I0 rl_num_tubi:I0 is_delivery:I0",
     "uk1=code! ix1=code_tratta local=code_tratta,id_master~", true},
    {"tratte_tubi",
     "@H notes:T fk_fondo:I0 fk_proprietario:I0 fk_diritto:I0 id_tubo:I0 fk_stato:I0 fk_materiale:I0 "
     "fk_tipo_progettazione:I0 occupation=INTEGER,1,-1",
     "uk1=code!", true},
    {"tratte_tubi_ab",
     "@H notes:T code_tratta:T fk_spec_tubo:I0 num_tubi:I0 len_cm:I0 fk_man_bh:I0 occupation=INTEGER,1,-1",
     "uk1=code! ix1=code_tratta local=code_tratta,id_master~", true},
    {"tubi_in_tratte", "@H(code_tratta_inf) notes:T code_tubo:TN code_sotto_tubo:T fk_tipo_progettazione:I0",
     "uk1=code! ix1=code_tratta_inf", true},
    {"collcavo", "@H notes:T fk_fondo:I0 fk_proprietario:I0 id_cavo:I0 priorita:I0 node_start:T node_end:T",
     "uk1=code!", true},
    {"tratte_cavo", "@H notes:T code_tubo:TN code_collcavo:TN fk_stato:I0 fk_tipo_progettazione:I0",
     "uk1=code! ix1=code_tubo", true},
    {"sheath", "@H @G notes:T fk_sheath_id:I0 shp_id:T label:T lun_cavo:I0 posato:I0 fk_man_bh:I0", "uk1=code!", true},
    {"tratte_sheath", "@H notes:T code_tratta:T code_sheath:T fk_sheath_posato:I0",
     "uk1=code! ix1=code_tratta ix2=code_sheath local=code_tratta,id_master~", true},
    {"terminazione",
     "@H geom:B geom_civico:B geom_acc:B notes:T code_rete:T code_building:T distanza_acc_cm:I0 num_ui:I0 idcivico:T "
     "fk_tipo_progettazione:I0",
     "uk1=code! ix1=code_rete", true},
    {"terminazione_drop", "@H notes:T code_building:T code_rete:T nome:T fk_sheath_id:I0 fk_impianto:I0",
     "uk1=code! ix1=code_building", false},
    {"terminazione_nodi",
     "@H notes:T code_drop:T code_node:T code_sheath:T code_rete:T fk_term_tipo_nodo:I0 orderid:I0",
     "uk1=code! ix1=code_drop ix2=code_node ix3=code_sheath", false},

    // inspections, groups, documents, registry, attachments, layers, variants, prices, session
    {"zaruruza_nodi", "@H notes:T fl_zaruruza:I0 fl_da_coll:I0 fl_anomalia:I0", "uk1=code!", false},
    {"zaruruza_tratte", "@H notes:T fl_zaruruza:I0 fl_da_coll:I0 fl_anomalia:I0", "uk1=code!", false},
    {"ntt_gr_master", "@H titolo:T gr_type:I0 cache_num_nec:I0 cache_num_ric:I0 cache_num_ott:I0 cache_num_neg:I0",
     "uk1=code!", false},
    {"ntt_gr_tratte", "@H code_gr_master:T code_ntt:T", "uk1=code! ix3=code_gr_master,code_ntt ix2=code_ntt", false},
    {"ntt_gr_nodi", "@H code_gr_master:T code_ntt:T", "uk1=code! ix3=code_gr_master,code_ntt ix2=code_ntt", false},
    {"ntt_gr_permesso",
     "@H notes:T code_gr_master:T tipo_permesso:T fk_doc_ente:I0 fl_nulla_osta:I0 fl_vincolo:I0 fl_sil_ass:I0 "
     "dt_richiesta:T dt_ricevuta:T fl_necessari:I0 fl_ottenuto:I0",
     "uk1=code! ix1=code_gr_master", false},
    {"ntt_gr_doc", "@H notes:T code_gr_permesso:T code_doc_storage:T orderid:I0",
     "uk1=code! ix1=code_gr_permesso ix2=code_doc_storage", false},
    {"doc_storage",
     "@H bin_sent:I0 photo_path:T descr:T dt_doc:T dt_scad:T fk_doc_ente:I0 bin_uploaded:I0 client_path:T f_ext:T",
     "uk1=code!", false},
    {"anagrafica", "@H denom:T email:T telefono:T indirizzo:T notes:T", "uk1=code!", false},
    {"anagrafica_nodi", "@H notes:T code_anagrafica:T code_ntt:T",
     "uk1=code! ix1=code_anagrafica,code_ntt ix2=code_ntt", false},
    {"node_photos",
     "pkid:PK code:TN! dt_master:T dt_local:T id_master:I dt_exec:TN code_node:TN geom:TN h_accuracy:D a_x:D a_y:D "
     "a_z:D m_x:D m_y:D m_z:D angleCalc:D azimuth:D photo_path:T altitude:D v_accuracy:D bin_sent=INTEGER,0,0 "
     "attach_type=INTEGER,1,0 f_ext=TEXT,1,'jpg' source:I0 gr_notes:T created:I0",
     "uk1=code! node=code_node", false},
    {"segment_photos",
     "pkid:PK code:TN! dt_master:T dt_local:T id_master:I dt_exec:TN code_segment:TN geom:TN h_accuracy:D a_x:D a_y:D "
     "a_z:D m_x:D m_y:D m_z:D angleCalc:D azimuth:D photo_path:T altitude:D v_accuracy:D bin_sent=INTEGER,0,0 "
     "attach_type=INTEGER,1,0 f_ext=TEXT,1,'jpg' source:I0 gr_notes:T created:I0",
     "uk1=code! node=code_segment", false},
    {"planimetria", "@H @G notes:T tipo:T", "uk1=code!", false},
    {"strade", "@H @G notes:T tipo:T", "uk1=code!", false},
    {"cno", "@H @G notes:T tipo:T", "uk1=code!", false},
    {"ripristini", "@H @G notes:T tipo:T", "uk1=code!", false},
    {"grafo", "@H @G notes:T tipo:T stato:T", "uk1=code!", false},
    {"varianti_ntts", "fk_table:IN code_ntt:TN", "uk1=fk_table,code_ntt!", false},
    {"computo_lotti",
     "pkid:PK code:TN! intervento:TN lotto:TN descrizione:TN dt_update=TEXT,1,'19700101000000' formato:I0 "
     "sql_group_1:T sql_group_2:T",
     "uk1=code!", false},
    {"computo_voci",
     "pkid:PK code_lotto:TN code:TN descrizione:TN uom:TN prezzo_cent:IN jsElig:T jsValue:T testData:T total_formula:T",
     "uk1=code_lotto,code!", false},
    {"sync_metadata",
     "dt_sync:T dt_sync_deco:T dt_sync_alert:T dt_upd_alert:T initial_view:T last_user:T last_pass:T remebers_pass:T "
     "photo_folder:T dwn_folder:T load_folder:T last_role:T mapsOffline=TEXT,1,'N' folder_360:T lotto:T "
     "lotto_version:T last_fun:T sel_box:T priv:I edit_ses:I edit_dt:T",
     "", false},

    // tables of the pass itself
    {"deco_updates", "tablename:TPKN dt_update:TN", "", false},
    {"civici",
     "pkid:PK code:TN! dt_master:T dt_local:T id_master:I source:I0 created:I0 notes:T tipo:T v_type:T v_name:T "
     "ebw_indiri:T ebw_frazio:T address_nu:T ebw_fis_na:T ebw_codice:T geom:BN xmin:I ymin:I xmax:I ymax:I",
     "uk1=code!", false},
    {"aree_marvesta",
     "pkid:PK code:TN! id_master:I source:I0 created:I0 notes:T tipo:T fk_area_class:I0 geom:BN xmin:I ymin:I "
     "xmax:I ymax:I",
     "uk1=code!", false},
    {"net_reference",
     "pkid:PK code:TN descr:TN dt_load:TN workmode:I0 status:I0 has_updates:I0 editmode:I0 new_history:I ext_id:I "
     "id_prov:I istatc:T formato:I0 code_vari:T",
     "ux1=code", false},
    {"poi",
     "pkid:PK code:TN! dt_master:T dt_local:T id_master:I descr:T note:T geom:TN xmin:IN ymin:IN xmax:IN ymax:IN",
     "uk1=code!", false},
    {"usettings", "name:TPKN cur_val:T", "", false},
    {"first_run", "install_prefix:T", "", false},
    {"REGIONI", "pkid:PKI code:T! deno:T USED:I0", "", false},
    {"PROVINCE", "pkid:PKI pkid_regi:I code:T! sigla:T! deno:T USED:I0", "", false},
    {"COMUNI", "pkid_regi:I pkid_prov:I pkid:PKI code:T! deno:T deno_alt:T code_fisc:T", "", false},
    {"GROUPS", "groupid:TPK descr:T", "", false},
    {"USER_FUN", "funid:TPK descr:T", "", false},
};

// These tables share three columns, pkid, descr and show_in_map, which the tests put in front of
// what decodeExtras() adds. A new decode table needs an entry here, or the check for other tables
// fails.
const char* const kDecodeTables[] = {
    "idcategoria_inf", "idcategoria_nodo", "idcavo", "iddiritto", "idfunzione", "idlato", "idlogochiusino",
    "idsedeposa", "idsegnalazione", "idstato", "idsuperficieposa", "idtipochiusino", "idtipologia", "idtipoposa",
    "idtubo", "idproprietario_all", "idmateriale", "idfondo", "IDTIPO_PROGETTAZIONE", "IDRIPRISTINO", "IDPROPRI",
    "IDMATER", "IDEBW_POSA_D", "IDEBW_TIPO_P", "IDTIPO_CAVI", "IDTIPO_POSA", "IDGUY_TYPE", "IDEBW_PARTIC",
    "IDBUILDING_TYPE", "IDEBW_PRODUT", "IDSPEC_ID", "IDSHEATH_ID", "IDTIPO_APPARATO", "IDBAY", "IDAVANZA",
    "IDCANTIERE", "IDPOSA_NODO", "IDEDIFICIO_POS", "IDIMPIANTO", "IDSPEC_ID_SPLICE", "IDSPLICE_TYPE",
    "IDSPLICE_METHOD", "IDTERM_TIPO_NODO", "IDDOC_ENTE", "IDSCHEDA_NODI", "IDSCHEDA_TRATTE", "IDPJ_STATUS",
    "IDVAR_STATUS", "IDSCORTA_POSA", "IDSCORTA_TIPO", "IDSPEC_TUBO", "IDNODO_ITEM", "IDSHEATH_POSATO", "IDMAN_BH",
    "IDVENDIBILITA", "idarea_class",
};

// Further columns and indexes of some decode tables.
QPair<QString, QString> decodeExtras(const QString& table)
{
    // The lookup is case-sensitive, so a name has to be written here as it is in kDecodeTables;
    // otherwise its sigla column would not be expected.
    static const QStringList withSigla = {"idmateriale", "IDMATER", "IDNODO_ITEM", "IDSHEATH_POSATO",
                                          "IDSPEC_ID_SPLICE", "IDMAN_BH", "IDPOSA_NODO", "idcategoria_nodo",
                                          "idcategoria_inf", "IDSPEC_ID"};
    if (table == "idtubo")
        return {"ntubo:I0 diametro:I0", ""};
    if (table == "idcavo")
        return {"nfibre:I0", ""};
    if (withSigla.contains(table))
        return {"sigla=TEXT,1,'ND'", ""};
    if (table == "idfunzione")
        return {"have_ui:I0", ""};
    if (table == "IDSHEATH_ID")
        return {"NUM_FIBRE=TEXT,1,'ND'", ""};
    // The one decode table with indexes of its own, so the one case where the second part of the
    // pair is not empty.
    if (table == "idproprietario_all")
        return {"ammin:I0 istatr:T istatp:T istatc:T pvisibility:I0", "ix1=ammin,pvisibility ix2=istatr,istatp,istatc"};
    // Tables not named above have just the shared columns.
    return {"", ""};
}

// One table's layout as plain text, produced from the notation or from the database, so that both
// sides compare with == and print readably when they differ.
struct Layout
{
    // Kept in table order, unlike the indexes, so a column in the wrong place is a difference too.
    QStringList columns; // "name|TYPE|notnull|default|pk"
    // "name|unique|cols" for created ones ("|partial" after a partial one), "auto|cols" for
    // UNIQUE/PRIMARY KEY
    QStringList indexes;
};

// Works in three steps: the shorthand blocks become single column tokens, each token becomes a
// column line and perhaps an automatic index, then the created indexes are added under their full
// names. For nodi_pt, "uk1=code!" becomes "nodi_pt_uk1|1|code".
Layout expectedLayout(const QString& table, const QString& columnSpec, const QString& indexSpec)
{
    Layout out;
    QStringList tokens;
    // Tokens are separated by spaces, so a default value in the notation cannot contain one.
    for (const QString& token : columnSpec.split(' ', Qt::SkipEmptyParts)) {
        if (token == "@G")
            tokens << "geom:B" << "xmin:I" << "ymin:I" << "xmax:I" << "ymax:I";
        else if (token.startsWith("@H")) {
            tokens << "pkid:PK" << "code:TN!";
            // Cuts the name out of the brackets: "@H(code_node)" has 13 characters, so mid(3, 9)
            // gives code_node. The parent column comes right after code and before the dates, as
            // in the tables.
            if (token.startsWith("@H("))
                tokens << token.mid(3, token.size() - 4) + ":TN";
            tokens << "dt_master:T" << "dt_local:T" << "id_master:I" << "source:I0" << "created:I0";
        } else
            tokens << token;
    }
    // Each code stands for "TYPE|notnull|default|pk", the tail of a column line. An empty default
    // between two bars means that none is declared.
    static const QMap<QString, QString> codes = {
        {"T", "TEXT|0||0"},     {"TN", "TEXT|1||0"},   {"I", "INTEGER|0||0"}, {"IN", "INTEGER|1||0"},
        {"I0", "INTEGER|1|0|0"}, {"B", "BLOB|0||0"},   {"BN", "BLOB|1||0"},   {"D", "DOUBLE|0||0"},
        {"PK", "INTEGER|1||1"}, {"PKI", "INTEGER|0||1"}, {"TPK", "TEXT|0||1"}, {"TPKN", "TEXT|1||1"},
    };
    for (QString token : qAsConst(tokens)) {
        // The mark must be removed before the token is split, or it would end up in the type code
        // or the default.
        const bool unique = token.endsWith('!');
        if (unique)
            token.chop(1);
        QString name;
        QString def;
        // The long form, for defaults the codes cannot express: "f_ext=TEXT,1,'jpg'" becomes
        // "TEXT|1|'jpg'|0". The quotes stay because SQLite reports a default as the SQL text it
        // was declared with. The values are split at commas, so a default cannot hold one, and
        // this form is never a primary key.
        if (token.contains('=')) {
            name = token.section('=', 0, 0);
            const QStringList parts = token.section('=', 1).split(',');
            def = parts[0] + "|" + parts[1] + "|" + parts[2] + "|0";
        } else {
            name = token.section(':', 0, 0);
            def = codes.value(token.section(':', 1));
            // A mistyped code leaves the definition empty; the warning points at the token, while
            // the comparison would only show a differing column.
            if (def.isEmpty())
                qWarning() << "bad token" << token;
        }
        out.columns << name + "|" + def;
        // SQLite builds an automatic index for a UNIQUE column and for a TEXT primary key. An
        // INTEGER PRIMARY KEY is the rowid itself and gets none, which is why the type is tested
        // along with the key flag.
        if (unique || (def.startsWith("TEXT") && def.endsWith("|1")))
            out.indexes << "auto|" + name;
    }
    for (QString token : indexSpec.split(' ', Qt::SkipEmptyParts)) {
        const bool unique = token.endsWith('!');
        // The two marks exclude each other here: only the last character is looked at, so an index
        // is unique or partial, not both.
        const bool partial = token.endsWith('~');
        if (unique || partial)
            token.chop(1);
        // The copies do not have the index of local changes, so expecting it there would report a
        // false difference.
        if (partial && table.endsWith("_orig"))
            continue;
        // With the table in front, "local=code_node,id_master~" of nodi_items becomes
        // "nodi_items_local|0|code_node,id_master|partial".
        out.indexes << table + "_" + token.section('=', 0, 0) + "|" + QString::number(unique) + "|"
                + token.section('=', 1) + (partial ? "|partial" : "");
    }
    // Automatic and created indexes are gathered in another order than SQLite lists them, so both
    // sides are sorted.
    out.indexes.sort();
    return out;
}

Layout actualLayout(QSqlDatabase& db, const QString& table)
{
    Layout out;
    QSqlQuery q(db);
    q.exec(QString("PRAGMA table_info(%1)").arg(table));
    while (q.next()) {
        // The fields are name, type, notnull, default and key position. Types are put in upper
        // case because some statements write "integer". The position counts from 1 within the key,
        // so it is reduced to 0 or 1, and a null default turns into the empty text that the codes
        // use.
        out.columns << QStringList{q.value(1).toString(), q.value(2).toString().toUpper(), q.value(3).toString(),
                                   q.value(4).toString(), QString::number(q.value(5).toInt() > 0)}
                           .join('|');
    }
    QSqlQuery list(db);
    list.exec(QString("PRAGMA index_list(%1)").arg(table));
    while (list.next()) {
        // index_info lists the columns in index order, which is kept: an index on (a,b) is not the
        // same as one on (b,a).
        QStringList cols;
        QSqlQuery info(db);
        info.exec(QString("PRAGMA index_info(%1)").arg(list.value(1).toString()));
        while (info.next())
            cols << info.value(2).toString();
        // The origin is "c" for CREATE INDEX; for the others it is "u" or "pk". Those have names
        // SQLite makes up, so they are compared by their columns alone.
        if (list.value(3).toString() == "c")
            out.indexes << list.value(1).toString() + "|" + list.value(2).toString() + "|" + cols.join(',')
                    + (list.value(4).toBool() ? "|partial" : "");
        else
            out.indexes << "auto|" + cols.join(',');
    }
    out.indexes.sort();
    return out;
}

// Refuses the creation of the one index named by the user data, as a failing disk would.
int denyIndex(void* data, int action, const char* index, const char*, const char*, const char*)
{
    // For an index creation SQLite passes the index name first and the table name second.
    // Returning SQLITE_DENY makes preparing the statement fail, so the pass sees an ordinary SQL
    // error at that point.
    const QByteArray* denied = static_cast<const QByteArray*>(data);
    return action == SQLITE_CREATE_INDEX && index && *denied == index ? SQLITE_DENY : SQLITE_OK;
}

// Declared ahead because schemaMismatches() calls it and its definition comes later.
QStringList tablesOf(QSqlDatabase& db);

// Every difference between the database and the expected schema, one line each.
QStringList schemaMismatches(QSqlDatabase& db)
{
    // All differences are gathered instead of stopping at the first, so one failed run shows how
    // much of the schema is lacking. An empty list means that the layout is exact.
    QStringList wrong;
    QStringList expectedTables;
    // Also notes each name it is given, so the final comparison of table names rests on the same
    // list that was checked.
    const auto check = [&](const QString& table, const QString& columns, const QString& indexes) {
        expectedTables << table;
        const Layout expected = expectedLayout(table, columns, indexes);
        const Layout actual = actualLayout(db, table);
        if (actual.columns != expected.columns)
            wrong << table + " columns: " + actual.columns.join(' ');
        if (actual.indexes != expected.indexes)
            wrong << table + " indexes: " + actual.indexes.join(' ');
    };
    for (const Expected& e : kExpected) {
        check(e.table, e.columns, e.indexes);
        // The same specification serves for the copy; expectedLayout() sees the "_orig" ending and
        // leaves the partial index out.
        if (e.copy)
            check(QString(e.table) + "_orig", e.columns, e.indexes);
    }
    for (const char* table : kDecodeTables) {
        const auto extras = decodeExtras(table);
        check(table, "pkid:PK descr:TN show_in_map=INTEGER,1,1 " + extras.first, extras.second);
    }
    expectedTables.sort();
    // Finds tables that should not be there; one that should be there and is not already shows up
    // above with empty columns.
    if (tablesOf(db) != expectedTables)
        wrong << "tables: " + tablesOf(db).join(' ');
    return wrong;
}

QStringList tablesOf(QSqlDatabase& db)
{
    QStringList tables = db.tables(QSql::Tables);
    // SQLite makes this table by itself once a table uses AUTOINCREMENT, so it is not part of the
    // schema.
    tables.removeAll("sqlite_sequence");
    tables.sort();
    return tables;
}

} // namespace

// The order of the tests matters. The ones that use m_fresh come first; from
// secondPassWritesNothing on, each test resets it and nothing creates it again, so a new test
// reading m_fresh has to stand before that one.
class TestSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must run before the fixture creates a model, so that Qt's data, settings and cache
        // folders are the test ones from the start. The download folder is not among those that
        // test mode moves, which is why the backup test takes care to touch only its own files
        // there.
        QStandardPaths::setTestModeEnabled(true);
        // Built once, because the per-table test has one row for each table and only reads.
        m_fresh.reset(new SchemaFixture);
    }

    void cleanupTestCase() { m_fresh.reset(); }

    // One data row per table, so a failure names the table. A copy gets its own row under the
    // "_orig" name.
    void freshDatabaseHasExactSchema_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("indexes");
        for (const Expected& e : kExpected) {
            QTest::newRow(e.table) << QString(e.table) << QString(e.columns) << QString(e.indexes);
            if (e.copy) {
                const QString copy = QString(e.table) + "_orig";
                QTest::newRow(copy.toUtf8()) << copy << QString(e.columns) << QString(e.indexes);
            }
        }
        for (const char* table : kDecodeTables) {
            // The fixed part must be the same as the one in schemaMismatches(), or the two checks
            // would expect different decode tables.
            const auto extras = decodeExtras(table);
            QTest::newRow(table) << QString(table) << "pkid:PK descr:TN show_in_map=INTEGER,1,1 " + extras.first
                                 << extras.second;
        }
    }

    void freshDatabaseHasExactSchema()
    {
        QFETCH(QString, table);
        QFETCH(QString, columns);
        QFETCH(QString, indexes);
        const Layout expected = expectedLayout(table, columns, indexes);
        const Layout actual = actualLayout(m_fresh->db(), table);
        // The two lists are compared separately, so the failing line tells whether a column or an
        // index is wrong.
        QCOMPARE(actual.columns, expected.columns);
        QCOMPARE(actual.indexes, expected.indexes);
    }

    void freshDatabaseHasNoOtherTable()
    {
        SchemaFixture& f = *m_fresh;
        QStringList expected;
        for (const Expected& e : kExpected) {
            expected << e.table;
            if (e.copy)
                expected << QString(e.table) + "_orig";
        }
        for (const char* table : kDecodeTables)
            expected << table;
        expected.sort();
        // Checks both ways: no table too few and none too many.
        QCOMPARE(tablesOf(f.db()), expected);
        for (const QString& table : qAsConst(expected))
            QVERIFY2(EdiModel::isSchemaTable(table), qPrintable(table));
        // The whole string has to be a table name. Text that merely starts with one, as in the
        // next line, is refused, so the function can guard names that are put into SQL text.
        QVERIFY(!EdiModel::isSchemaTable("nodes"));
        QVERIFY(!EdiModel::isSchemaTable("nodi_pt where 1=1"));
    }

    void freshDatabaseHoldsSessionGroupAndOneMetadataRow()
    {
        SchemaFixture& f = *m_fresh;
        QSqlQuery q(f.db());
        // The code is TMP, and id_master is -1 instead of null, which sets the group apart from a
        // row that was never sent.
        QVERIFY(q.exec("select code,titolo,id_master,source,created from ntt_gr_master"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString("TMP"));
        QCOMPARE(q.value(1).toString(), QString("SESSIONE CORRENTE"));
        QCOMPARE(q.value(2).toInt(), -1);
        QCOMPARE(q.value(3).toInt(), 1);
        QCOMPARE(q.value(4).toInt(), 1);
        // Exactly one group: a second row would mean that the pass inserts it without looking.
        QVERIFY(!q.next());
        QCOMPARE(f.value("select count(*) from sync_metadata").toInt(), 1);
        // The single metadata row must exist before any setting is stored, and a new database has
        // no date for the decode tables yet.
        QVERIFY(f.value("select dt_sync_deco from sync_metadata").isNull());
    }

    void secondPassWritesNothing()
    {
        // The shared database has to go first, as the fixture below opens a connection of the same
        // name.
        m_fresh.reset();
        SchemaFixture f;
        // Sets a date that the pass clears when it creates a decode table, so a needless creation
        // would show in the comparison below too.
        QVERIFY(f.model.setMetadata("dt_sync_deco", "2024-01-02 03:04:05"));
        // The counter is read after setMetadata(), whose own write must not count.
        const int before = f.totalChanges();
        QVERIFY(f.model.createDbStructure());
        QCOMPARE(f.totalChanges(), before);
        QCOMPARE(f.model.getMetadata("dt_sync_deco"), QString("2024-01-02 03:04:05"));
        // The session group is not inserted a second time.
        QCOMPARE(f.value("select count(*) from ntt_gr_master").toInt(), 1);
    }

    void columnPrimitives()
    {
        m_fresh.reset();
        SchemaFixture f;
        const int before = f.totalChanges();
        // The column is cache_modi in the table, so the lookup ignores case, as SQLite does with
        // names.
        QVERIFY(f.model.existsColumn("nodi_pt", "CACHE_MODI"));
        QVERIFY(!f.model.existsColumn("nodi_pt", "nothing"));
        // A table that does not exist gives false like a column that does not, so callers cannot
        // tell the two apart.
        QVERIFY(!f.model.existsColumn("no_such_table", "code"));
        QVERIFY(f.model.addColumn("nodi_pt", "Cache_Modi", "text")); // present in another case: nothing runs
        // The column is still INTEGER and still there once, so the "text" asked for above was not
        // applied.
        QCOMPARE(actualLayout(f.db(), "nodi_pt").columns.filter("cache_modi|INTEGER").size(), 1);
        // Dropping a table that is not there counts as success, so an upgrade step can be repeated
        // after an interruption.
        QVERIFY(f.model.dropTable("no_such_table"));
        QVERIFY(f.model.existsIndex("nodi_pt", "nodi_pt_uk1"));
        QVERIFY(!f.model.existsIndex("no_such_table", "nodi_pt_uk1"));
        QCOMPARE(f.totalChanges(), before);
        // Comes after the counter check because this statement really runs. Unlike dropTable(), it
        // reports failure when the table does not exist.
        QVERIFY(!f.model.addColumn("no_such_table", "x", "text"));
    }

    void oldestLayoutIsBackedUpThenPurged()
    {
        m_fresh.reset();
        // With false the fixture leaves the schema out, so the tables made below are the whole
        // database when the pass starts.
        SchemaFixture f(false);
        // The fk_constructi column and the idconstructi table belong to the oldest layout, whose
        // sheath rows are purged. nodi_pt already has its current columns, so its row N1 shows
        // that the purge does not reach every table.
        QVERIFY(f.exec({
            "create table sheath (pkid integer primary key, code text, fk_constructi integer)",
            "insert into sheath (code, fk_constructi) values ('S1', 4)",
            "create table idconstructi (pkid integer primary key, descr text)",
            "create table nodi_pt (pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL, "
            "dt_master TEXT, dt_local TEXT, id_master INTEGER, source INTEGER NOT NULL DEFAULT 0, "
            "created INTEGER NOT NULL DEFAULT 0, geom BLOB, xmin INTEGER, ymin INTEGER, xmax INTEGER, ymax INTEGER, "
            "notes TEXT, notes_on_map INTEGER NOT NULL DEFAULT 0, indirizzo TEXT, civico TEXT, "
            "cache_num_giunti INTEGER NOT NULL DEFAULT 0, cache_num_anag INTEGER NOT NULL DEFAULT 0, "
            "cache_modi INTEGER NOT NULL DEFAULT 0)",
            "insert into nodi_pt (code, source) values ('N1', 1)",
        }));
        // Only the copy this pass makes is looked at, and removed at the end.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // The folder may hold backups from elsewhere; their names are noted so that they can be
        // left out of the counts below.
        const QStringList before = QDir(downloads).entryList({"Backup_Kelvra_*.db"}, QDir::Files);

        // No room for the copy: no purge, no file, and the home page's reason says why.
        {
            // The limit lasts as long as this object, so the block ends it before the pass that is
            // meant to succeed.
            kvtest::FileSizeLimit full(4096);
            // Without a working limit the pass would succeed and prove nothing about a failed
            // copy.
            QVERIFY(full.active());
            QVERIFY(!f.model.createDbStructure());
        }
        // S1 is still there: rows are deleted only after the copy has been made.
        QCOMPARE(f.value("select count(*) from sheath").toInt(), 1);
        QVERIFY2(f.model.getDbProblem().contains("la copia di sicurezza che lo precede non è riuscita")
                     && f.model.getDbProblem().contains("spazio su disco esaurito"),
                 qPrintable(f.model.getDbProblem()));
        // The pattern has no .db ending here, so a half-written .part file would be noticed as
        // well.
        QCOMPARE(QDir(downloads).entryList({"Backup_Kelvra_*"}, QDir::Files), before);

        // What an interrupted copy left, its SQLite journal too, goes with the next copy.
        const QString leftover = downloads + "/Backup_Kelvra_20200101000000.db.AbC123.part";
        // Both files are empty; they are recognised by name. Each is closed when its QFile goes
        // out of scope, before the pass tries to remove it.
        for (const QString& name : {leftover, leftover + "-journal"}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The same database as in the failed attempt, now with room: the failure must not have
        // left anything that blocks a retry.
        QVERIFY(f.model.createDbStructure());
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(!QFile::exists(leftover + "-journal"));

        // The purge removes the rows, the old column and the old table, while the node row below
        // stays.
        QCOMPARE(f.value("select count(*) from sheath").toInt(), 0);
        QVERIFY(!f.model.existsColumn("sheath", "fk_constructi"));
        QVERIFY(!f.db().tables().contains("idconstructi"));
        QCOMPARE(f.value("select count(*) from nodi_pt").toInt(), 1);

        QStringList backups = QDir(downloads).entryList({"Backup_Kelvra_*.db"}, QDir::Files);
        for (const QString& old : before)
            backups.removeAll(old);
        // Once the earlier names are taken out, exactly one file is left, the copy made by this
        // pass.
        QCOMPARE(backups.size(), 1);
        const QString path = downloads + "/" + backups.first();
        // The mask picks out reading by the group and reading and writing by others. None of them
        // may be set, since the copy holds the full content of the database.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        {
            // Opened under a connection name of its own, next to the model's. The block makes sure
            // that the database object and the query are gone before removeDatabase(), which
            // otherwise warns that the connection is still in use.
            QSqlDatabase copy = QSqlDatabase::addDatabase("QSQLITE", "backupcheck");
            copy.setDatabaseName(path);
            QVERIFY(copy.open());
            QSqlQuery q(copy);
            // S1 is in the copy although it is gone from the live database, so the copy was taken
            // before the purge.
            QVERIFY(q.exec("select code from sheath") && q.next());
            QCOMPARE(q.value(0).toString(), QString("S1"));
        }
        QSqlDatabase::removeDatabase("backupcheck");

        // A current database makes no copy.
        QVERIFY(f.model.createDbStructure());
        // Still just one more than at the start: the backup belongs to the purge, not to each
        // pass.
        QCOMPARE(QDir(downloads).entryList({"Backup_Kelvra_*.db"}, QDir::Files).size(), before.size() + 1);
        // The real download folder is used, so the test clears away its own copy.
        QVERIFY(QFile::remove(path));
    }

    void olderTablesAreUpgradedKeepingRows()
    {
        m_fresh.reset();
        SchemaFixture f;
        // Starts from the current schema and puts single tables back into older forms, so each
        // upgrade step is triggered by itself. R9 has source 3, I1 has no id_master, and the other
        // rows of N1 do have one; the cache values checked below depend on these differences.
        QVERIFY(f.exec({
            // nodes without their caches, with bays and registry links
            "drop table nodi_pt",
            "create table nodi_pt (pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL, "
            "dt_master TEXT, dt_local TEXT, id_master INTEGER, source INTEGER NOT NULL DEFAULT 0, "
            "created INTEGER NOT NULL DEFAULT 0, geom BLOB, xmin INTEGER, ymin INTEGER, xmax INTEGER, ymax INTEGER, "
            "notes TEXT, notes_on_map INTEGER NOT NULL DEFAULT 0, indirizzo TEXT, civico TEXT)",
            "insert into nodi_pt (code, id_master) values ('N1', 7)",
            "insert into nodi_pt (code, id_master) values ('N2', 8)",
            "insert into nodi_rete_ab (code, code_node, scheda, id_master) values ('R0','N1',0,1),('R1','N1',1,1),"
            "('R2','N1',2,1)",
            "insert into nodi_rete_ab (code, code_node, scheda, source, id_master) values ('R9','N1',9,3,1)",
            "insert into nodi_items (code, code_node) values ('I1', 'N2')",
            "insert into anagrafica_nodi (code, code_ntt, id_master) values ('A1','N2',1),('A2','N2',1)",
            // ducts gaining occupation
            "drop table tratte_tubi",
            "create table tratte_tubi (pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL, "
            "dt_master TEXT, dt_local TEXT, id_master INTEGER, source INTEGER NOT NULL DEFAULT 0, "
            "created INTEGER NOT NULL DEFAULT 0, notes TEXT)",
            "insert into tratte_tubi (code) values ('D1')",
            // network items with ftth_1 but without man_1 and fk_man_bh
            "drop table nodi_rete_ab_orig",
            "create table nodi_rete_ab_orig (pkid INTEGER PRIMARY KEY, code TEXT, ftth_1 INTEGER)",
            // permit table with its marker present but without sql_group_2
            "drop table computo_lotti",
            "create table computo_lotti (pkid INTEGER PRIMARY KEY, code TEXT, dt_update TEXT)",
            // photos of an older layout
            "drop table node_photos",
            "create table node_photos (pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL, "
            "dt_master TEXT, dt_local TEXT, id_master INTEGER, dt_exec TEXT NOT NULL, code_node TEXT NOT NULL, "
            "geom TEXT NOT NULL, h_accuracy DOUBLE, a_x DOUBLE, a_y DOUBLE, a_z DOUBLE, azimuth DOUBLE, "
            "photo_path TEXT, altitude DOUBLE, v_accuracy DOUBLE, bin_sent INTEGER DEFAULT 0)",
            "insert into node_photos (code, dt_exec, code_node, geom) values ('F1','x','N1','[1,2]')",
            // metadata row without mapsOffline
            "drop table sync_metadata",
            "create table sync_metadata (dt_sync TEXT, initial_view TEXT, last_user TEXT, last_pass TEXT, "
            "remebers_pass TEXT, photo_folder TEXT, dwn_folder TEXT, last_role TEXT)",
            "insert into sync_metadata (dt_sync) values ('2020-01-01 00:00:00')",
            // membership index of an older layout
            "drop index ntt_gr_nodi_ix3",
            "drop index ntt_gr_nodi_ix2",
            "create index ntt_gr_nodi_ix1 on ntt_gr_nodi(code_gr_master)",
            // a route table from before the index of local changes
            "drop index tratte_inf_ab_local",
            // territorial table without USED
            "drop table REGIONI",
            "create table REGIONI (pkid INTEGER PRIMARY KEY, code TEXT UNIQUE, deno TEXT)",
            "insert into REGIONI (pkid, code, deno) values (1, '01', 'Piemonte')",
            "insert into deco_updates values ('REGIONI', '2020-01-01 00:00:00'), ('PROVINCE', '2020-01-01 00:00:00')",
        }));

        QVERIFY(f.model.createDbStructure());

        // N1 has four rows in nodi_rete_ab, but the deleted R9 adds nothing, which leaves 3 for R0
        // to R2. The count comes from existing rows, since the new column by itself would hold 0.
        QCOMPARE(f.value("select cache_num_giunti from nodi_pt where code='N1'").toInt(), 3);
        // The two registry links A1 and A2.
        QCOMPARE(f.value("select cache_num_anag from nodi_pt where code='N2'").toInt(), 2);
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N2'").toInt(), 2); // unsent item
        // The rows of N1 all carry an id_master, so there is no local change to flag.
        QCOMPARE(f.value("select cache_modi from nodi_pt where code='N1'").toInt(), 0);
        // An existing duct gets the column's default of -1, not 0.
        QCOMPARE(f.value("select occupation from tratte_tubi where code='D1'").toInt(), -1);
        // Columns are added in groups, each decided by one marker column. man_1 was absent, so its
        // whole group up to man_4 is added.
        QVERIFY(f.model.existsColumn("nodi_rete_ab_orig", "man_4"));
        QVERIFY(f.model.existsColumn("nodi_rete_ab_orig", "fk_man_bh"));
        // ftth_1 was there, so its group counts as done and cabine_1 is not looked for. The table
        // made above is deliberately incomplete to show this.
        QVERIFY(!f.model.existsColumn("nodi_rete_ab_orig", "cabine_1")); // its marker was present
        // The same rule: dt_update is the marker, and it was present, so the later columns are not
        // added.
        QVERIFY(!f.model.existsColumn("computo_lotti", "sql_group_2"));
        // The old photo row F1 survives and takes the defaults of the columns it did not have.
        QCOMPARE(f.value("select attach_type from node_photos").toInt(), 0);
        QCOMPARE(f.value("select f_ext from node_photos").toString(), QString("jpg"));
        QCOMPARE(f.value("select mapsOffline from sync_metadata").toString(), QString("N"));
        // The metadata row is upgraded in place; a dropped and recreated table would have lost the
        // date.
        QCOMPARE(f.value("select dt_sync from sync_metadata").toString(), QString("2020-01-01 00:00:00"));
        // The old index ix1 makes way for ix3, which covers both columns. ix2 was dropped as well
        // and is not made again by this step.
        QVERIFY(!f.model.existsIndex("ntt_gr_nodi", "ntt_gr_nodi_ix1"));
        QVERIFY(f.model.existsIndex("ntt_gr_nodi", "ntt_gr_nodi_ix3"));
        QVERIFY(!f.model.existsIndex("ntt_gr_nodi", "ntt_gr_nodi_ix2"));
        QVERIFY(f.model.existsIndex("tratte_inf_ab", "tratte_inf_ab_local"));
        QCOMPARE(f.value("select USED from REGIONI where pkid=1").toInt(), 0);
        // REGIONI gained a column whose values are not known yet, so its update date is removed.
        // PROVINCE was not changed and keeps its date.
        QCOMPARE(f.value("select count(*) from deco_updates where tablename='REGIONI'").toInt(), 0);
        QCOMPARE(f.value("select count(*) from deco_updates where tablename='PROVINCE'").toInt(), 1);

        // After an upgrade the next pass must find nothing to do; a step that repeats itself would
        // raise the counter.
        const int before = f.totalChanges();
        QVERIFY(f.model.createDbStructure());
        QCOMPARE(f.totalChanges(), before);
    }

    void sheathGainingLaidFlagMarksLaidCablesChanged()
    {
        m_fresh.reset();
        SchemaFixture f;
        // The sheath table has no posato column, which triggers the step. Its value comes from the
        // route: T1 has fk_avanza 6 and counts as laid, T2 has 2 and does not. C0, C1 and C3 lie
        // on T1's route link and differ in source; CX hangs on T2.
        QVERIFY(f.exec({
            "drop table sheath",
            "create table sheath (pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, code TEXT UNIQUE NOT NULL, "
            "dt_master TEXT, dt_local TEXT, id_master INTEGER, source INTEGER NOT NULL DEFAULT 0, "
            "created INTEGER NOT NULL DEFAULT 0, notes TEXT)",
            "insert into sheath (code, source, id_master) values ('C0',0,10),('C1',1,11),('C3',3,13),('CX',0,14)",
            "insert into tratte_inf_ab (code, code_tratta, fk_avanza) values ('T1','R1',6),('T2','R2',2)",
            "insert into tratte_sheath (code, code_tratta, code_sheath) values "
            "('TS0','T1','C0'),('TS1','T1','C1'),('TS3','T1','C3'),('TSX','T2','CX')",
        }));
        QVERIFY(f.model.createDbStructure());
        struct Row { const char* code; int posato; int source; bool idNull; };
        // C0 is laid and was unchanged (source 0), so it becomes 2 and loses its id_master. C1 had
        // source 1 and keeps it, but its id is cleared too. C3 is deleted and CX is not laid, so
        // both stay as they were.
        for (const Row& r : {Row{"C0", 1, 2, true}, Row{"C1", 1, 1, true}, Row{"C3", 0, 3, false},
                             Row{"CX", 0, 0, false}}) {
            QSqlQuery q(f.db());
            // The row is fetched inside the check, so a sheath that got lost fails here and is not
            // read as zeros.
            QVERIFY(q.exec(QString("select posato,source,id_master from sheath where code='%1'").arg(r.code)) && q.next());
            QCOMPARE(q.value(0).toInt(), r.posato);
            QCOMPARE(q.value(1).toInt(), r.source);
            QCOMPARE(q.value(2).isNull(), r.idNull);
        }
    }

    void everyDecodeTableWithoutShowInMapGainsIt()
    {
        m_fresh.reset();
        SchemaFixture f;
        // An upgrade stopped after idcategoria_inf: it has the column, the later ones not.
        QVERIFY(f.exec({
            "drop table idcategoria_inf",
            "create table idcategoria_inf (pkid INTEGER NOT NULL PRIMARY KEY, descr TEXT NOT NULL, sigla TEXT, "
            "show_in_map integer NOT NULL DEFAULT 1)",
            "drop table idcavo",
            "create table idcavo (pkid INTEGER NOT NULL PRIMARY KEY, descr TEXT NOT NULL, nfibre INTEGER)",
            "drop table idarea_class",
            "create table idarea_class (pkid INTEGER NOT NULL PRIMARY KEY, descr TEXT NOT NULL)",
            "insert into idarea_class (pkid, descr) values (4, 'area')",
            "drop table IDVAR_STATUS",
            "create table IDVAR_STATUS (pkid INTEGER NOT NULL PRIMARY KEY, descr TEXT NOT NULL)",
        }));
        // The date is stored before the pass to tell two cases apart: adding a column keeps it,
        // while creating a table, further down, clears it.
        QVERIFY(f.model.setMetadata("dt_sync_deco", "2024-01-02 03:04:05"));
        QVERIFY(f.model.createDbStructure());
        // Goes through all decode tables, so a pass that stops looking once it finds the column in
        // idcategoria_inf would fail at idcavo.
        for (const char* table : kDecodeTables)
            QVERIFY2(f.model.existsColumn(table, "show_in_map"), table);
        QCOMPARE(f.value("select show_in_map from idarea_class where pkid=4").toInt(), 1); // shown, as before
        QCOMPARE(f.model.getMetadata("dt_sync_deco"), QString("2024-01-02 03:04:05")); // nothing created
        // The map filter works on the last filter table too.
        QVERIFY(f.model.decoSetShowInMap("idarea_class", 4, 0));
        QVERIFY(f.model.prepareMapFilter(false));
        QVERIFY(f.model.cacheHolder().isFilterActive(7));

        // A table made again starts out empty, so the stored date would wrongly say that its
        // content is up to date. The pass clears it, and getMetadata() returns an empty string.
        QVERIFY(f.exec({"drop table IDVAR_STATUS"}));
        QVERIFY(f.model.createDbStructure());
        QCOMPARE(f.model.getMetadata("dt_sync_deco"), QString());
    }

    void interruptedPassEndsWithFullSchemaAtTheNext_data()
    {
        // Each row names one index whose creation is refused. Together they stop the pass at its
        // first table, between two indexes of a table, in a copy, at a partial index and in the
        // last upgrade.
        QTest::addColumn<QString>("failingIndex");
        QTest::newRow("first table, its code index") << "nodi_pt_uk1";
        QTest::newRow("a table's second index") << "nodi_inf_ix1";
        QTest::newRow("a copy's index") << "tratte_ln_orig_uk1";
        QTest::newRow("an index of local changes") << "tratte_sheath_local";
        QTest::newRow("last upgrade's index") << "idproprietario_all_ix2";
    }

    void interruptedPassEndsWithFullSchemaAtTheNext()
    {
        QFETCH(QString, failingIndex);
        m_fresh.reset();
        // An empty database, so that the refused index really has to be created during the first
        // pass.
        SchemaFixture f(false);
        // The pass fails right after the table of that index was made.
        QByteArray denied = failingIndex.toUtf8();
        sqlite3* handle = sqliteHandle(f.db());
        // The authorizer can only be set on the raw SQLite handle behind the Qt connection;
        // without it the test cannot go on.
        QVERIFY(handle);
        // SQLite keeps the pointer to denied and not a copy, so the array has to live until the
        // authorizer is taken off again.
        sqlite3_set_authorizer(handle, denyIndex, &denied);
        // The pass must report the refusal; ignoring it would leave a table without its index and
        // no sign of it.
        QVERIFY(!f.model.createDbStructure());
        // Taken off before the second pass, which has to create the index that was refused.
        sqlite3_set_authorizer(handle, nullptr, nullptr);
        QVERIFY(f.model.createDbStructure());
        // The entire schema is compared, not just the refused index: a table that exists but was
        // left half done must be completed too.
        const QStringList wrong = schemaMismatches(f.db());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }

private:
    // Only one model (and so one "TIVEL" connection) exists at a time: tests that need
    // their own database drop this one first.
    std::unique_ptr<SchemaFixture> m_fresh;
};

KV_TEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
