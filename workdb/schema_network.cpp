// Work tables of the network elements: nodes, routes, ducts, cables, sheaths, terminations.
#include "schema_p.h"

#include "edimodel.h"

namespace schema {

namespace {

// A QString for addColumn. The addColumns calls take a plain C string, so they spell out the same
// declaration.
const QString kInt0 = QStringLiteral("INTEGER NOT NULL DEFAULT 0");
// Serves as a plain zero default, also for columns that do not record laying, such as fk_man_bh.
constexpr auto kLaidDefault = "integer default 0 not null";
// Gives rows of upgraded tables the same -1 that the create texts give to new ones. Int0 cannot be
// used for it, as it would yield 0.
constexpr auto kOccupation = "INTEGER  NOT NULL DEFAULT (-1)";

// Joins header, geometry and own columns with commas, so the list passed in must neither begin nor
// end with one.
QString withGeometry(const char* list)
{
    return rowHeader() + QLatin1String(",\n") + QLatin1String(kGeometryBlock) + QLatin1String(",\n") + columns(list);
}

// With a parent, its code column comes from rowHeader and must not be repeated in the list. The
// callers then index it by that same name, for example code_node.
QString plain(const char* list, const char* parent = nullptr)
{
    return rowHeader(parent) + QLatin1String(",\n") + columns(list);
}

// Cables lying in routes whose progress is laid (5, 6, 7) become laid, changed here and
// unsent. It always names `sheath`: when it runs for the copy every row is already laid.
constexpr auto kLayingUpdate = R"(update sheath set posato=1, dt_local=datetime('now'), id_master=null,
    source=CASE WHEN source IN (0,2) THEN 2 ELSE 1 END
  where source!=3 and posato!=1 and code in (
    select s.code_sheath from tratte_sheath s where s.source!=3 and s.code_tratta in (
      select i.code from tratte_inf_ab i where i.source!=3 and i.fk_avanza in (5,6,7))))";

} // namespace

// The pattern of most creators here: a missing table is created with its full layout at once, an
// existing one gets the columns it lacks. A new column therefore has to be written twice, in the
// create text and in the additions, or new and upgraded databases will differ.
bool createNodiPt(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, withGeometry(R"(notes TEXT, notes_on_map Int0, indirizzo TEXT, civico TEXT,
            cache_num_giunti Int0, cache_num_anag Int0, cache_modi Int0)"));

    bool ok = true;
    bool markerMissing = false;
    // The two cache steps are tested apart, so a database that has the counters but not cache_modi
    // gets just the latter.
    if (!c.hasColumn(name, QStringLiteral("cache_num_giunti"))) {
        markerMissing = true;
        ok = c.addColumns(name, {"cache_num_giunti", "cache_num_anag"}, "INTEGER NOT NULL DEFAULT 0");
    }
    // After a failed first step this one is not tried, and ok keeps the failure for the caller.
    if (ok && !c.hasColumn(name, QStringLiteral("cache_modi"))) {
        markerMissing = true;
        ok = c.addColumn(name, QStringLiteral("cache_modi"), kInt0);
    }
    // Old rows hold 0 in the new columns whatever their real content, so the cache holder is told
    // to force an update. It is told once, even when both steps ran. Nodes use the first flag,
    // createTratteLn the third.
    if (markerMissing)
        c.model().cacheHolder().updateForce(true, false, false);
    return ok;
}

// Builds one of two different layouts under the given name, chosen by abLayout. An existing table
// is not converted from one layout to the other; it just gains columns, so the caller must pass
// the same flag for the same name each time.
bool createNodiInf(Context& c, const QString& name, bool abLayout)
{
    if (!abLayout) {
        if (!c.tableExists(name))
            return c.create(name, plain(R"(notes TEXT, etichetta TEXT, fk_proprietario Int0, fk_categoria_nodo Int0,
                fk_tipoposa Int0, fk_tipochiusino Int0, fk_materiale Int0, fk_sedeposa Int0, fk_superficieposa Int0,
                fk_lato Int0, profondita_cm Int0, dist_centro_cm Int0, fk_logochiusino Int0, fk_diritto Int0,
                fk_stato Int0, fk_fondo Int0, fk_tipo_progettazione Int0, fk_vendibilita Int0, ui_res Int0,
                ui_add Int0, ui_bus Int0, ui_com Int0, aperto Int0, ostruzione Int0, fk_edificio_pos Int0,
                fk_posa_nodo Int0)", "code_node"),
                            {{"_ix1", "code_node"}});
        // fk_posa_nodo is the last column of the list below, and addColumns stops at the first
        // failure. Its presence thus proves that the earlier ones were added too. Keep it last, or
        // move the test to the new last column.
        if (c.hasColumn(name, QStringLiteral("fk_posa_nodo")))
            return true;
        return c.addColumns(name, {"fk_tipo_progettazione", "fk_vendibilita", "ui_res", "ui_add", "ui_bus", "ui_com",
                                   "aperto", "ostruzione", "fk_edificio_pos", "fk_posa_nodo"},
                            "INTEGER NOT NULL DEFAULT 0");
    }
    // This layout shares code_node and its index with the other one, but its lists are separate: a
    // column meant for both has to be added in both branches.
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, scheda Int0, label TEXT, ebw_totale Int0, ebw_stato TEXT,
            fk_building_type Int0, fk_propri Int0, shp_id TEXT, ebw_flag_p Int0, ebw_serial TEXT, fk_ebw_produt Int0,
            fk_spec_id Int0, ebw_matric TEXT, fk_avanza Int0, fk_cantiere Int0, fk_posa_nodo Int0,
            fk_edificio_pos Int0, fk_ripristino Int0, ripristino_cm Int0, ripristino_lun_cm Int0,
            ripristino_acc Int0, fl_riempimento Int0, fk_man_bh Int0, fk_vendibilita Int0, ui_res Int0, ui_add Int0,
            ui_bus Int0, ui_com Int0, aperto Int0, ostruzione Int0)", "code_node"),
                        {{"_ix1", "code_node"}});
    if (c.hasColumn(name, QStringLiteral("fk_vendibilita")))
        return true;
    return c.addColumns(name, {"fk_posa_nodo", "fk_edificio_pos", "fk_ripristino", "ripristino_cm", "ripristino_lun_cm",
                               "ripristino_acc", "fl_riempimento", "fk_man_bh", "fk_vendibilita", "ui_res", "ui_add",
                               "ui_bus", "ui_com", "aperto", "ostruzione"},
                        "INTEGER NOT NULL DEFAULT 0");
}

bool createNodiRete(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, etichetta TEXT, fk_proprietario Int0, fk_funzione Int0, scorta Int0,
            fk_stato Int0, parent_code TEXT NULL, fk_fondo Int0, fk_tipo_progettazione Int0)", "code_node"),
                        {{"_ix1", "code_node"}});
    // Reached on each pass over an existing table without a hasColumn test. It relies on addColumn
    // reporting success for a column that is already there; otherwise the pass would fail from the
    // second run on.
    return c.addColumn(name, QStringLiteral("fk_tipo_progettazione"), kInt0);
}

// Here code_node is in the table's own list, after notes, and not a parent column of the header.
// The added columns come in three groups, each tested separately, because a database may have any
// number of them already.
bool createNodiReteAb(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_node TEXT, scheda Int0, peso TEXT, barcode_nu TEXT,
            idmarvesta TEXT, installer TEXT, gid TEXT, dt_insta TEXT, serial_num TEXT, account_co TEXT,
            descriptio TEXT, dt_acc TEXT, acceptan_1 TEXT, numero Int0, numero_por Int0, altezza Int0,
            profondita Int0, larghezza Int0, fk_tipo_apparato Int0, fk_bay Int0, fk_tipo_posa Int0, pta_enel Int0,
            fk_splice_method Int0, fk_splice_type Int0, fk_spec_id_splice Int0, ebw_log_na TEXT, ebw_utenti TEXT,
            ebw_strutt TEXT, installed TEXT, shp_id TEXT, ftth_1 Int0, ftth_2 Int0, ftth_3 Int0, ftth_4 Int0,
            cabine_1 Int0, cabine_2 Int0, cabine_3 Int0, cabine_4 Int0, man_1 Int0, man_2 Int0, man_3 Int0,
            man_4 Int0, fk_man_bh Int0)"),
                        {{"_ix1", "code_node"}});
    // Returns false just when the columns were missing and could not be added. If ftth_1 exists,
    // the second half is not evaluated and control goes on to the next group.
    if (!c.hasColumn(name, QStringLiteral("ftth_1"))
        && !c.addColumns(name, {"ftth_1", "ftth_2", "ftth_3", "ftth_4", "cabine_1", "cabine_2", "cabine_3", "cabine_4"},
                         "INTEGER NOT NULL DEFAULT 0"))
        return false;
    if (!c.hasColumn(name, QStringLiteral("man_1"))
        && !c.addColumns(name, {"man_1", "man_2", "man_3", "man_4"}, "INTEGER NOT NULL DEFAULT 0"))
        return false;
    return c.addColumn(name, QStringLiteral("fk_man_bh"), kInt0);
}

// There is no upgrade step: an existing table is accepted as it stands. A column added to this
// create text alone would not reach databases that already have the table.
bool createNodiItems(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("notes TEXT, code_node TEXT, fk_nodo_item Int0, num_items Int0"),
                        {{"_ix1", "code_node"}});
    return true;
}

bool createNodiSheath(Context& c, const QString& name)
{
    // Index names are made from the table name. For a table T they are T_uk1, T_ix1 and T_ix2, and
    // for its copy T_orig_uk1 and so on, which keeps them distinct, as SQLite requires within one
    // database.
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_node TEXT, code_rete TEXT, code_sheath TEXT, scorta_cm Int0,
            fk_scorta_tipo Int0, fk_scorta_posa Int0, salita_cm Int0)"),
                        {{"_ix1", "code_node"}, {"_ix2", "code_sheath"}});
    return true;
}

bool createRoeCivici(Context& c, const QString& name)
{
    // The further index is on etichetta_node, a text label, since this table has no code_node
    // column.
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, etichetta_node TEXT, topo TEXT, strada TEXT, civico TEXT,
            esponente TEXT, num_ui_res Int0, num_ui_bus Int0)"),
                        {{"_etichetta", "etichetta_node"}});
    return true;
}

// lunghezza_cm has neither NOT NULL nor a default, so a route can have no length recorded, which
// differs from a length of 0.
bool createTratteLn(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, withGeometry(R"(notes TEXT, notes_on_map Int0, lunghezza_cm INTEGER, cache_tubi TEXT,
            cache_modi Int0)"));

    bool ok = true;
    bool markerMissing = false;
    // cache_tubi is added without a default, so the old rows hold null in it until the cache is
    // updated. That is why its absence alone is enough to force the update.
    if (!c.hasColumn(name, QStringLiteral("cache_tubi"))) {
        markerMissing = true;
        ok = c.addColumn(name, QStringLiteral("cache_tubi"), QStringLiteral("text"));
    }
    if (ok && !c.hasColumn(name, QStringLiteral("cache_modi"))) {
        markerMissing = true;
        ok = c.addColumn(name, QStringLiteral("cache_modi"), kInt0);
    }
    if (markerMissing)
        c.model().cacheHolder().updateForce(false, false, true);
    return ok;
}

// As with the infrastructure nodes, abLayout picks between two layouts under one name, here with
// code_tratta as the parent column.
bool createTratteInf(Context& c, const QString& name, bool abLayout)
{
    if (!abLayout) {
        if (!c.tableExists(name))
            return c.create(name, plain(R"(notes TEXT, fk_proprietario Int0, fk_diritto Int0, fk_categoria_inf Int0,
                fk_tipologia Int0, fk_segnalazione Int0, fk_lato Int0, fk_sedeposa Int0, fk_superficieposa Int0,
                profondita_cm Int0, dist_centro_cm Int0, fk_stato Int0, fk_materiale Int0,
                data_messa_esercizio TEXT NULL, fk_fondo Int0, num_tratti Int0, lun_tratto_cm Int0,
                ripristino_cm Int0, fk_tipo_progettazione Int0, sondata Int0, utilizzabile Int0, rl_num_cavi Int0,
                rl_num_tubi Int0, is_delivery Int0)", "code_tratta"),
                            {{"_ix1", "code_tratta"}});
        // is_delivery closes the additions of both layouts, so it can answer for the whole list in
        // either branch. If a pass stopped halfway, say after sondata, the column is missing and
        // the next pass goes through the list again.
        if (c.hasColumn(name, QStringLiteral("is_delivery")))
            return true;
        return c.addColumns(name, {"num_tratti", "lun_tratto_cm", "ripristino_cm", "fk_tipo_progettazione", "sondata",
                                   "utilizzabile", "rl_num_cavi", "rl_num_tubi", "is_delivery"},
                            "INTEGER NOT NULL DEFAULT 0");
    }
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, scheda Int0, lun_tratto_cm Int0, fk_ripristino Int0, fk_propri Int0,
            fk_core_mater Int0, fk_surface_mater Int0, fk_ebw_tipo_p Int0, core_mat_1 Int0, larghezza Int0,
            shp_id TEXT, fk_guy_type Int0, ripristino_cm Int0, num_tratti Int0, fk_avanza Int0, fk_cantiere Int0,
            ripristino_lun_cm Int0, ripristino_acc Int0, ebw_flag_o Int0, flag_mt Int0, fk_man_bh Int0, sondata Int0,
            utilizzabile Int0, rl_num_cavi Int0, rl_num_tubi Int0, is_delivery Int0)", "code_tratta"),
                        {{"_ix1", "code_tratta"}});
    if (c.hasColumn(name, QStringLiteral("is_delivery")))
        return true;
    return c.addColumns(name, {"fk_propri", "ripristino_lun_cm", "ripristino_acc", "ebw_flag_o", "flag_mt", "fk_man_bh",
                               "sondata", "utilizzabile", "rl_num_cavi", "rl_num_tubi", "is_delivery"},
                        "INTEGER NOT NULL DEFAULT 0");
}

// occupation is written in full in the create text because its default is -1. It is also the last
// column added below, so finding it means fk_tipo_progettazione is there too.
bool createTratteTubi(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, fk_fondo Int0, fk_proprietario Int0, fk_diritto Int0, id_tubo Int0,
            fk_stato Int0, fk_materiale Int0, fk_tipo_progettazione Int0, occupation INTEGER NOT NULL DEFAULT -1)"));
    if (c.hasColumn(name, QStringLiteral("occupation")))
        return true;
    return c.addColumn(name, QStringLiteral("fk_tipo_progettazione"), kInt0)
        && c.addColumn(name, QStringLiteral("occupation"), QLatin1String(kOccupation));
}

bool createTratteTubiAb(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_tratta TEXT, fk_spec_tubo Int0, num_tubi Int0, len_cm Int0,
            fk_man_bh Int0, occupation INTEGER NOT NULL DEFAULT -1)"),
                        {{"_ix1", "code_tratta"}});
    if (c.hasColumn(name, QStringLiteral("occupation")))
        return true;
    // The order matters: with occupation first, a failure on fk_man_bh would leave the tested
    // column present, and later passes would skip the missing one.
    return c.addColumn(name, QStringLiteral("fk_man_bh"), kInt0)
        && c.addColumn(name, QStringLiteral("occupation"), QLatin1String(kOccupation));
}

// Each row ties a route to a duct. code_tubo must be given, while code_sotto_tubo may be null when
// no inner code applies.
bool createTubiInTratte(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_tubo TEXT NOT NULL, code_sotto_tubo TEXT NULL,
            fk_tipo_progettazione Int0)", "code_tratta_inf"),
                        {{"_ix1", "code_tratta_inf"}});
    return c.addColumn(name, QStringLiteral("fk_tipo_progettazione"), kInt0);
}

bool createCollcavo(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, fk_fondo Int0, fk_proprietario Int0, id_cavo Int0, priorita Int0,
            node_start TEXT, node_end TEXT)"));
    // The chain stops at the first failure. Old rows get priorita 0 and null in node_start and
    // node_end, the same as a new row that leaves them out.
    return c.addColumn(name, QStringLiteral("priorita"), kInt0)
        && c.addColumn(name, QStringLiteral("node_start"), QStringLiteral("TEXT"))
        && c.addColumn(name, QStringLiteral("node_end"), QStringLiteral("TEXT"));
}

// Both code_tubo and code_collcavo are NOT NULL without a default, so an insert that omits either
// one is refused.
bool createTratteCavo(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_tubo TEXT NOT NULL, code_collcavo TEXT NOT NULL, fk_stato Int0,
            fk_tipo_progettazione Int0)"),
                        {{"_ix1", "code_tubo"}});
    return c.addColumn(name, QStringLiteral("fk_tipo_progettazione"), kInt0);
}

bool createSheath(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, withGeometry(R"(notes TEXT, fk_sheath_id Int0, shp_id TEXT, label TEXT, lun_cavo Int0,
            posato Int0, fk_man_bh Int0)"));
    // Must be read before the column is added, because afterwards the answer would be true for
    // every table and the laying update below would not run.
    const bool hadLaid = c.hasColumn(name, QStringLiteral("posato"));
    c.addColumn(name, QStringLiteral("posato"), QLatin1String(kLaidDefault));
    if (!c.addColumn(name, QStringLiteral("fk_man_bh"), QLatin1String(kLaidDefault)))
        return false;
    // A table that already had posato keeps its values: the update is meant for the pass that
    // introduces the column, and repeating it would overrule later changes.
    if (hadLaid)
        return true;
    // Reads tratte_sheath and tratte_inf_ab, so both must exist by the time an old sheath table is
    // upgraded. A changed row with source 0 or 2 ends with 2 and one with source 1 keeps 1, while
    // rows with source 3 are left out, both as cables and as links or routes leading to them.
    return c.run(QLatin1String(kLayingUpdate));
}

// Links routes and sheaths, with an index for each direction. The laying update in createSheath
// goes through these two codes to find the cables of a route.
bool createTratteSheath(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("notes TEXT, code_tratta TEXT, code_sheath TEXT, fk_sheath_posato Int0"),
                        {{"_ix1", "code_tratta"}, {"_ix2", "code_sheath"}});
    return c.addColumn(name, QStringLiteral("fk_sheath_posato"), QLatin1String(kLaidDefault));
}

// The three geometry columns are listed by hand as nullable BLOBs and kGeometryBlock is not used,
// so a row may lack any of them.
bool createTerminazione(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(geom BLOB, geom_civico BLOB, geom_acc BLOB, notes TEXT, code_rete TEXT,
            code_building TEXT, distanza_acc_cm Int0, num_ui Int0, idcivico TEXT, fk_tipo_progettazione Int0)"),
                        {{"_ix1", "code_rete"}});
    return c.addColumn(name, QStringLiteral("idcivico"), QStringLiteral("TEXT"))
        && c.addColumn(name, QStringLiteral("fk_tipo_progettazione"), kInt0);
}

bool createTerminazioneDrop(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_building TEXT, code_rete TEXT, nome TEXT, fk_sheath_id Int0,
            fk_impianto Int0)"),
                        {{"_ix1", "code_building"}});
    // code_rete is nullable, so rows from before the upgrade hold null and queries joining on it
    // will not match them.
    return c.addColumn(name, QStringLiteral("code_rete"), QStringLiteral("TEXT"));
}

bool createTerminazioneNodi(Context& c, const QString& name)
{
    // The three indexes cover the links to drop, node and sheath. code_rete and orderid have none,
    // and an existing table is left unchanged.
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_drop TEXT, code_node TEXT, code_sheath TEXT, code_rete TEXT,
            fk_term_tipo_nodo Int0, orderid Int0)"),
                        {{"_ix1", "code_drop"}, {"_ix2", "code_node"}, {"_ix3", "code_sheath"}});
    return true;
}

} // namespace schema
