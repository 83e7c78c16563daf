/*
 * Describes as plain data how a row of each listed table is laid out when it is uploaded, so that
 * a payload can be built or checked by position instead of by field name. uploadColumnTable hands
 * out the one shared list; a user finds the entry of a service, walks its columns in order and
 * splits each into name and encoding, the name through uploadColumnName. Since nothing but
 * position ties a value to its column, the order inside each entry is part of the contract.
 */
#pragma once
// The upload services as the server reads them: table, encoding of dt_local and the columns
// after the header (code, dt_local, source), in positional order. Encodings: t text (NULL
// null), t* text (NULL ""), i integer (NULL 0), i? integer (NULL null), d date (NULL null),
// g geometry as WKT (NULL null). Shared by the project-server double and the payload tests.

#include <QStringList>

#include <vector>

namespace kvtest {

// An aggregate filled by brace lists in uploadColumnTable, so the order of the fields matters: a
// field added in the middle shifts the values of every entry. The two char pointers refer to
// string literals and need no owner.
struct UploadColumns
{
    const char* service;
    // Kept beside the service because it can't be derived from its name: setNodiPt writes nodi_pt,
    // but setGrMaster writes ntt_gr_master and setCollCavo writes collcavo.
    const char* table;
    // Belongs to the service and follows no pattern in the names: it is true for setSheath and
    // false for setNodiSheath. It covers only dt_local; the columns below carry their own NULL
    // rule in the encoding.
    bool dtLocalEmpty; // NULL dt_local goes out as "" (else null)
    // The header fields are not listed, so entry i is field i + 3 of the row, counted from 0: in
    // setNodiItems code_node is entry 1 and therefore field 4. The place of a column differs
    // between services; notes comes first in setNodiPt, second in setGrPermesso and last in
    // setAnagrafica.
    QStringList columns; // "name:enc"
};

// Inline, so that several source files can include the header and still share one list. The list
// is built on the first call, which the language makes safe between threads, and the returned
// reference stays valid until static objects are destroyed at exit.
inline const std::vector<UploadColumns>& uploadColumnTable()
{
    // Read the encoding from the entry, not from the column name. code_node is t* in setNodiInf
    // but t in setNodiInfAb, so a NULL goes out as "" in one and as null in the other; dt_acc of
    // setNodiReteAb is text while dt_doc of setDocStorage is a date. A new column has to go in at
    // its place on the wire, since an entry put too early moves all later fields by one.
    static const std::vector<UploadColumns> services = {
        {"setNodiPt", "nodi_pt", true, {"notes:t", "notes_on_map:i", "indirizzo:t", "civico:t", "geom:g"}},
        {"setZaruruzaNodi", "zaruruza_nodi", true, {"notes:t", "fl_zaruruza:i", "fl_da_coll:i", "fl_anomalia:i"}},
        {"setNodiInf", "nodi_inf", true, {"notes:t", "code_node:t*", "etichetta:t", "fk_proprietario:i", "fk_categoria_nodo:i", "fk_tipoposa:i", "fk_tipochiusino:i", "fk_materiale:i", "fk_sedeposa:i", "fk_superficieposa:i", "fk_lato:i", "profondita_cm:i", "dist_centro_cm:i", "fk_logochiusino:i", "fk_diritto:i", "fk_stato:i", "fk_fondo:i", "fk_tipo_progettazione:i", "fk_vendibilita:i", "ui_res:i", "ui_add:i", "ui_bus:i", "ui_com:i", "aperto:i", "ostruzione:i", "fk_edificio_pos:i", "fk_posa_nodo:i"}},
        {"setNodiInfAb", "nodi_inf_ab", false, {"notes:t", "code_node:t", "scheda:i", "label:t", "ebw_totale:i", "ebw_stato:t", "fk_building_type:i", "fk_propri:i", "shp_id:t", "ebw_flag_p:i", "ebw_serial:t", "fk_ebw_produt:i", "fk_spec_id:i", "ebw_matric:t", "fk_avanza:i", "fk_cantiere:i", "fk_posa_nodo:i", "fk_edificio_pos:i", "fk_ripristino:i", "ripristino_cm:i", "ripristino_lun_cm:i", "ripristino_acc:i", "fl_riempimento:i", "fk_man_bh:i", "fk_vendibilita:i", "ui_res:i", "ui_add:i", "ui_bus:i", "ui_com:i", "aperto:i", "ostruzione:i"}},
        {"setNodiRete", "nodi_rete", true, {"notes:t", "code_node:t*", "etichetta:t", "fk_proprietario:i", "fk_funzione:i", "scorta:i", "fk_stato:i", "parent_code:t", "fk_fondo:i", "fk_tipo_progettazione:i"}},
        {"setNodiReteAb", "nodi_rete_ab", false, {"notes:t", "code_node:t", "peso:t", "barcode_nu:t", "idmarvesta:t", "installer:t", "gid:t", "dt_insta:t", "serial_num:t", "account_co:t", "descriptio:t", "dt_acc:t", "acceptan_1:t", "numero:i", "numero_por:i", "altezza:i", "profondita:i", "larghezza:i", "fk_tipo_apparato:i", "fk_bay:i", "fk_tipo_posa:i", "pta_enel:i", "ebw_log_na:t", "ebw_utenti:t", "ebw_strutt:t", "installed:t", "shp_id:t", "scheda:i", "fk_splice_method:i", "fk_splice_type:i", "fk_spec_id_splice:i", "ftth_1:i", "ftth_2:i", "ftth_3:i", "ftth_4:i", "cabine_1:i", "cabine_2:i", "cabine_3:i", "cabine_4:i", "man_1:i", "man_2:i", "man_3:i", "man_4:i", "fk_man_bh:i"}},
        {"setNodiItems", "nodi_items", false, {"notes:t", "code_node:t", "fk_nodo_item:i", "num_items:i"}},
        {"setTratteLn", "tratte_ln", true, {"notes:t", "notes_on_map:i", "lunghezza_cm:i?", "geom:g"}},
        {"setZaruruzaTratte", "zaruruza_tratte", true, {"notes:t", "fl_zaruruza:i", "fl_da_coll:i", "fl_anomalia:i"}},
        {"setTratteInf", "tratte_inf", true, {"notes:t", "code_tratta:t*", "fk_proprietario:i", "fk_diritto:i", "fk_categoria_inf:i", "fk_tipologia:i", "fk_segnalazione:i", "fk_lato:i", "fk_sedeposa:i", "fk_superficieposa:i", "profondita_cm:i", "dist_centro_cm:i", "fk_stato:i", "fk_materiale:i", "data_messa_esercizio:d", "fk_fondo:i", "num_tratti:i", "lun_tratto_cm:i", "ripristino_cm:i", "fk_tipo_progettazione:i", "sondata:i", "utilizzabile:i", "rl_num_cavi:i", "rl_num_tubi:i", "is_delivery:i"}},
        {"setTratteInfAb", "tratte_inf_ab", false, {"notes:t", "code_tratta:t", "scheda:i", "lun_tratto_cm:i", "fk_ripristino:i", "fk_propri:i", "fk_core_mater:i", "fk_surface_mater:i", "fk_ebw_tipo_p:i", "core_mat_1:i", "larghezza:i", "shp_id:t", "fk_guy_type:i", "ripristino_cm:i", "fk_avanza:i", "fk_cantiere:i", "ripristino_lun_cm:i", "ripristino_acc:i", "ebw_flag_o:i", "flag_mt:i", "fk_man_bh:i", "sondata:i", "utilizzabile:i", "rl_num_cavi:i", "rl_num_tubi:i", "is_delivery:i"}},
        {"setTubiInTratte", "tubi_in_tratte", true, {"notes:t", "code_tratta_inf:t*", "code_tubo:t*", "code_sotto_tubo:t", "fk_tipo_progettazione:i"}},
        {"setTratteTubi", "tratte_tubi", true, {"notes:t", "fk_fondo:i", "fk_proprietario:i", "fk_diritto:i", "id_tubo:i", "fk_stato:i", "fk_materiale:i", "fk_tipo_progettazione:i", "occupation:i"}},
        {"setTratteTubiAb", "tratte_tubi_ab", false, {"notes:t", "code_tratta:t", "fk_spec_tubo:i", "num_tubi:i", "len_cm:i", "fk_man_bh:i", "occupation:i"}},
        {"setTratteCavo", "tratte_cavo", true, {"notes:t", "code_tubo:t*", "code_collcavo:t*", "fk_stato:i", "fk_tipo_progettazione:i"}},
        {"setTratteSheath", "tratte_sheath", false, {"notes:t", "code_tratta:t", "code_sheath:t", "fk_sheath_posato:i"}},
        {"setNodiSheath", "nodi_sheath", false, {"notes:t", "code_node:t", "code_rete:t", "code_sheath:t", "scorta_cm:i", "salita_cm:i", "fk_scorta_tipo:i", "fk_scorta_posa:i"}},
        {"setCollCavo", "collcavo", true, {"notes:t", "fk_fondo:i", "fk_proprietario:i", "id_cavo:i", "priorita:i", "node_start:t", "node_end:t"}},
        {"setSheath", "sheath", true, {"notes:t", "fk_sheath_id:i", "shp_id:t", "label:t", "lun_cavo:i", "geom:g", "posato:i", "fk_man_bh:i"}},
        {"setTerminazione", "terminazione", true, {"notes:t", "code_rete:t*", "geom:g", "geom_civico:g", "geom_acc:g", "code_building:t*", "distanza_acc_cm:i", "num_ui:i", "idcivico:t", "fk_tipo_progettazione:i"}},
        {"setRoeCivici", "roe_civici", true, {"notes:t", "etichetta_node:t*", "topo:t", "strada:t", "civico:t", "num_ui_res:i", "num_ui_bus:i", "esponente:t"}},
        {"setTerminazioneDrop", "terminazione_drop", true, {"notes:t", "code_building:t", "nome:t", "fk_sheath_id:i", "fk_impianto:i"}},
        {"setTerminazioneNodi", "terminazione_nodi", true, {"notes:t", "code_drop:t", "code_node:t", "code_sheath:t", "code_rete:t", "fk_term_tipo_nodo:i", "orderid:i"}},
        {"setGrMaster", "ntt_gr_master", true, {"titolo:t", "gr_type:i"}},
        {"setGrTratte", "ntt_gr_tratte", true, {"code_gr_master:t", "code_ntt:t"}},
        {"setGrNodi", "ntt_gr_nodi", true, {"code_gr_master:t", "code_ntt:t"}},
        {"setDocStorage", "doc_storage", false, {"descr:t", "dt_doc:d", "dt_scad:d", "fk_doc_ente:i", "bin_uploaded:i", "client_path:t", "f_ext:t"}},
        {"setGrPermesso", "ntt_gr_permesso", false, {"code_gr_master:t", "notes:t", "tipo_permesso:t", "fk_doc_ente:i", "fl_nulla_osta:i", "fl_vincolo:i", "fl_sil_ass:i", "dt_richiesta:d", "dt_ricevuta:d", "fl_necessari:i", "fl_ottenuto:i"}},
        {"setGrDoc", "ntt_gr_doc", false, {"code_gr_permesso:t", "code_doc_storage:t", "orderid:i"}},
        {"setAnagrafica", "anagrafica", false, {"denom:t", "email:t", "telefono:t", "indirizzo:t", "notes:t"}},
        {"setAnagraficaNodi", "anagrafica_nodi", false, {"code_anagrafica:t", "code_ntt:t", "notes:t"}},
    };
    return services;
}

// The name of a column entry ("name:enc" gives "name").
inline QString uploadColumnName(const QString& entry)
{
    // Cuts at the first colon, so the marks * and ? stay with the encoding: "lunghezza_cm:i?"
    // gives "lunghezza_cm". An entry without a colon comes back whole.
    return entry.section(QLatin1Char(':'), 0, 0);
}

} // namespace kvtest
