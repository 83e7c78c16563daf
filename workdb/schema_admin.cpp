// Work tables of inspections, groups, permits, documents, registry, attachments, reference
// layers, variants, price lists and the session metadata.
#include "schema_p.h"

#include "edimodel.h"

namespace schema {

namespace {

// Declaration for columns added to an existing table. The added-column calls don't pass through
// columns(), so the Int0 shorthand can't be used there. SQLite refuses a NOT NULL column on ALTER
// TABLE unless it has a non-null default, and rows already stored read as 0.
constexpr auto kInt0Paren = "INTEGER  NOT NULL DEFAULT (0)";

// Puts the common row columns before a table's own list and expands its shorthand: "orderid Int0"
// becomes "orderid INTEGER NOT NULL DEFAULT 0". The expansion is a plain text replacement, so no
// column name in a list may contain "Int0".
QString plain(const char* list)
{
    return rowHeader() + QLatin1String(",\n") + columns(list);
}

} // namespace

bool createZaruruza(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("notes TEXT, fl_zaruruza Int0, fl_da_coll Int0, fl_anomalia Int0"));
    // EdiModel::addColumn skips a column already present, so repeating this is harmless. It runs
    // on a statement of its own, not the one the pass checks at its end, so the returned false is
    // the only failure the pass sees.
    return c.addColumns(name, {"fl_da_coll", "fl_anomalia"}, kInt0Paren);
}

bool createNttGrMaster(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(titolo TEXT, gr_type Int0, cache_num_nec Int0, cache_num_ric Int0,
            cache_num_ott Int0, cache_num_neg Int0)"));
    // Comes before the early return below, so that a table which already has the counters still
    // gets gr_type.
    if (!c.addColumn(name, QStringLiteral("gr_type"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")))
        return false;
    // One counter stands for all four: they are added inside the savepoint of the pass, so they
    // are kept or rolled back together.
    if (c.hasColumn(name, QStringLiteral("cache_num_nec")))
        return true;
    // Groups already stored start with 0 in every counter, whatever members they have.
    const bool ok = c.addColumns(name, {"cache_num_nec", "cache_num_ric", "cache_num_ott", "cache_num_neg"}, kInt0Paren);
    // Reached only in the pass that adds the counters; later passes return above. A newly created
    // table skips it too, having no groups yet.
    c.model().cacheHolder().updateForce(false, true, false);
    return ok;
}

bool createNttGrMembers(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("code_gr_master TEXT, code_ntt TEXT"),
                        {{"_ix3", "code_gr_master,code_ntt"}, {"_ix2", "code_ntt"}});
    // Older layouts indexed (code_gr_master) alone as "_ix1": replace it once. Failures
    // stay on the shared statement, where the pass finds them.
    const QString oldIndex = name + QLatin1String("_ix1");
    // For ntt_gr_nodi this drops ntt_gr_nodi_ix1 and creates ntt_gr_nodi_ix3. The pair index
    // starts with code_gr_master, so it still serves lookups by group alone. The new index is
    // tried only after a successful drop, so a failed drop keeps its error on the statement.
    if (c.model().existsIndex(name, oldIndex) && c.run(QLatin1String("drop index %1").arg(oldIndex)))
        c.createIndex(name, {"_ix3", "code_gr_master,code_ntt"});
    return true;
}

bool createNttGrPermesso(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(notes TEXT, code_gr_master TEXT, tipo_permesso TEXT, fk_doc_ente Int0,
            fl_nulla_osta Int0, fl_vincolo Int0, fl_sil_ass Int0, dt_richiesta TEXT, dt_ricevuta TEXT,
            fl_necessari Int0, fl_ottenuto Int0)"),
                        {{"_ix1", "code_gr_master"}});
    return c.addColumns(name, {"fl_necessari", "fl_ottenuto"}, "INTEGER NOT NULL DEFAULT 0");
}

bool createNttGrDoc(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("notes TEXT, code_gr_permesso TEXT, code_doc_storage TEXT, orderid Int0"),
                        {{"_ix1", "code_gr_permesso"}, {"_ix2", "code_doc_storage"}});
    // A table found here is accepted as it stands. A column added to the list above would reach
    // new databases only, unless an addColumn step is put here as well.
    return true;
}

bool createDocStorage(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain(R"(bin_sent Int0, photo_path TEXT, descr TEXT, dt_doc TEXT, dt_scad TEXT,
            fk_doc_ente Int0, bin_uploaded Int0, client_path TEXT, f_ext TEXT)"));
    return true;
}

bool createAnagrafica(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("denom TEXT, email TEXT, telefono TEXT, indirizzo TEXT, notes TEXT"));
    return true;
}

// Two indexes, because the pair index can't serve a search by code_ntt alone. Neither is unique,
// so the same pair can be stored twice under different row codes.
bool createAnagraficaNodi(Context& c, const QString& name)
{
    if (!c.tableExists(name))
        return c.create(name, plain("notes TEXT, code_anagrafica TEXT, code_ntt TEXT"),
                        {{"_ix1", "code_anagrafica,code_ntt"}, {"_ix2", "code_ntt"}});
    return true;
}

bool createPhotos(Context& c, const QString& name, const QString& parentColumn)
{
    if (!c.tableExists(name)) {
        // Spelled out instead of using plain(), since the parent column takes its name from the
        // caller: code_node for node_photos, code_segment for segment_photos.
        const QString cols = QStringLiteral(R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
            code TEXT UNIQUE NOT NULL, dt_master TEXT, dt_local TEXT, id_master INTEGER, dt_exec TEXT NOT NULL,
            %1 TEXT NOT NULL, geom TEXT NOT NULL, h_accuracy DOUBLE, a_x DOUBLE, a_y DOUBLE, a_z DOUBLE,
            m_x DOUBLE, m_y DOUBLE, m_z DOUBLE, angleCalc DOUBLE, azimuth DOUBLE, photo_path TEXT, altitude DOUBLE,
            v_accuracy DOUBLE, bin_sent INTEGER DEFAULT 0, attach_type INTEGER DEFAULT 0 NOT NULL,
            f_ext TEXT DEFAULT 'jpg' NOT NULL, source INTEGER NOT NULL DEFAULT 0, gr_notes TEXT,
            created INTEGER NOT NULL DEFAULT 0)")
                                 .arg(parentColumn);
        // The index definition takes a bare character pointer, so the bytes need a named owner
        // that lives until create() returns.
        const QByteArray parent = parentColumn.toLatin1();
        // The suffix is the same for both tables: the index on code_segment is called
        // segment_photos_node.
        return c.create(name, cols, {{"_node", parent.constData()}});
    }
    // Stops at the first failure; the savepoint of the pass then undoes the columns already added.
    // Attachments stored before f_ext existed read as 'jpg'. Added columns go last, so the column
    // order differs from that of a new table and queries should name their columns.
    return c.addColumns(name, {"m_x", "m_y", "m_z", "angleCalc"}, "DOUBLE")
        && c.addColumn(name, QStringLiteral("attach_type"), QStringLiteral("integer default 0 not null"))
        && c.addColumn(name, QStringLiteral("f_ext"), QStringLiteral("text default 'jpg' not null"))
        && c.addColumn(name, QStringLiteral("source"), QStringLiteral("INTEGER NOT NULL DEFAULT (0)"))
        && c.addColumn(name, QStringLiteral("gr_notes"), QStringLiteral("TEXT"))
        && c.addColumn(name, QStringLiteral("created"), QStringLiteral("INTEGER NOT NULL DEFAULT (0)"));
}

bool createLayer(Context& c, const QString& name, bool isGrafo)
{
    if (!c.tableExists(name)) {
        if (!c.create(name, rowHeader() + QLatin1String(",\n") + QLatin1String(kGeometryBlock)
                                + QLatin1String(", notes TEXT, tipo TEXT")))
            return false;
        // Only grafo has stato. It is added after creation through the same call as the upgrade
        // below.
        return !isGrafo || c.addColumn(name, QStringLiteral("stato"), QStringLiteral("TEXT"));
    }
    if (!c.addColumn(name, QStringLiteral("tipo"), QStringLiteral("TEXT")))
        return false;
    return !isGrafo || c.addColumn(name, QStringLiteral("stato"), QStringLiteral("TEXT"));
}

bool createVariantiNtts(Context& c, const QString& name)
{
    // There is no code column here, so the automatic index on code is turned off and its "_uk1"
    // suffix goes to the pair. The same code_ntt may appear under different fk_table values, but
    // once under each.
    if (!c.tableExists(name))
        return c.create(name, QStringLiteral("fk_table INTEGER NOT NULL, code_ntt TEXT NOT NULL"),
                        {{"_uk1", "fk_table,code_ntt", true}}, false);
    return true;
}

bool createComputoLotti(Context& c)
{
    const QString name = QStringLiteral("computo_lotti");
    if (!c.tableExists(name))
        return c.create(name, QStringLiteral(R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
            code TEXT UNIQUE NOT NULL, intervento TEXT NOT NULL, lotto TEXT NOT NULL, descrizione TEXT NOT NULL,
            dt_update TEXT NOT NULL DEFAULT '19700101000000', formato INTEGER NOT NULL DEFAULT 0,
            sql_group_1 TEXT NULL, sql_group_2 TEXT NULL)"));
    // dt_update marks the whole group of four columns. A column introduced later needs its own
    // check before this return, or databases that already have dt_update would never get it.
    if (c.hasColumn(name, QStringLiteral("dt_update")))
        return true;
    // Existing lots take the 1970 text, which sorts before any later stamp of the same
    // fourteen-digit form.
    return c.addColumn(name, QStringLiteral("dt_update"), QStringLiteral("TEXT NOT NULL default '19700101000000'"))
        && c.addColumn(name, QStringLiteral("formato"), QStringLiteral("INTEGER NOT NULL default 0"))
        && c.addColumns(name, {"sql_group_1", "sql_group_2"}, "TEXT NULL");
}

// A code is unique only within its lot: "A1" may exist in lots L1 and L2, but a second "A1" in L1
// is refused. That is why code isn't declared UNIQUE and the automatic index on it is turned off.
bool createComputoVoci(Context& c)
{
    const QString name = QStringLiteral("computo_voci");
    if (!c.tableExists(name))
        return c.create(name, QStringLiteral(R"(pkid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
            code_lotto TEXT NOT NULL, code TEXT NOT NULL, descrizione TEXT NOT NULL, uom TEXT NOT NULL,
            prezzo_cent INTEGER NOT NULL, jsElig TEXT NULL, jsValue TEXT NULL, testData TEXT NULL,
            total_formula TEXT NULL)"),
                        {{"_uk1", "code_lotto,code", true}}, false);
    return c.addColumns(name, {"testData", "total_formula"}, "TEXT NULL");
}

// Created with a full statement, as it has neither the common row columns nor an index. The
// upgrade covers only some columns; others, such as photo_folder and last_role, are taken to be in
// any existing table.
bool createSyncMetadata(Context& c)
{
    const QString name = QStringLiteral("sync_metadata");
    if (!c.tableExists(name))
        return c.run(QStringLiteral(R"(CREATE TABLE sync_metadata (
            dt_sync TEXT, dt_sync_deco TEXT, dt_sync_alert TEXT, dt_upd_alert TEXT, initial_view TEXT,
            last_user TEXT, last_pass TEXT, remebers_pass TEXT, photo_folder TEXT, dwn_folder TEXT,
            load_folder TEXT, last_role TEXT, mapsOffline TEXT NOT NULL DEFAULT 'N', folder_360 TEXT,
            lotto TEXT, lotto_version TEXT, last_fun TEXT, sel_box TEXT, priv INTEGER, edit_ses INTEGER,
            edit_dt TEXT))"));
    // mapsOffline is the one column here that can't be null, so it alone needs a default; the
    // others read as null in rows already stored.
    return c.addColumn(name, QStringLiteral("mapsOffline"), QStringLiteral("TEXT NOT NULL DEFAULT 'N'"))
        && c.addColumns(name, {"folder_360", "lotto", "lotto_version", "last_fun", "sel_box"}, "TEXT")
        && c.addColumn(name, QStringLiteral("priv"), QStringLiteral("integer"))
        && c.addColumns(name, {"dt_sync_deco", "dt_sync_alert", "dt_upd_alert", "load_folder"}, "TEXT")
        && c.addColumn(name, QStringLiteral("edit_ses"), QStringLiteral("integer"))
        && c.addColumn(name, QStringLiteral("edit_dt"), QStringLiteral("text"));
}

} // namespace schema
