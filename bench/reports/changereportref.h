/*
 * Builds two xlsx workbooks from an SQLite project in which each compared table has a copy named
 * with the suffix _orig. For the differences, Report first fills one map of entries per table with
 * the state of each code, then adds parents, notes, labels and inspection flags, then compares
 * columns; the sheets are drawn from those maps, so the three passes must come before drawing. The
 * list workbook does not use the maps: it streams two ordered queries straight into its sheets.
 * Both paths share the decode cache and the grid that names a route after the nodes at its ends.
 */
#pragma once
// The change report (the differences workbook) and the list of every node and route, written
// the way a user of SQLite, GEOS and libxlsxwriter would and calling nothing of the system's
// own: each table's states from an anti-join each way and a join, its comparisons from one
// join of both copies, each kind of object's parents from one join, the nodes at a route's
// ends from a grid of the live nodes, each decode table read once, and the workbook written
// with libxlsxwriter directly. The benchmark checks that its workbooks equal ours.

#include <locale.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/Point.h>
#include <geos/io/WKBReader.h>

#include "rawwkb.h"

namespace reportref {

// Chooses how Report::column compares a value and what it records when the two sides differ.
enum Kind { Int, Text, Point, Geometry };
// Index of a table's map in Report's m_slots. SlotCount has to stay last, because it gives the
// size of that array.
enum Slot { Nodes, Routes, NodiInf, NodiRete, Terminazione, TratteInf, TubiInTratte, TratteTubi, SlotCount };
// Bits, so that one object can carry several at once; flags() combines them, and 0 means the
// object was not chosen for inspection.
enum Flag { ToDo = 1, Done = 2, Anomaly = 4 };
// NotCompared marks a code present on both sides until compare() turns it into Same or Changed.
// New and Deleted are final once enumerate() has set them.
enum State { NotCompared = 0, Same = 1, Changed = 2, New = 3, Deleted = 4 };

struct Column
{
    const char* name;
    Kind kind;
};

struct Table
{
    const char* name;
    Slot slot;
    std::vector<Column> columns;
};

// The tables in the order the report enumerates and compares them, each with its columns.
inline const std::vector<Table>& plan()
{
    // Built on the first call and shared afterwards. compare() makes its select from these names,
    // so a column added here is compared without further changes. The code is not listed, because
    // it is the key that joins the two copies.
    static const std::vector<Table> tables = {
        {"nodi_pt", Nodes, {{"geom", Point}, {"indirizzo", Text}, {"civico", Text}}},
        {"nodi_inf", NodiInf, {{"code_node", Text}, {"etichetta", Text}, {"fk_proprietario", Int},
                               {"fk_categoria_nodo", Int}, {"fk_tipoposa", Int}, {"fk_tipochiusino", Int},
                               {"fk_materiale", Int}, {"fk_sedeposa", Int}, {"fk_superficieposa", Int}, {"fk_lato", Int},
                               {"profondita_cm", Int}, {"dist_centro_cm", Int}, {"fk_logochiusino", Int},
                               {"fk_diritto", Int}, {"fk_stato", Int}, {"fk_fondo", Int}}},
        {"nodi_rete", NodiRete, {{"code_node", Text}, {"parent_code", Text}, {"etichetta", Text},
                                 {"fk_proprietario", Int}, {"fk_funzione", Int}, {"scorta", Int}, {"fk_stato", Int},
                                 {"fk_fondo", Int}}},
        {"terminazione", Terminazione, {{"code_rete", Text}, {"code_building", Text}, {"geom", Point},
                                        {"geom_civico", Point}, {"geom_acc", Point}, {"distanza_acc_cm", Int},
                                        {"num_ui", Int}}},
        {"tratte_ln", Routes, {{"geom", Geometry}, {"lunghezza_cm", Int}}},
        {"tratte_inf", TratteInf, {{"code_tratta", Text}, {"fk_proprietario", Int}, {"fk_diritto", Int},
                                   {"fk_categoria_inf", Int}, {"fk_tipologia", Int}, {"fk_segnalazione", Int},
                                   {"fk_lato", Int}, {"fk_sedeposa", Int}, {"fk_superficieposa", Int},
                                   {"profondita_cm", Int}, {"dist_centro_cm", Int}, {"fk_stato", Int},
                                   {"fk_materiale", Int}, {"data_messa_esercizio", Text}, {"fk_fondo", Int},
                                   {"num_tratti", Int}, {"lun_tratto_cm", Int}, {"ripristino_cm", Int}}},
        {"tratte_tubi", TratteTubi, {{"fk_fondo", Int}, {"fk_proprietario", Int}, {"fk_diritto", Int},
                                     {"id_tubo", Int}, {"fk_stato", Int}, {"fk_materiale", Int}}},
        {"tubi_in_tratte", TubiInTratte, {{"code_tratta_inf", Text}, {"code_tubo", Text}, {"code_sotto_tubo", Text}}},
    };
    return tables;
}

// What the report knows about one code of one table. The changes are kept in a map, so they are
// printed in alphabetical order of column name and not in the order of plan().
struct Entry
{
    int state = NotCompared;
    std::set<std::string> parents;
    std::map<std::string, std::pair<std::string, std::string>> changes; // column -> (working, original)
    int inspection = 0;
    // Both lengths are centimetres and are filled for routes only: asBuilt comes from the _orig
    // copy and measured from the working table. A new route keeps asBuilt at 0, and a deleted one
    // keeps measured at 0.
    long long asBuilt = 0;
    long long measured = 0;
    int category = 0;
    int typology = 0;
    std::string notes;
    std::string label;
};
using Objects = std::map<std::string, Entry>;

// Owns one prepared statement and finalizes it at the end of its scope, which is why copying is
// forbidden: two owners would finalize it twice.
class Stmt
{
public:
    Stmt(sqlite3* h, const std::string& sql)
    {
        // A statement that fails to prepare is reported on stderr and leaves the pointer null.
        // next() then returns false, so the caller sees an empty result and carries on.
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &m_s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "reference: %s: %s\n", sqlite3_errmsg(h), sql.c_str());
    }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Parameters count from 1, while the column numbers of the readers below count from 0.
    void bind(int i, long long v) { sqlite3_bind_int64(m_s, i, v); }
    bool next() { return m_s && sqlite3_step(m_s) == SQLITE_ROW; }
    // SQLite gives 0 for a null, so through this reader a missing number and a stored zero look
    // the same.
    long long integer(int c) const { return sqlite3_column_int64(m_s, c); }
    std::string text(int c) const
    {
        // The text has to be fetched before its byte count, since fetching may convert the value
        // and change its size. A null becomes an empty string.
        const unsigned char* t = sqlite3_column_text(m_s, c);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(m_s, c))) : std::string();
    }
    // The returned pointer belongs to SQLite and holds only until the next step, so it has to be
    // used before next() is called again. It is null for an SQL null and for an empty blob.
    const void* blob(int c, std::size_t& size) const
    {
        const void* b = sqlite3_column_blob(m_s, c);
        size = size_t(sqlite3_column_bytes(m_s, c));
        return b;
    }

private:
    sqlite3_stmt* m_s = nullptr;
};

// The decimal sign follows the current locale, so callers need a live CNumbers to get a point:
// fixed(5, 1) then gives 5.0.
inline std::string fixed(double v, int decimals)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

inline std::string trimmed(const std::string& s)
{
    const char* space = " \t\n\v\f\r";
    const std::size_t first = s.find_first_not_of(space);
    // Once a first non-space character is known to exist, the search from the end must find one
    // too, so the length cannot go wrong. A text of nothing but white space becomes empty.
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Decimals with a point while it lives, whatever the process's locale.
class CNumbers
{
public:
    // Copies the thread's current locale, replaces just its number rules with those of C and
    // installs the result for this thread alone. newlocale takes over the copy, so m_c is the one
    // object left to free.
    CNumbers() : m_c(newlocale(LC_NUMERIC_MASK, "C", duplocale(uselocale(locale_t(0))))) { m_old = uselocale(m_c); }
    ~CNumbers()
    {
        // The old locale must be back in place before the other is freed, because freeing a locale
        // still in use is undefined.
        uselocale(m_old);
        freelocale(m_c);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t m_c;
    locale_t m_old;
};

// The live nodes that have an infrastructure row, by the unit cell their point lies in, with
// the label of that row (the first one).
class NodeGrid
{
public:
    explicit NodeGrid(sqlite3* h)
    {
        // The order by is needed: it brings the rows of one node together with its earliest
        // infrastructure row in front, and comparing with the previous pkid is then enough to drop
        // the rest.
        Stmt q(h, "select a.pkid,a.geom,b.etichetta from nodi_pt a join nodi_inf b on b.code_node=a.code "
                  "where a.source!=3 order by a.pkid,b.pkid");
        long long last = -1;
        while (q.next()) {
            if (q.integer(0) == last)
                continue;
            // Remembered before the geometry is decoded, so a node whose point cannot be read is
            // dropped with all its rows instead of being tried again for the next one.
            last = q.integer(0);
            std::size_t size = 0;
            const void* wkb = q.blob(1, size);
            rawwkb::XY p;
            if (wkb && rawwkb::point(wkb, size, p))
                m_cells[key(std::floor(p.x), std::floor(p.y))].push_back({p.x, p.y, q.text(2)});
        }
    }

    // The label of the nearest node no more than 1 unit away.
    std::string nearest(double x, double y) const
    {
        const Node* best = nullptr;
        double bestS = 0;
        // Cells are one unit wide, so a node at most 1 unit away lies in the point's own cell or
        // one of its eight neighbours. For a point at x = 10.2 a node at x = 9.3 sits in cell 9,
        // which a look at cell 10 alone would miss.
        for (double i = std::floor(x) - 1; i <= std::floor(x) + 1; ++i) {
            for (double j = std::floor(y) - 1; j <= std::floor(y) + 1; ++j) {
                const auto cell = m_cells.find(key(i, j));
                if (cell == m_cells.end())
                    continue;
                for (const Node& n : cell->second) {
                    const double s = (n.x - x) * (n.x - x) + (n.y - y) * (n.y - y);
                    // Distances are compared as squares, which avoids the root: 0.9 units gives
                    // 0.81 and passes, and exactly 1 still counts. The strict comparison with
                    // bestS keeps the node found first when two are equally near.
                    if (s <= 1 && (!best || s < bestS)) {
                        best = &n;
                        bestS = s;
                    }
                }
            }
        }
        // The two fixed words differ in meaning: the first says that no node is in reach, the
        // second that a node is there but has an empty label.
        if (!best)
            return "ASSENTE";
        return best->label.empty() ? "ANONIMO" : best->label;
    }

    std::string routeEnds(const void* wkb, std::size_t size) const
    {
        std::vector<rawwkb::Part> parts;
        std::uint32_t type = 0;
        const rawwkb::XY* first = nullptr;
        const rawwkb::XY* last = nullptr;
        // WKB type 5 is a multilinestring; other types, a missing geometry and one without
        // vertices get the fixed name below. The name uses the first vertex of the first filled
        // part and the last vertex of the last one, so gaps between parts do not matter. Both
        // pointers refer into parts, which has to stay alive until the end.
        if (wkb && rawwkb::Reader(wkb, size).read(type, parts) && type == 5) {
            for (const rawwkb::Part& part : parts) {
                if (part.empty())
                    continue;
                if (!first)
                    first = &part.front();
                last = &part.back();
            }
        }
        if (!first)
            return "ANONIMA";
        return nearest(first->x, first->y) + "-" + nearest(last->x, last->y);
    }

private:
    struct Node
    {
        double x, y;
        std::string label;
    };
    // Packs two cell numbers into one key, i in the upper 32 bits and j in the lower. The mask is
    // needed for negative j: with i = 2 and j = -1 the key is 0x00000002FFFFFFFF, while without it
    // the sign bits of j would overwrite the half that holds i.
    static unsigned long long key(double i, double j)
    {
        return (static_cast<unsigned long long>(static_cast<long long>(i)) << 32)
            ^ (static_cast<unsigned long long>(static_cast<long long>(j)) & 0xFFFFFFFFULL);
    }
    std::unordered_map<unsigned long long, std::vector<Node>> m_cells;
};

// Descriptions of the decode tables, each read once.
class Decodes
{
public:
    explicit Decodes(sqlite3* h) : m_h(h) {}
    // The returned reference stays valid while this object lives, because a loaded table is not
    // changed again and neither map moves its elements. An id without a row gives a reference to a
    // static empty string.
    const std::string& descr(long long id, const char* table)
    {
        auto found = m_tables.find(table);
        if (found == m_tables.end()) {
            // The entry is created before the query runs, so a table that is empty or cannot be
            // read is remembered as such and not queried again.
            std::unordered_map<long long, std::string>& rows = m_tables[table];
            Stmt q(m_h, std::string("select pkid,descr from ") + table);
            while (q.next())
                rows[q.integer(0)] = q.text(1);
            found = m_tables.find(table);
        }
        static const std::string none;
        const auto row = found->second.find(id);
        return row == found->second.end() ? none : row->second;
    }
    // Falls back to the number itself when there is no description or it is empty, so an unknown
    // id 7 appears as 7 in the sheet and not as a blank cell.
    std::string orNumber(long long id, const char* table)
    {
        const std::string& d = descr(id, table);
        return d.empty() ? std::to_string(id) : d;
    }

private:
    sqlite3* m_h;
    std::map<std::string, std::unordered_map<long long, std::string>> m_tables;
};

// The eleven cell formats, in the order the workbook defines them.
struct Formats
{
    lxw_format *centre, *left, *title, *centrePlain, *yellow, *green, *greyCentre, *greyLeft, *greyTitle,
        *greyCentrePlain, *header;

    // The formats belong to the workbook and are freed when it is closed, so this struct is only
    // usable until then and has nothing to release.
    explicit Formats(lxw_workbook* book)
    {
        auto make = [book](bool centred, bool number, bool bold, bool border, long fill) {
            lxw_format* f = workbook_add_format(book);
            format_set_font_size(f, 11);
            format_set_text_wrap(f);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            if (centred)
                format_set_align(f, LXW_ALIGN_CENTER);
            // Built-in number format 2 shows two decimals. The plain variants leave it out, so
            // that counts appear as whole numbers.
            if (number)
                format_set_num_format_index(f, 2);
            if (bold)
                format_set_bold(f);
            if (border)
                format_set_border(f, LXW_BORDER_THIN);
            // A fill of -1 leaves the background unset.
            if (fill >= 0)
                format_set_bg_color(f, lxw_color_t(fill));
            return f;
        };
        centre = make(true, true, false, false, -1);
        left = make(false, true, false, false, -1);
        title = make(false, true, true, true, -1);
        centrePlain = make(true, false, false, false, -1);
        yellow = make(true, true, false, false, 0xFFFF00);
        green = make(true, true, false, false, 0x50FF00);
        greyCentre = make(true, true, false, false, 0xDDDDDD);
        greyLeft = make(false, true, false, false, 0xDDDDDD);
        greyTitle = make(false, true, true, true, 0xDDDDDD);
        greyCentrePlain = make(true, false, false, false, 0xDDDDDD);
        header = make(true, false, true, true, 0x9BC2E6);
    }
};

// An empty text is a blank cell.
inline void put(lxw_worksheet* s, int r, int c, const std::string& text, lxw_format* f)
{
    // A blank written with a format still carries its fill, so the grey band runs on through cells
    // without a value.
    if (text.empty())
        worksheet_write_blank(s, lxw_row_t(r), lxw_col_t(c), f);
    else
        worksheet_write_string(s, lxw_row_t(r), lxw_col_t(c), text.c_str(), f);
}

// Merges within one row. The library refuses a range of a single cell, so c2 has to be greater
// than c1, as it is in the calls below.
inline void merge(lxw_worksheet* s, int r, int c1, int c2, const std::string& text, lxw_format* f)
{
    worksheet_merge_range(s, lxw_row_t(r), lxw_col_t(c1), lxw_row_t(r), lxw_col_t(c2), text.c_str(), f);
}

inline void widths(lxw_worksheet* s, std::initializer_list<double> list)
{
    int c = 0;
    for (double w : list) {
        worksheet_set_column(s, lxw_col_t(c), lxw_col_t(c), w, nullptr);
        ++c;
    }
}

inline int flags(long long toDo, long long done, long long anomaly)
{
    return (toDo > 0 ? ToDo : 0) | (done > 0 ? Done : 0) | (anomaly > 0 ? Anomaly : 0);
}

// Keeps the database handle without closing it, together with the maps the differences are built
// in. Entries stay in those maps after a workbook is written.
class Report
{
public:
    // The WKB reader keeps a reference to the factory, so the factory has to outlive this object.
    Report(sqlite3* h, const geos::geom::GeometryFactory& factory) : m_h(h), m_reader(factory), m_deco(h) {}

    // The differences workbook; false when the library refused it.
    bool differences(const std::string& path)
    {
        // Must exist before numbers are formatted: the compare pass already turns distances and
        // lengths into text through fixed().
        CNumbers c;
        // Every table is enumerated before parents() runs, because that pass adds data to existing
        // entries and skips unknown codes. compare() likewise fills only entries that enumerate()
        // left as NotCompared.
        for (const Table& t : plan())
            enumerate(t);
        parents();
        for (const Table& t : plan())
            compare(t);
        lxw_workbook* book = workbook_new(path.c_str());
        if (!book)
            return false;
        Formats f(book);
        // The order of these calls is the order of the sheets in the workbook. The flag selects
        // routes or nodes, so one function serves both.
        elenco(book, f, true);
        misure(book, f);
        anomalie(book, f, true);
        elenco(book, f, false);
        anomalie(book, f, false);
        // The generated projects have no photos: the photo sheets keep their width only.
        Stmt photos(m_h, "select (select count(*) from segment_photos)+(select count(*) from node_photos)");
        // A project with photos is refused rather than reported without them. The workbook is
        // still closed on that path, since closing is what frees it.
        if (!photos.next() || photos.integer(0) != 0) {
            std::fprintf(stderr, "reference: the project has photos, which it does not draw\n");
            workbook_close(book);
            return false;
        }
        for (const char* name : {"Foto tratte", "Foto nodi"})
            worksheet_set_column(workbook_add_worksheet(book, name), 0, 0, 100, nullptr);
        // The file is written at this point, so a path that cannot be written shows up here as a
        // false result.
        return workbook_close(book) == LXW_NO_ERROR;
    }

    // The list of every node and route, or of those chosen for inspection, row by row.
    bool list(const std::string& path, bool inspectedOnly)
    {
        m_inspectedOnly = inspectedOnly;
        CNumbers c;
        lxw_workbook_options options = {};
        // In this mode the library writes a row out once a later one is begun and cannot go back
        // to it. The list functions therefore fill each sheet strictly from top to bottom.
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
        if (!book)
            return false;
        Formats f(book);
        NodeGrid grid(m_h);
        listRoutes(book, f, grid);
        listNodes(book, f);
        return workbook_close(book) == LXW_NO_ERROR;
    }

private:
    Objects& slot(Slot s) { return m_slots[s]; }

    void enumerate(const Table& t)
    {
        const std::string name = t.name;
        const bool routes = t.slot == Routes;
        Objects& objects = slot(t.slot);
        // Source 3 marks a row as removed although it is still in the table. A code counts as new
        // when it has a live row and no counterpart in the original copy.
        Stmt added(m_h, "select a.code" + std::string(routes ? ",a.lunghezza_cm" : "") + " from " + name
                            + " a where a.source!=3 and not exists (select 1 from " + name + "_orig b where b.code=a.code)");
        while (added.next()) {
            Entry& e = objects[added.text(0)];
            e.state = New;
            if (routes)
                e.measured = added.integer(1);
        }
        // The source test sits inside the subquery, so an original code counts as deleted both
        // when its working row is gone and when that row is still there with source 3.
        Stmt gone(m_h, "select b.code" + std::string(routes ? ",b.lunghezza_cm" : "") + " from " + name
                           + "_orig b where not exists (select 1 from " + name + " a where a.code=b.code and a.source!=3)");
        while (gone.next()) {
            Entry& e = objects[gone.text(0)];
            e.state = Deleted;
            if (routes)
                e.asBuilt = gone.integer(1);
        }
        // Live codes that exist on both sides. Their state stays open until compare() has looked
        // at the columns, while the lengths of routes are taken now because the totals need them
        // even for unchanged routes.
        Stmt both(m_h, "select a.code" + std::string(routes ? ",a.lunghezza_cm,b.lunghezza_cm" : "") + " from " + name
                           + " a join " + name + "_orig b on b.code=a.code where a.source!=3");
        while (both.next()) {
            Entry& e = objects[both.text(0)];
            e.state = NotCompared;
            if (routes) {
                e.measured = both.integer(1);
                e.asBuilt = both.integer(2);
            }
        }
    }

    void compare(const Table& t)
    {
        std::string a, b;
        for (const Column& c : t.columns) {
            a += std::string(",a.") + c.name;
            b += std::string(",b.") + c.name;
        }
        Objects& objects = slot(t.slot);
        // The result holds the code, then the n working columns, then the n original ones: with
        // three columns the working values are at 1 to 3 and the originals at 4 to 6. The join
        // does not filter by source, because rows with source 3 are already Deleted and are
        // skipped by the state test below.
        Stmt q(m_h, "select a.code" + a + b + " from " + t.name + " a join " + t.name + "_orig b on b.code=a.code");
        const int n = int(t.columns.size());
        while (q.next()) {
            const auto found = objects.find(q.text(0));
            // Besides the deleted codes, this also stops a repeated row: the first row of a code
            // sets its state, and later ones no longer find NotCompared.
            if (found == objects.end() || found->second.state != NotCompared)
                continue;
            Entry& e = found->second;
            bool same = true;
            for (int i = 0; i < n; ++i)
                same = column(q, 1 + i, 1 + n + i, t.columns[size_t(i)], e.changes) && same;
            e.state = same ? Same : Changed;
        }
    }

    rawwkb::XY point(const Stmt& q, int c)
    {
        std::size_t size = 0;
        const void* wkb = q.blob(c, size);
        rawwkb::XY p;
        // A missing or unreadable point is replaced by a value-initialised one, so the comparison
        // goes on without a special case.
        if (!wkb || !rawwkb::point(wkb, size, p))
            p = {};
        return p;
    }

    // Null stands for a missing value as well as for bytes GEOS rejects; column() then counts its
    // length as 0.
    std::unique_ptr<geos::geom::Geometry> geometry(const Stmt& q, int c)
    {
        std::size_t size = 0;
        const void* wkb = q.blob(c, size);
        if (!wkb || size == 0)
            return nullptr;
        try {
            return m_reader.read(static_cast<const unsigned char*>(wkb), size);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    bool column(const Stmt& q, int work, int orig, const Column& c,
                std::map<std::string, std::pair<std::string, std::string>>& changes)
    {
        // Returns true when the two sides count as equal. Otherwise it stores the working value
        // first and the original second, an order that the anomaly sheet relies on when it fills
        // its last two columns.
        switch (c.kind) {
        case Int: {
            const long long x = q.integer(work), y = q.integer(orig);
            if (x == y)
                return true;
            changes[c.name] = {std::to_string(x), std::to_string(y)};
            return false;
        }
        case Text: {
            const std::string x = q.text(work), y = q.text(orig);
            // Blanks at the ends do not make a difference, so " A" and "A" are equal. When the
            // texts do differ, they are stored untrimmed, as they are in the database.
            if (trimmed(x) == trimmed(y))
                return true;
            changes[c.name] = {x, y};
            return false;
        }
        case Point: {
            const rawwkb::XY p = point(q, work), o = point(q, orig);
            // The two stored texts are of different kinds: the working side gets the distance
            // moved and the original side its old position. From (100, 200) to (103, 204) they are
            // "5.0 m" and "100.00,200.00". A shift below 0.001 is ignored.
            const double d = std::hypot(p.x - o.x, p.y - o.y);
            if (d < 0.001)
                return true;
            changes[c.name] = {fixed(d, 1) + " m", fixed(o.x, 2) + "," + fixed(o.y, 2)};
            return false;
        }
        case Geometry: {
            const auto g = geometry(q, work), h = geometry(q, orig);
            const double lg = g ? g->getLength() : 0, lh = h ? h->getLength() : 0;
            // Two lines are equal when their lengths and their centroids agree within 0.001, so a
            // line drawn in the opposite direction counts as unchanged. The centroid is compared
            // only if both sides have one. The recorded values are the lengths, and a line that
            // was merely moved therefore shows the same number twice.
            bool same = std::fabs(lg - lh) < 0.001;
            if (same && g && h && !g->isEmpty() && !h->isEmpty()) {
                const auto cg = g->getCentroid(), ch = h->getCentroid();
                if (cg && ch && !cg->isEmpty() && !ch->isEmpty())
                    same = std::hypot(cg->getX() - ch->getX(), cg->getY() - ch->getY()) < 0.001;
            }
            if (same)
                return true;
            changes[c.name] = {fixed(lg, 2), fixed(lh, 2)};
            return false;
        }
        }
        return false;
    }

    // Parents, notes, categories and labels from one join per kind of object; with several
    // rows for one object the last one read stays.
    void parents()
    {
        // Built once for the whole pass, since every route asks it for two nodes.
        NodeGrid grid(m_h);
        struct Join
        {
            Slot slot;
            const char* sql;
        };
        // The first three columns have one meaning in all the selects: the object's code, the code
        // of the node or route it belongs to, and its notes. Nodes and routes are their own
        // parents. The extra columns are read only in the branches for those two slots.
        const Join joins[] = {
            {Nodes, "select a.code,a.code,a.notes,b.fk_categoria_nodo,b.etichetta from nodi_pt a join nodi_inf b "
                    "on b.code_node=a.code order by b.pkid"},
            {Routes, "select a.code,a.code,a.notes,b.fk_categoria_inf,b.fk_tipologia,a.geom from tratte_ln a "
                     "join tratte_inf b on b.code_tratta=a.code order by b.pkid"},
            {NodiInf, "select code,code_node,notes from nodi_inf"},
            {NodiRete, "select code,code_node,notes from nodi_rete"},
            {TratteInf, "select code,code_tratta,notes from tratte_inf"},
            {TubiInTratte, "select a.code,b.code_tratta,a.notes from tubi_in_tratte a join tratte_inf b "
                           "on b.code=a.code_tratta_inf"},
            {TratteTubi, "select t.code,b.code_tratta,t.notes from tratte_tubi t join tubi_in_tratte a "
                         "on a.code_tubo=t.code join tratte_inf b on b.code=a.code_tratta_inf order by a.pkid"},
            {Terminazione, "select a.code,b.code_node,a.notes from terminazione a join nodi_rete b on b.code=a.code_rete"},
        };
        for (const Join& j : joins) {
            Objects& objects = slot(j.slot);
            Stmt q(m_h, j.sql);
            while (q.next()) {
                const auto found = objects.find(q.text(0));
                if (found == objects.end())
                    continue;
                Entry& e = found->second;
                // Parents accumulate while the other values are overwritten. A tube that runs
                // through two routes thus keeps both as parents and is later listed under each.
                e.parents.insert(q.text(1));
                e.notes = q.text(2);
                if (j.slot == Nodes) {
                    e.category = int(q.integer(3));
                    e.label = q.text(4).empty() ? "ANONIMO" : q.text(4);
                } else if (j.slot == Routes) {
                    e.category = int(q.integer(3));
                    // The typology is taken for category 1 alone; for other categories it is
                    // looked up as 0.
                    e.typology = e.category == 1 ? int(q.integer(4)) : 0;
                    std::size_t size = 0;
                    const void* wkb = q.blob(5, size);
                    e.label = grid.routeEnds(wkb, size);
                }
            }
        }
        // Objects without a row here, or with one marked as source 3, keep inspection at 0, and
        // the sheets then pass over them.
        for (const auto& [s, table] : {std::pair<Slot, const char*>{Nodes, "zaruruza_nodi"}, {Routes, "zaruruza_tratte"}}) {
            Objects& objects = slot(s);
            Stmt q(m_h, std::string("select code,fl_da_coll,fl_zaruruza,fl_anomalia from ") + table + " where source!=3");
            while (q.next()) {
                const auto found = objects.find(q.text(0));
                if (found != objects.end())
                    found->second.inspection = flags(q.integer(1), q.integer(2), q.integer(3));
            }
        }
    }

    static std::string inspectionLabel(int f)
    {
        // One word is shown even when several bits are set, the most serious first: with Done and
        // Anomaly together the cell says ANOMALIE.
        return (f & Anomaly) ? "ANOMALIE" : (f & Done) ? "ZARURUZA" : (f & ToDo) ? "DA COLLAUDARE" : "";
    }

    std::string categoryText(const Entry& e, bool routes)
    {
        std::string text = m_deco.descr(e.category, routes ? "idcategoria_inf" : "idcategoria_nodo");
        if (routes) {
            const std::string& typology = m_deco.descr(e.typology, "idtipologia");
            // The dash is added together with the typology, so a route without a described
            // typology shows its category alone.
            if (!typology.empty())
                text += "-" + typology;
        }
        return text;
    }

    // Chooses the white or the grey variant of a format. Callers flip grey after each object,
    // which gives the alternating bands.
    struct Style
    {
        Formats& f;
        bool grey = false;
        lxw_format* title() const { return grey ? f.greyTitle : f.title; }
        lxw_format* centre() const { return grey ? f.greyCentre : f.centre; }
        lxw_format* left() const { return grey ? f.greyLeft : f.left; }
        lxw_format* count() const { return grey ? f.greyCentrePlain : f.centrePlain; }
    };

    // Writes four rows: headings, the base figures, the part figures and the part as a percentage
    // of the base. With n1 = 4, n2 = 1, 10000 cm and 2500 cm, the last row shows 25 for both.
    static void totals(lxw_worksheet* s, Formats& f, int r, long long n1, long long cm1, const char* l1, long long n2,
                       long long cm2, const char* l2, const char* share)
    {
        put(s, r, 0, "Numero", f.centrePlain);
        put(s, r, 1, "Metri", f.centrePlain);
        put(s, r, 2, "", f.centrePlain);
        worksheet_write_number(s, lxw_row_t(r + 1), 0, double(n1), f.centrePlain);
        worksheet_write_number(s, lxw_row_t(r + 1), 1, cm1 / 100.0, f.centre);
        put(s, r + 1, 2, l1, f.centre);
        worksheet_write_number(s, lxw_row_t(r + 2), 0, double(n2), f.centrePlain);
        worksheet_write_number(s, lxw_row_t(r + 2), 1, cm2 / 100.0, f.centre);
        put(s, r + 2, 2, l2, f.centre);
        // Guards both divisions. Without objects the row is plain zeros; with objects but a base
        // length of 0, only the metres share is set to 0.
        if (n1 == 0) {
            worksheet_write_number(s, lxw_row_t(r + 3), 0, 0, f.centrePlain);
            worksheet_write_number(s, lxw_row_t(r + 3), 1, 0, f.centrePlain);
        } else {
            worksheet_write_number(s, lxw_row_t(r + 3), 0, double(n2) / double(n1) * 100.0, f.centre);
            worksheet_write_number(s, lxw_row_t(r + 3), 1, cm1 == 0 ? 0.0 : double(cm2) / double(cm1) * 100.0, f.centre);
        }
        put(s, r + 3, 2, share, f.centre);
    }

    void elenco(lxw_workbook* book, Formats& f, bool routes)
    {
        lxw_worksheet* s = workbook_add_worksheet(book, routes ? "Elenco tratte" : "Elenco nodi");
        widths(s, {20, 20, 42});
        worksheet_set_row(s, 0, 30, nullptr);
        put(s, 0, 0, "Nome\nCodice", f.header);
        put(s, 0, 1, "Tipologia di verifica", f.header);
        put(s, 0, 2, "Tipo\nNote", f.header);
        Style style{f};
        int row = 1;
        long long n = 0, k = 0, total = 0, measured = 0;
        for (const auto& [code, e] : slot(routes ? Routes : Nodes)) {
            // Counted before the inspection test, so the base figures cover every entry in the
            // map, deleted ones included, while k and measured cover the inspected ones. The last
            // rows of the sheet compare the two.
            ++n;
            total += e.measured;
            if (e.inspection == 0)
                continue;
            ++k;
            measured += e.measured;
            merge(s, row, 0, 1, e.label, style.title());
            put(s, row, 2, categoryText(e, routes), style.title());
            put(s, row + 1, 0, code, style.centre());
            put(s, row + 1, 1, inspectionLabel(e.inspection), style.centre());
            put(s, row + 1, 2, e.notes, style.centre());
            // An object takes two rows, its label and category above and its code, inspection word
            // and notes below. The map supplies the objects in code order.
            row += 2;
            style.grey = !style.grey;
        }
        // The row counter already points at the first free row, so adding 1 leaves an empty row
        // between the list and the totals.
        const int r = row + 1;
        if (routes) {
            totals(s, f, r, n, total, "Infrastruttura", k, measured, "Misurato", "% Misurato");
            return;
        }
        put(s, r, 0, "Numero", f.centrePlain);
        put(s, r, 1, "", f.centrePlain);
        worksheet_write_number(s, lxw_row_t(r + 1), 0, double(n), f.centrePlain);
        merge(s, r + 1, 1, 2, "Nodi infrastruttura", f.centre);
        worksheet_write_number(s, lxw_row_t(r + 2), 0, double(k), f.centrePlain);
        merge(s, r + 2, 1, 2, "Nodi collaudati", f.centre);
        worksheet_write_number(s, lxw_row_t(r + 3), 0, n == 0 ? 0.0 : double(k) / double(n) * 100.0, f.centre);
        merge(s, r + 3, 1, 2, "% Infrastruttura collaudata", f.centre);
    }

    void misure(lxw_workbook* book, Formats& f)
    {
        lxw_worksheet* s = workbook_add_worksheet(book, "Misure tratte");
        widths(s, {20, 15, 15, 12, 15});
        worksheet_set_row(s, 0, 30, nullptr);
        int c = 0;
        for (const char* h : {"Codice", "NT2 As Built (m)", "Misurati in campo (m)", "Tolleranza +/- 20%", "Delta (m)"})
            put(s, 0, c++, h, f.header);
        int row = 1;
        long long n = 0, k = 0, measured = 0, measuredOk = 0;
        for (const auto& [code, e] : slot(Routes)) {
            if (e.inspection == 0)
                continue;
            // Both lengths are centimetres, so the ratio needs no conversion. A route without an
            // original length gets 0, which lies outside the tolerance and is reported as KO.
            const double ratio = e.asBuilt > 0.00001 ? double(e.measured) / double(e.asBuilt) : 0.0;
            // The limits are included. For 100 m as built, 119 m gives 1.19 and is OK, while 125 m
            // gives 1.25 and is KO.
            const bool ok = ratio >= 0.8 && ratio <= 1.2;
            lxw_format* fmt = ok ? f.green : f.centre;
            put(s, row, 0, code, fmt);
            worksheet_write_number(s, lxw_row_t(row), 1, e.asBuilt / 100.0, fmt);
            worksheet_write_number(s, lxw_row_t(row), 2, e.measured / 100.0, fmt);
            put(s, row, 3, ok ? "OK" : "KO", fmt);
            worksheet_write_number(s, lxw_row_t(row), 4, (e.measured - e.asBuilt) / 100.0, fmt);
            ++row;
            ++n;
            measured += e.measured;
            if (ok) {
                ++k;
                measuredOk += e.measured;
            }
        }
        // Here the base is the inspected routes and the part is those within tolerance, unlike the
        // totals of the route list, where the base is all routes.
        totals(s, f, row + 1, n, measured, "Misurato", k, measuredOk, "Misurato Ok", "% Misurato Ok");
    }

    void anomalie(lxw_workbook* book, Formats& f, bool routes)
    {
        lxw_worksheet* s = workbook_add_worksheet(book, routes ? "Anomalie tratte" : "Anomalie nodi");
        widths(s, {21, 15, 27, 8, 8});
        worksheet_set_row(s, 1, 30, nullptr);
        merge(s, 0, 0, 4, routes ? "Tratta" : "Nodo", f.header);
        int c = 0;
        for (const char* h : {"Oggetto ID", "Anomalia", "Note", "NT2 As Built", "Misurato"})
            put(s, 1, c++, h, f.header);
        // The same index is used for the child table, its title and its group in listed, so the
        // two arrays have to stay in step.
        const Slot children[3] = {routes ? TratteInf : NodiInf, routes ? TubiInTratte : NodiRete,
                                  routes ? TratteTubi : Terminazione};
        const char* titles[3] = {
            routes ? "Elenco modifiche: TRATTE_INF - Id tratta: " : "Elenco modifiche: NODI_INF - Id nodo: ",
            routes ? "Elenco modifiche: TUBI_IN_TRATTE - Id tratta: " : "Elenco modifiche: NODI_RETE - Id nodo: ",
            routes ? "Elenco modifiche: TRATTE_TUBI - Id tratta: " : "Elenco modifiche: TERMINAZIONE - Id nodo: "};
        // The listed children of each parent, in code order.
        std::unordered_map<std::string, std::vector<const std::pair<const std::string, Entry>*>> listed[3];
        // Groups the children once, so that each block below finds its own without scanning the
        // tables. The stored pointers refer to elements of the maps, which are not changed while
        // the sheets are drawn. A child with several parents enters several groups.
        for (int i = 0; i < 3; ++i) {
            for (const auto& child : slot(children[i])) {
                const Entry& e = child.second;
                if (e.state == New || e.state == Deleted || !e.changes.empty()) {
                    for (const std::string& parent : e.parents)
                        listed[i][parent].push_back(&child);
                }
            }
        }
        Style style{f};
        // The next free row, shared by the two lambdas below. They and the main loop reserve title
        // rows by moving it forward and give them back by setting it back.
        int next = 2;
        auto rows = [&](const std::string& code, const Entry& e, bool codeShown) {
            auto codeCell = [&](int r) { put(s, r, 0, codeShown ? code : std::string(), style.left()); };
            // A new or deleted object takes one row with its state, since there are no columns to
            // compare. A changed one takes a row per changed column, with the original value under
            // the as-built heading and the working value under the measured one. An unchanged
            // object writes nothing and returns 0.
            if (e.state == New || e.state == Deleted) {
                codeCell(next);
                put(s, next, 1, e.state == New ? "NUOVO" : "CANCELLATO", e.state == New ? f.green : f.yellow);
                put(s, next, 2, e.notes, style.left());
                put(s, next, 3, "", style.left());
                put(s, next, 4, "", style.left());
                ++next;
                return 1;
            }
            int n = 0;
            for (const auto& [column, values] : e.changes) {
                codeCell(next);
                put(s, next, 1, column, style.left());
                put(s, next, 2, e.notes, style.left());
                put(s, next, 3, values.second, style.left());
                put(s, next, 4, values.first, style.left());
                ++next;
                ++n;
            }
            return n;
        };
        // A title is written only after its rows are known. If there were none, the row reserved
        // for it is handed back and the next section starts there, so no empty titles appear.
        auto close = [&](int titleRow, int n, const std::string& title) {
            if (n > 0)
                merge(s, titleRow, 0, 4, title, style.left());
            else
                next = titleRow;
            return n;
        };
        for (const auto& [code, e] : slot(routes ? Routes : Nodes)) {
            if (e.inspection == 0)
                continue;
            // From row 2, the block heading takes 2 and the first title 3. If the object itself
            // has no changes, row 3 is handed back to the first child section; two child rows then
            // fill 4 and 5, and the following section starts at 6.
            const int blockRow = next++;
            const int ownTitle = next++;
            // The last argument decides whether the code column is filled for the object's own
            // rows: it is for routes and stays blank for nodes. Child rows show their code in both
            // cases.
            const int own = rows(code, e, routes);
            int blockRows = close(ownTitle, own,
                                  (routes ? "Elenco modifiche: TRATTE_LN - Id tratta: " : "Elenco modifiche: NODI_PT - Id nodo: ")
                                      + code);
            for (int i = 0; i < 3; ++i) {
                const int titleRow = next++;
                int n = 0;
                const auto found = listed[i].find(code);
                if (found != listed[i].end()) {
                    for (const auto* child : found->second)
                        n += rows(child->first, child->second, true);
                }
                blockRows += close(titleRow, n, titles[i] + code);
            }
            // Nothing has been written for this object yet, so setting the counter back to its
            // first row removes the block completely. The colour does not change either, which
            // keeps the bands alternating between visible blocks.
            if (blockRows == 0) {
                next = blockRow;
                continue;
            }
            merge(s, blockRow, 0, 1, e.label, style.title());
            merge(s, blockRow, 2, 4, categoryText(e, routes), style.title());
            style.grey = !style.grey;
        }
    }

    // Words for the list workbook, with an anomaly outranking a finished inspection. An object
    // without flags gets NO, and the ending of the finished word follows the gender of route or
    // node.
    static std::string listInspection(int f, bool routes)
    {
        if (f & Anomaly)
            return "KO";
        if (f & Done)
            return routes ? "Collaudata" : "Collaudato";
        return (f & ToDo) ? "Da collaudare" : "NO";
    }

    static std::string listNotes(const std::string& own, const std::string& inf)
    {
        // Joins the two notes with a semicolon only when both have text: "a" and "b" give "a; b",
        // while an empty one leaves the other unchanged.
        return own.empty() ? inf : inf.empty() ? own : own + "; " + inf;
    }

    // The column count is taken from the array itself, so the heading row and the widths cannot
    // get out of step with each other.
    template <size_t N>
    static lxw_worksheet* listSheet(lxw_workbook* book, const char* name, const std::pair<const char*, double> (&columns)[N],
                                    Formats& f)
    {
        lxw_worksheet* s = workbook_add_worksheet(book, name);
        worksheet_set_row(s, 0, 30, nullptr);
        int c = 0;
        for (const auto& [header, width] : columns) {
            worksheet_set_column(s, lxw_col_t(c), lxw_col_t(c), width, nullptr);
            put(s, 0, c++, header, f.header);
        }
        return s;
    }

    // Each live route with its first infrastructure row, in code order.
    void listRoutes(lxw_workbook* book, Formats& f, const NodeGrid& grid)
    {
        // The position in this array is the sheet column that the numbered writes below refer to.
        // A heading inserted in the middle means renumbering the cells after it.
        static const std::pair<const char*, double> columns[] = {
            {"Codice", 20}, {"Codice (inf)", 20}, {"Nome", 45}, {"Lunghezza (m)", 9.5}, {"Proprietario", 25},
            {"Diritto", 18}, {"Categoria", 20}, {"Tipologia", 20}, {"Segnalazione", 20}, {"Lato", 20},
            {"Sedeposa", 20}, {"Sup Posa", 20}, {"Materiale", 20}, {"Profondita", 20}, {"DistCentro", 20},
            {"Ripristino", 20}, {"Stato", 20}, {"DataMessaEsercizio", 20}, {"Fondo", 20}, {"Tratti aggiuntivi", 20},
            {"Lun. tratto principale (m)", 20}, {"Note", 20}, {"Zaruruza", 20}, {"Anomalie", 20}, {"Foto", 10},
            {"Tubi", 10}, {"Cavi", 20}};
        lxw_worksheet* s = listSheet(book, "Elenco tratte", columns, f);
        // Taking the smallest pkid limits each route to one infrastructure row, and the counts are
        // subqueries so that tubes and photos do not multiply the rows. The left join keeps routes
        // without inspection data; their flags are null, which reads as 0. With ?1 at 0 the
        // inspection test is switched off.
        Stmt q(m_h, R"(select a.code,b.code,a.lunghezza_cm,b.fk_proprietario,b.fk_diritto,b.fk_categoria_inf,
            b.fk_tipologia,b.fk_segnalazione,b.fk_lato,b.fk_sedeposa,b.fk_superficieposa,b.fk_materiale,
            b.profondita_cm,b.dist_centro_cm,b.ripristino_cm,b.fk_stato,b.data_messa_esercizio,b.fk_fondo,
            b.num_tratti,b.lun_tratto_cm,a.notes,b.notes,a.geom,
            (select count(*) from segment_photos p where p.code_segment=a.code and p.source!=3 and p.attach_type=0),
            (select count(*) from tubi_in_tratte t where t.code_tratta_inf=b.code and t.source!=3),
            (select group_concat(e.nfibre,'; ') from tubi_in_tratte t join tratte_cavo c on c.code_tubo=t.code_tubo
              and c.source!=3 join collcavo d on d.code=c.code_collcavo and d.source!=3 join idcavo e
              on e.pkid=d.id_cavo where t.code_tratta_inf=b.code),
            z.fl_da_coll,z.fl_zaruruza,z.fl_anomalia
            from tratte_ln a join tratte_inf b on b.code_tratta=a.code
            left join zaruruza_tratte z on z.code=a.code and z.source!=3
            where a.source!=3 and b.pkid=(select min(pkid) from tratte_inf where code_tratta=a.code)
            and (?1=0 or z.fl_da_coll>0 or z.fl_zaruruza>0 or z.fl_anomalia>0)
            order by a.code)");
        q.bind(1, m_inspectedOnly);
        // Pairs of query column and decode table, written to consecutive sheet columns from 4 on.
        // The order of this list therefore has to match the headings from Proprietario to
        // Materiale.
        static const std::pair<int, const char*> decodes[] = {
            {3, "idproprietario_all"}, {4, "iddiritto"}, {5, "idcategoria_inf"}, {6, "idtipologia"},
            {7, "idsegnalazione"}, {8, "idlato"}, {9, "idsedeposa"}, {10, "idsuperficieposa"}, {11, "idmateriale"}};
        Style style{f};
        int r = 1;
        while (q.next()) {
            const int inspection = flags(q.integer(26), q.integer(27), q.integer(28));
            std::size_t size = 0;
            // Fetched and used within the same row, since the pointer expires when the query steps
            // on.
            const void* wkb = q.blob(22, size);
            put(s, r, 0, q.text(0), style.title());
            put(s, r, 1, q.text(1), style.title());
            put(s, r, 2, grid.routeEnds(wkb, size), style.title());
            worksheet_write_number(s, lxw_row_t(r), 3, q.integer(2) / 100.0, style.centre());
            int c = 4;
            for (const auto& [column, table] : decodes)
                put(s, r, c++, m_deco.orNumber(int(q.integer(column)), table), style.centre());
            // The database holds centimetres and the sheet shows metres, so a depth of 85 is
            // written as 0.85.
            worksheet_write_number(s, lxw_row_t(r), 13, q.integer(12) / 100.0, style.centre());
            worksheet_write_number(s, lxw_row_t(r), 14, q.integer(13) / 100.0, style.centre());
            worksheet_write_number(s, lxw_row_t(r), 15, q.integer(14) / 100.0, style.centre());
            put(s, r, 16, m_deco.orNumber(int(q.integer(15)), "idstato"), style.centre());
            put(s, r, 17, q.text(16), style.centre());
            put(s, r, 18, m_deco.orNumber(int(q.integer(17)), "idfondo"), style.centre());
            // Counts use the format without decimals, so 3 is not shown as 3.00.
            worksheet_write_number(s, lxw_row_t(r), 19, double(q.integer(18)), style.count());
            worksheet_write_number(s, lxw_row_t(r), 20, q.integer(19) / 100.0, style.centre());
            put(s, r, 21, listNotes(q.text(20), q.text(21)), style.centre());
            put(s, r, 22, listInspection(inspection, true), style.centre());
            put(s, r, 23, (inspection & Done) ? "OK" : "", style.centre());
            worksheet_write_number(s, lxw_row_t(r), 24, double(q.integer(23)), style.count());
            worksheet_write_number(s, lxw_row_t(r), 25, double(q.integer(24)), style.count());
            // The text joins the cable descriptions with semicolons. It is null for a route
            // without cables and so ends up as a blank cell.
            put(s, r, 26, q.text(25), style.centre());
            ++r;
            style.grey = !style.grey;
        }
    }

    // Each live node with its first infrastructure row, labelled by its last, in code order.
    void listNodes(lxw_workbook* book, Formats& f)
    {
        static const std::pair<const char*, double> columns[] = {
            {"Codice", 20}, {"Codice (inf)", 20}, {"Nome", 20}, {"Indirizzo", 35}, {"Civico", 8}, {"Proprietario", 24},
            {"Categoria", 20}, {"Tipo posa", 20}, {"Tipo chiusino", 20}, {"Materiale", 20}, {"Sedeposa", 20},
            {"Sup Posa", 20}, {"Lato", 20}, {"Profondita", 20}, {"DistCentro", 20}, {"Logo chiusino", 20},
            {"Diritto", 20}, {"Stato", 20}, {"Fondo", 20}, {"Note", 20}, {"Zaruruza", 20}, {"Anomalie", 20},
            {"Foto", 10}, {"Num Term", 10}, {"Term UI", 10}};
        lxw_worksheet* s = listSheet(book, "Elenco nodi", columns, f);
        // The columns come from the row with the smallest pkid, but the label is fetched
        // separately from the one with the largest. Terminations are summed per node in a subquery
        // before the join, so a node with many of them still gives one row; a node with none gets
        // null, shown as 0.
        Stmt q(m_h, R"(select a.code,b.code,a.indirizzo,a.civico,b.fk_proprietario,b.fk_categoria_nodo,b.fk_tipoposa,
            b.fk_tipochiusino,b.fk_materiale,b.fk_sedeposa,b.fk_superficieposa,b.fk_lato,b.profondita_cm,
            b.dist_centro_cm,b.fk_logochiusino,b.fk_diritto,b.fk_stato,b.fk_fondo,a.notes,b.notes,
            (select l.etichetta from nodi_inf l where l.code_node=a.code order by l.pkid desc limit 1),
            (select count(*) from node_photos p where p.code_node=a.code and p.source!=3 and p.attach_type=0),
            k.terms,k.ui,z.fl_da_coll,z.fl_zaruruza,z.fl_anomalia
            from nodi_pt a join nodi_inf b on b.code_node=a.code
            left join (select r.code_node,count(*) as terms,sum(t.num_ui) as ui from terminazione t
              join nodi_rete r on r.code=t.code_rete where t.source!=3 and r.source!=3 group by r.code_node) k
              on k.code_node=a.code
            left join zaruruza_nodi z on z.code=a.code and z.source!=3
            where a.source!=3 and b.pkid=(select min(pkid) from nodi_inf where code_node=a.code)
            and (?1=0 or z.fl_da_coll>0 or z.fl_zaruruza>0 or z.fl_anomalia>0)
            order by a.code)");
        q.bind(1, m_inspectedOnly);
        // Eight pairs fill the sheet columns 5 to 12, from Proprietario to Lato. The lookups that
        // do not fit this run are written one by one below.
        static const std::pair<int, const char*> decodes[] = {
            {4, "idproprietario_all"}, {5, "idcategoria_nodo"}, {6, "idtipoposa"}, {7, "idtipochiusino"},
            {8, "idmateriale"}, {9, "idsedeposa"}, {10, "idsuperficieposa"}, {11, "idlato"}};
        Style style{f};
        int r = 1;
        while (q.next()) {
            const int inspection = flags(q.integer(24), q.integer(25), q.integer(26));
            const std::string label = q.text(20);
            put(s, r, 0, q.text(0), style.title());
            put(s, r, 1, q.text(1), style.title());
            put(s, r, 2, label.empty() ? "ANONIMO" : label, style.title());
            put(s, r, 3, q.text(2), style.centre());
            put(s, r, 4, q.text(3), style.centre());
            int c = 5;
            for (const auto& [column, table] : decodes)
                put(s, r, c++, m_deco.orNumber(int(q.integer(column)), table), style.centre());
            worksheet_write_number(s, lxw_row_t(r), 13, q.integer(12) / 100.0, style.centre());
            worksheet_write_number(s, lxw_row_t(r), 14, q.integer(13) / 100.0, style.centre());
            put(s, r, 15, m_deco.orNumber(int(q.integer(14)), "idlogochiusino"), style.centre());
            put(s, r, 16, m_deco.orNumber(int(q.integer(15)), "iddiritto"), style.centre());
            put(s, r, 17, m_deco.orNumber(int(q.integer(16)), "idstato"), style.centre());
            put(s, r, 18, m_deco.orNumber(int(q.integer(17)), "idfondo"), style.centre());
            put(s, r, 19, listNotes(q.text(18), q.text(19)), style.centre());
            put(s, r, 20, listInspection(inspection, false), style.centre());
            // Depends on the Done bit alone, so a node with an anomaly that was also inspected
            // shows KO in the column before and OK here.
            put(s, r, 21, (inspection & Done) ? "OK" : "", style.centre());
            worksheet_write_number(s, lxw_row_t(r), 22, double(q.integer(21)), style.count());
            worksheet_write_number(s, lxw_row_t(r), 23, double(q.integer(22)), style.count());
            worksheet_write_number(s, lxw_row_t(r), 24, double(q.integer(23)), style.count());
            ++r;
            style.grey = !style.grey;
        }
    }

    sqlite3* m_h;
    geos::io::WKBReader m_reader;
    Decodes m_deco;
    // One map per table, indexed by Slot and ordered by code. That ordering gives the differences
    // sheets their row order.
    Objects m_slots[SlotCount];
    // Set by list() and bound as ?1 in both list queries. The differences workbook does not read
    // it, because it filters by inspection on its own.
    bool m_inspectedOnly = false;
};

} // namespace reportref
