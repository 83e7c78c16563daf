// The BOQ workbook of a generated 100,000-node format-1 project (exportBoq), beside a
// reference that runs the same nine queries on the SQLite C API, adds the lines up in plain
// C++ and writes them with raw libxlsxwriter calls. Both workbooks must read back the same.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchmain.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "xlsxbench.h"

namespace {

// One bill line. Quantities are whole numbers: centimetres when metres is set, pieces otherwise.
// They are converted only when the sheet is written.
struct Line
{
    int id;
    std::string description;
    bool metres;
    std::array<int, 4> q{}; // as built, under construction, designed, realised
};

// Collects the bill lines in the order in which their keys first appear, then writes them as a
// workbook. The connection is borrowed and must outlive the object.
class Reference
{
public:
    explicit Reference(sqlite3* db) : m_db(db) {}

    size_t lineCount() const { return m_lines.size(); }

    // Everything is cleared first, the description cache included, so each timed run does the full
    // work. The workbook is written even after a failed query, but the result is then false.
    bool run(const std::string& path)
    {
        m_lines.clear();
        m_keys.clear();
        m_deco.clear();
        const bool ok = fillAll();
        return write(path) && ok;
    }

private:
    // A view of the statement's current row, valid only inside the callback, as the next step
    // overwrites it. A NULL integer reads as 0, so it becomes "0" in a key.
    struct Row
    {
        sqlite3_stmt* st;
        int i(int c) const { return sqlite3_column_int(st, c); }
        std::string s(int c) const { return std::to_string(i(c)); }
        std::string t(int c) const
        {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            return p ? std::string(p, sqlite3_column_bytes(st, c)) : std::string();
        }
    };

    // Calls add once per result row. A statement that cannot be prepared gives false, which stops
    // the chain in fillAll.
    template <typename F>
    bool query(const char* sql, F&& add)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            return false;
        while (sqlite3_step(st) == SQLITE_ROW)
            add(Row{st});
        sqlite3_finalize(st);
        return true;
    }

    // Description of a code, looked up once per table and pkid. A code that is not found is cached
    // too, as an empty text. The returned reference stays valid while the cache grows, because
    // unordered_map does not move its elements, so one expression may use two results.
    const std::string& deco(const char* table, int pkid)
    {
        auto& cache = m_deco[table];
        auto hit = cache.find(pkid);
        if (hit != cache.end())
            return hit->second;
        std::string descr;
        sqlite3_stmt* st = nullptr;
        // A table name cannot be a bound parameter, so it is joined into the text. The callers
        // pass literals.
        const std::string sql = std::string("select descr from ") + table + " where pkid=?";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, pkid);
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                descr = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
        return cache.emplace(pkid, descr).first->second;
    }

    // Adds an amount to the line of this key and creates the line on first sight. describe is
    // called only then, so later rows of the same key cost no description lookup.
    template <typename D>
    void add(const std::string& key, bool metres, D&& describe, int amount, int state)
    {
        auto it = m_keys.find(key);
        int index;
        if (it == m_keys.end()) {
            index = int(m_lines.size());
            // The id is the line's place counted from 1, so it follows the order of the queries
            // and their sorting.
            m_lines.push_back(Line{index + 1, describe(), metres});
            m_keys.emplace(key, index);
        } else {
            index = it->second;
        }
        // Chooses the column of q by state: 3 with an amount of 250 adds 250 to q[1]. A state not
        // listed, such as 2, adds nothing, yet its line already exists and appears with empty
        // quantities.
        int column = -1;
        if (state == 0 || state == 1)
            column = 2;
        else if (state == 3)
            column = 1;
        else if (state == 4 || state == 5 || state == 8 || state == 9)
            column = 3;
        else if (state == 10 || state == 11)
            column = 0;
        if (column >= 0)
            m_lines[index].q[column] += amount;
    }

    // The upper bounds are inclusive: 12 gives 0, 13 and 18 give 1, 19 gives 2, 60 gives 3 and 61
    // gives 4. The result indexes the classes array in fillAll.
    static int sizeClass(int units) { return units <= 12 ? 0 : units <= 18 ? 1 : units <= 36 ? 2 : units <= 60 ? 3 : 4; }

    bool fillAll()
    {
        static const char* const classes[] = {"Num di building, fino a 12 UI", "Num di building, da 12 a 18 UI",
                                              "Num di building, da 19 a 36 UI", "Num di building, da 37 a 60 UI",
                                              "Num di building, oltre 60 UI"};
        // The order of the nine queries is the order of the bill's sections, and the key prefix
        // keeps equal codes of different sections apart. The first query that fails ends the
        // chain.
        return query("select b.fk_avanza,b.scheda,b.fk_spec_id from nodi_pt a,nodi_inf_ab b where a.source!=3 "
                     "and a.code=b.code_node and b.scheda > 0 order by b.scheda,b.fk_spec_id",
                     [&](const Row& r) {
                         add("n1_" + r.s(1) + "_" + r.s(2), false, [&] {
                             return "Nodi " + deco("idscheda_nodi", r.i(1)) + ", tipo " + deco("idspec_id", r.i(2));
                         }, 1, r.i(0));
                     })
            && query("select b.fk_avanza,b.ebw_totale from nodi_pt a,nodi_inf_ab b where a.source!=3 "
                     "and a.code=b.code_node and b.scheda = 0 order by b.ebw_totale",
                     [&](const Row& r) {
                         // Rows come sorted by ebw_totale, so the size classes appear in ascending
                         // order, and a class without nodes gets no line.
                         const int c = sizeClass(r.i(1));
                         add("n2_" + std::to_string(c), false, [&] { return std::string(classes[c]); }, 1, r.i(0));
                     })
            && query("select c.fk_avanza,b.fk_spec_id_splice from nodi_pt a,nodi_rete_ab b,nodi_inf_ab c "
                     "where a.source!=3 and b.source!=3 and a.code=b.code_node and a.code=c.code_node and "
                     "b.scheda = 1 order by b.fk_spec_id_splice",
                     [&](const Row& r) {
                         add("g1_" + r.s(1), false,
                             [&] { return "Giunti, tipo " + deco("IDSPEC_ID_SPLICE", r.i(1)); }, 1, r.i(0));
                     })
            && query("select c.fk_avanza,b.fk_bay,b.fk_tipo_posa,b.numero_por from nodi_pt a,nodi_rete_ab b,"
                     "nodi_inf_ab c where a.source!=3 and b.source!=3 and a.code=b.code_node and "
                     "a.code=c.code_node and b.scheda = 0 order by b.fk_bay,b.fk_tipo_posa,b.numero_por",
                     [&](const Row& r) {
                         // All three values are part of the key, so the same type with another
                         // number of ports is a line of its own.
                         add("g2_" + r.s(1) + "_" + r.s(2) + "_" + r.s(3), false, [&] {
                             return "Snodi, tipo " + deco("IDBAY", r.i(1)) + " " + deco("IDTIPO_POSA", r.i(2))
                                 + ", porte " + r.s(3);
                         }, 1, r.i(0));
                     })
            && query("select b.fk_avanza,b.fk_ebw_tipo_p,b.fk_surface_mater,b.lun_tratto_cm from tratte_ln a,"
                     "tratte_inf_ab b where a.source!=3 and a.code=b.code_tratta and b.scheda = 0 "
                     "order by b.fk_ebw_tipo_p,b.fk_surface_mater",
                     [&](const Row& r) {
                         // The amount is the length in centimetres, column 3, where the node
                         // queries above add 1 per row.
                         add("t1_" + r.s(1) + "_" + r.s(2), true, [&] {
                             return deco("IDEBW_TIPO_P", r.i(1)) + ", mat " + deco("IDMATER", r.i(2));
                         }, r.i(3), r.i(0));
                     })
            && query("select b.fk_avanza,b.fk_guy_type,b.lun_tratto_cm from tratte_ln a,tratte_inf_ab b "
                     "where a.source!=3 and a.code=b.code_tratta and b.scheda = 1 order by b.fk_guy_type",
                     [&](const Row& r) {
                         add("t2_" + r.s(1), true, [&] { return "Tratta Aerea " + deco("IDGUY_TYPE", r.i(1)); },
                             r.i(2), r.i(0));
                     })
            && query("select b.fk_avanza,b.scheda,b.fk_propri,b.lun_tratto_cm from tratte_ln a,tratte_inf_ab b "
                     "where a.source!=3 and a.code=b.code_tratta order by b.fk_propri,b.scheda",
                     [&](const Row& r) {
                         // There is no filter on scheda here, so lengths already counted in the
                         // two sections above are counted again, this time by owner.
                         add("t3_" + r.s(1) + "_" + r.s(2), true, [&] {
                             return "Proprietario " + deco("IDPROPRI", r.i(2)) + ", "
                                 + deco("idscheda_tratte", r.i(1));
                         }, r.i(3), r.i(0));
                     })
            && query("select b.fk_avanza,b.lun_tratto_cm,c.num_tubi,d.descr,c.len_cm "
                     "from tratte_ln a,tratte_inf_ab b,tratte_tubi_ab c,IDSPEC_TUBO d "
                     "where a.source!=3 and a.code=b.code_tratta and b.scheda=0 and c.code_tratta=a.code "
                     "and c.source!=3 and c.fk_spec_tubo=d.pkid",
                     [&](const Row& r) {
                         const std::string spec = r.t(3);
                         // The tube's own length counts when it is positive, otherwise the
                         // route's: len_cm 1200 adds 1200, while 0 on a route of 1500 adds 1500.
                         // The number of tubes is only part of the key and does not multiply the
                         // length.
                         add("m1_" + spec + "_" + r.s(2), true, [&] { return r.s(2) + " - Minitubi " + spec; },
                             r.i(4) > 0 ? r.i(4) : r.i(1), r.i(0));
                     })
            && query("select a.fk_sheath_id,a.lun_cavo,a.posato from sheath a where a.source!=3 and exists "
                     "(select 1 from tratte_sheath b where b.code_sheath=a.code and b.source!=3) "
                     "order by a.fk_sheath_id",
                     [&](const Row& r) {
                         // Cables carry no fk_avanza here, so posato is mapped to a state: 1
                         // becomes 9 and counts as realised, anything else becomes 1 and counts as
                         // designed.
                         add("c1_" + r.s(0), true, [&] { return "Cavo " + deco("IDSHEATH_ID", r.i(0)); }, r.i(1),
                             r.i(2) == 1 ? 9 : 1);
                     });
    }

    // Makes a new format on each call, because the callers go on to change theirs. The workbook
    // owns it and frees it on closing.
    static lxw_format* base(lxw_workbook* wb)
    {
        lxw_format* f = workbook_add_format(wb);
        format_set_font_size(f, 11);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        format_set_text_wrap(f);
        return f;
    }

    bool write(const std::string& path)
    {
        lxw_workbook* wb = workbook_new(path.c_str());
        if (!wb)
            return false;
        lxw_format* lineText = base(wb);
        format_set_bold(lineText);
        lxw_format* decimal = base(wb);
        // Index 2 is the built-in number format 0.00.
        format_set_num_format_index(decimal, 2);
        lxw_format* plain = base(wb);
        lxw_format* header = base(wb);
        format_set_bold(header);
        format_set_align(header, LXW_ALIGN_CENTER);
        format_set_border(header, LXW_BORDER_THIN);
        format_set_pattern(header, LXW_PATTERN_SOLID);
        format_set_bg_color(header, 0x9BC2E6);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Elenco tratte");
        const double widths[] = {12, 80, 8, 11, 11, 11, 11, 11};
        for (int c = 0; c < 8; ++c)
            worksheet_set_column(ws, c, c, widths[c], nullptr);
        worksheet_set_row(ws, 0, 30, nullptr);
        const char* const headings[] = {"Identificativo", "Oggetto", "Unità", "Qtà as built", "Qtà in costruzione",
                                        "Qtà progettato", "Qtà realizzato", "TOTALE"};
        for (int c = 0; c < 8; ++c)
            worksheet_write_string(ws, 0, c, headings[c], header);
        char formula[64];
        int row = 1;
        for (const Line& l : m_lines) {
            lxw_format* quantity = l.metres ? decimal : plain;
            worksheet_write_number(ws, row, 0, l.id, plain);
            worksheet_write_string(ws, row, 1, l.description.c_str(), lineText);
            worksheet_write_string(ws, row, 2, l.metres ? "mt" : "numero", decimal);
            for (int k = 0; k < 4; ++k) {
                // Only positive quantities are written as numbers. The others become blank cells
                // that still carry the format.
                if (l.q[k] > 0)
                    worksheet_write_number(ws, row, 3 + k, l.metres ? l.q[k] / 100.0 : l.q[k], quantity);
                else
                    worksheet_write_blank(ws, row, 3 + k, quantity);
            }
            // Rows count from 0 in the library and from 1 in formulas, so the first line, row 1,
            // gets =SUM(D2:G2). D to G are the four quantity columns, 3 to 6.
            std::snprintf(formula, sizeof formula, "=SUM(D%d:G%d)", row + 1, row + 1);
            worksheet_write_formula(ws, row, 7, formula, quantity);
            ++row;
        }
        // Closing is what writes the file and frees the workbook, so errors in saving show up only
        // here.
        return workbook_close(wb) == LXW_NO_ERROR;
    }

    sqlite3* m_db;
    std::vector<Line> m_lines;
    // Maps a key to its index in m_lines. An index stays right when the vector reallocates, where
    // a pointer would not.
    std::unordered_map<std::string, int> m_keys;
    std::unordered_map<std::string, std::unordered_map<int, std::string>> m_deco;
};

} // namespace

KV_BENCH_MAIN(bench_boqexport)
{
    if (!kvbench::start("bench_boqexport", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    // The first argument sets the number of nodes, 100000 without one. The format is fixed at 1.
    auto model = benchProject(1, kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300));
    const int runs = kvbench::scaled(3, 1);
    if (!model)
        return 1;
    QTemporaryDir dir;
    const QString oursBase = dir.filePath(QStringLiteral("ours"));
    QString result;
    const double oursMs = bestMs(runs, [&] { result = model->exportBoq(oursBase); });
    // An empty text from exportBoq means success, otherwise it holds the error. Without our
    // workbook there is nothing to compare, so the run ends here.
    if (!kvbench::check(result.isEmpty(), "exportBoq failed: %s", qPrintable(result)))
        return kvbench::exitStatus();

    sqlite3* db = nullptr;
    // The reference reads the same file through its own read-only connection and so cannot alter
    // the project.
    sqlite3_open_v2(model->getDbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QString refPath = dir.filePath(QStringLiteral("reference_boq.xlsx"));
    bool refOk = false;
    double refMs = 0;
    size_t lines = 0;
    {
        Reference ref(db);
        refMs = bestMs(runs, [&] { refOk = ref.run(refPath.toStdString()); });
        lines = ref.lineCount();
    }
    sqlite3_close(db);
    if (!kvbench::check(refOk, "the reference failed"))
        return kvbench::exitStatus();
    std::printf("%zu bill lines\n", lines);
    printRatio("BOQ workbook, 100,000-node format-1 project", oursMs, refMs, 1.5);
    // exportBoq was given only the base name, and its workbook is found under that name with
    // _boq.xlsx added.
    if (!sameWorkbooks(oursBase + QStringLiteral("_boq.xlsx"), refPath))
        return kvbench::exitStatus();
    std::printf("workbooks equal (read back by xlsxdump.py)\n");
    return kvbench::exitStatus();
}
