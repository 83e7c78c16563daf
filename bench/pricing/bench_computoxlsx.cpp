// The per-cable bill workbook (exportDataComputo) of a generated format-0 project of about
// 12,000 (cable, row) pairs with six price items, beside raw libxlsxwriter calls writing the
// same cells and formats. The reference gets its content from the same fill and item
// evaluation, timed apart and printed, so the comparison is of the whole export against
// fill + evaluation + raw writing, and of the writing part the export logs of its own time
// against the raw writing. Both workbooks must read back the same.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "benchmain.h"
#include "benchguard.h"
#include "benchhome.h"
#include "benchproject.h"
#include "calccomputo.h"
#include "computoitemrun.h"
#include "xlsxbench.h"

namespace {

// One price item in the form both sides use: addItems stores it in the project for the export, and
// writeReference prints its code, text, unit and price. The strings are literals in UTF-8, so the
// database side converts them with fromUtf8 while libxlsxwriter takes the pointers as they are.
struct ComputoItem
{
    const char* code;
    const char* descr;
    const char* uom;
    // Whole cents as stored; the sheet shows them divided by 100.0, so 3450 becomes 34.5.
    int cents;
    const char* elig;
    const char* value;
    // Null is stored as SQL NULL, and the reference then falls back to quantity times price.
    const char* totalFormula; // as stored, "#ROW#" for the row
};

// The order is part of the contract: gatherContent appends one ItemCells per entry in this order,
// and writeReference pairs kItems[k] with items[k] by index. V02 is the entry with its own total
// formula; the others take the default one.
const ComputoItem kItems[] = {
    {"V01", "Posa cavo in tubo esistente", "mt", 125, "return id_cavo > 0", "return t_lung", nullptr},
    {"V02", "Scavo su asfalto", "mt", 3450, "return t_tipo == 2 && infrastruttura == 1", "return t_lung * 0.5",
     "=ROUND(D#ROW#*E#ROW#,2)"},
    {"V03", "Pozzetto nodo A", "numero", 9000, "return a_cat_u > 0", "return 1", nullptr},
    {"V04", "Giunti e scorte", "numero", 4200, "return a_scorta + b_scorta > 0", "return a_scorta + b_scorta",
     nullptr},
    {"V05", "Tratta virtuale", "mt", 80, "return !t_gis", "return t_lung", nullptr},
    {"V06", "Minitubi tipo 1", "numero", 310, "return tubi.has(1)", "return tubi_num.count(1)", nullptr},
};

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// The cells of one pair's column. The numbers sit in two arrays because the two node category
// texts come between them: numbers1 fills zero-based rows 7 to 11, catA and catB rows 12 and 13,
// numbers2 rows 14 to 17. Reordering an array moves values under the wrong label.
struct PairCells
{
    std::string label, gis, tipologia, categoria, superficie, catA, catB;
    bool drawn;
    double numbers1[5];
    double numbers2[4];
};

// Both ends are inclusive indices into Content::pairs, so a cable with a single pair has first
// equal to last. The sheet column is the index plus 6.
struct CableGroup
{
    int first, last;
    std::string heading;
};

// Both vectors are indexed like Content::pairs. The flag is kept beside the value because an
// ineligible pair gets a blank cell, not a 0.
struct ItemCells
{
    std::vector<double> values;
    std::vector<char> eligible;
};

// What the sheet shows, gathered from the fill and the item runs.
struct Content
{
    std::string title;
    std::vector<CableGroup> groups;
    std::vector<PairCells> pairs;
    std::vector<ItemCells> items;
};

// Adds a format to the workbook, which owns it and frees it on close. LXW_COLOR_UNSET as fill
// means no background.
lxw_format* boxed(lxw_workbook* wb, bool bold, double size, lxw_color_t fill, bool wrap)
{
    lxw_format* f = workbook_add_format(wb);
    if (bold)
        format_set_bold(f);
    format_set_font_size(f, size);
    if (fill != LXW_COLOR_UNSET) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, fill);
    }
    if (wrap)
        format_set_text_wrap(f);
    // Horizontal and vertical alignment are separate properties of a format, so the second call
    // does not undo the first, and a caller can later replace the horizontal one alone, as
    // leftTitle does.
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(f, LXW_BORDER_THIN);
    return f;
}

// Turns a zero-based column into its letters without a dollar sign: 6 gives "G", 26 gives "AA".
std::string colName(int col)
{
    char name[LXW_MAX_COL_NAME_LENGTH] = {};
    lxw_col_to_name(name, lxw_col_t(col), 0);
    return name;
}

// Takes the one-based row that formulas use. Each search starts again from the front and still
// ends, since the digits put in never form the key. For V02, the second item, row 20 gives
// "=ROUND(D20*E20,2)".
std::string replaceRow(std::string formula, int row1)
{
    const std::string key = "#ROW#";
    for (size_t at = formula.find(key); at != std::string::npos; at = formula.find(key))
        formula.replace(at, key.size(), std::to_string(row1));
    return formula;
}

// Lays out the sheet with columns 0 to 5 fixed and one column per pair from 6 on; rows 0 to 2 are
// headings, 3 to 17 the pair's attributes, and the items start at 18. It relies on each ItemCells
// having an entry for every pair.
bool writeReference(const std::string& path, const Content& c)
{
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb)
        return false;
    constexpr lxw_color_t grey = 0xDFDFDF, green = 0x00FF00, yellow = 0xFFDD00;
    lxw_format* title = boxed(wb, true, 14, grey, true);
    lxw_format* heading = boxed(wb, true, 10, grey, true);
    lxw_format* groupFormats[] = {boxed(wb, true, 10, green, true), boxed(wb, true, 10, yellow, true)};
    lxw_format* cell = boxed(wb, false, 10, LXW_COLOR_UNSET, true);
    lxw_format* drawn = boxed(wb, false, 10, green, true);
    // A format of its own rather than a change to title: a format is shared by all cells that use
    // it, so aligning title left would move the other headings too.
    lxw_format* leftTitle = boxed(wb, true, 14, grey, true);
    format_set_align(leftTitle, LXW_ALIGN_LEFT);
    lxw_format* vertical = boxed(wb, true, 12, grey, false);
    format_set_rotation(vertical, 90);

    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const int width = int(c.pairs.size());
    worksheet_set_column(ws, 0, 0, 7, nullptr);
    worksheet_set_column(ws, 1, 1, 73, nullptr);
    for (int col = 2; col < 6; ++col)
        worksheet_set_column(ws, col, col, 10, nullptr);
    for (int col = 6; col < 6 + width; ++col)
        worksheet_set_column(ws, col, col, 16, nullptr);
    worksheet_set_row(ws, 0, 40, nullptr);
    worksheet_write_string(ws, 0, 0, "Voce Capitolato", heading);
    worksheet_write_string(ws, 0, 1, "Descrizione", title);
    worksheet_merge_range(ws, 0, 2, 0, 5, "Realizzato", title);
    // libxlsxwriter refuses to merge a single cell, so one pair gets a plain string, and with no
    // pairs the heading is left out.
    if (width > 1)
        worksheet_merge_range(ws, 0, 6, 0, 5 + width, "Numerazione pozzetti", leftTitle);
    else if (width == 1)
        worksheet_write_string(ws, 0, 6, "Numerazione pozzetti", leftTitle);

    worksheet_set_row(ws, 2, 211, nullptr);
    worksheet_merge_range(ws, 1, 0, 1, 5, "Cavi", heading);
    for (size_t g = 0; g < c.groups.size(); ++g) {
        const CableGroup& group = c.groups[g];
        // Neighbouring cables alternate between green and yellow, so that their column blocks can
        // be told apart.
        lxw_format* f = groupFormats[g % 2];
        // A cable with one pair covers one column, which cannot be merged either.
        if (group.last > group.first)
            worksheet_merge_range(ws, 1, 6 + group.first, 1, 6 + group.last, group.heading.c_str(), f);
        else
            worksheet_write_string(ws, 1, 6 + group.first, group.heading.c_str(), f);
    }
    worksheet_write_string(ws, 2, 0, "Tratta", vertical);
    worksheet_write_string(ws, 2, 1, c.title.c_str(), title);
    const char* const rest[] = {"U.M.", "Quantità", "Prezzo Unitario €", "Totale €"};
    for (int i = 0; i < 4; ++i)
        worksheet_write_string(ws, 2, 2 + i, rest[i], vertical);
    const char* const labels[] = {"GIS", "Tipologia", "Categoria", "Superficie", "Lunghezza",
                                  "Ripristino", "Num tubi", "Num cavi", "Num fibre", "Nodo A categoria",
                                  "Nodo B categoria", "Nodo A num. giunti", "Nodo B num. giunti",
                                  "Nodo A scorta", "Nodo B scorta"};
    for (int k = 0; k < 15; ++k) {
        // The empty cells are written with a format so that they carry the border; without one
        // there would be nothing to store for them.
        worksheet_write_blank(ws, 3 + k, 0, cell);
        worksheet_write_string(ws, 3 + k, 1, labels[k], cell);
        for (int col = 2; col <= 5; ++col)
            worksheet_write_blank(ws, 3 + k, col, cell);
    }
    for (int i = 0; i < width; ++i) {
        const PairCells& p = c.pairs[i];
        const int col = 6 + i;
        worksheet_write_string(ws, 2, col, p.label.c_str(), vertical);
        worksheet_write_string(ws, 3, col, p.gis.c_str(), p.drawn ? drawn : cell);
        worksheet_write_string(ws, 4, col, p.tipologia.c_str(), cell);
        worksheet_write_string(ws, 5, col, p.categoria.c_str(), cell);
        worksheet_write_string(ws, 6, col, p.superficie.c_str(), cell);
        for (int k = 0; k < 5; ++k)
            worksheet_write_number(ws, 7 + k, col, p.numbers1[k], cell);
        worksheet_write_string(ws, 12, col, p.catA.c_str(), cell);
        worksheet_write_string(ws, 13, col, p.catB.c_str(), cell);
        for (int k = 0; k < 4; ++k)
            worksheet_write_number(ws, 14 + k, col, p.numbers2[k], cell);
    }

    // Last pair column for the sums: with 3 pairs, index 8 gives "I", so the range runs from G to
    // I. With no pairs it would be "F", but then it is not used.
    const std::string lastCol = colName(5 + width);
    // Zero-based, as the write calls want it. The formulas below need row + 1, so the first item
    // is written at 18 and refers to row 19.
    int row = 18;
    for (size_t k = 0; k < c.items.size(); ++k, ++row) {
        const ComputoItem& item = kItems[k];
        worksheet_write_string(ws, row, 0, item.code, cell);
        worksheet_write_string(ws, row, 1, item.descr, cell);
        worksheet_write_string(ws, row, 2, item.uom, cell);
        for (int i = 0; i < width; ++i) {
            if (c.items[k].eligible[i])
                worksheet_write_number(ws, row, 6 + i, c.items[k].values[i], cell);
            else
                worksheet_write_blank(ws, row, 6 + i, cell);
        }
        const std::string r1 = std::to_string(row + 1);
        // Without pairs the range would be G to F, which takes in the total in column F, and that
        // total depends on this very cell. A plain 0 avoids the circular reference.
        if (width == 0)
            worksheet_write_number(ws, row, 3, 0, cell);
        else
            worksheet_write_formula(ws, row, 3, ("=SUM(G" + r1 + ":" + lastCol + r1 + ")").c_str(), cell);
        worksheet_write_number(ws, row, 4, item.cents / 100.0, cell);
        const std::string total =
            item.totalFormula ? replaceRow(item.totalFormula, row + 1) : "=D" + r1 + "*E" + r1;
        worksheet_write_formula(ws, row, 5, total.c_str(), cell);
    }
    // The file is assembled and written only here, so this call belongs to the time measured, and
    // its result tells whether the workbook reached the disk. It also frees the workbook and its
    // formats.
    return workbook_close(wb) == LXW_NO_ERROR;
}

// Stores kItems in the project so that the export finds them. It must run before the first export.
// It stops at the first insert that fails and does not undo the earlier ones itself.
bool addItems(EdiModel& model)
{
    DbLocker lock(&model);
    QSqlQuery q(*model.getDb());
    if (!q.prepare(QStringLiteral("insert into computo_voci (code_lotto,code,descrizione,uom,prezzo_cent,jsElig,"
                                  "jsValue,total_formula) values ('L1',?,?,?,?,?,?,?)")))
        return false;
    for (const ComputoItem& item : kItems) {
        // Bound by position, so the order must follow the column list after code_lotto, which is
        // fixed in the statement. An invalid QVariant is bound as NULL.
        const QVariantList values{QString::fromUtf8(item.code),  QString::fromUtf8(item.descr),
                                  QString::fromUtf8(item.uom),   item.cents,
                                  QString::fromUtf8(item.elig),  QString::fromUtf8(item.value),
                                  item.totalFormula ? QVariant(QString::fromUtf8(item.totalFormula)) : QVariant()};
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            return false;
    }
    return true;
}

// The split the export logs of its own time ("fill F ms, evaluation E ms, writing W ms").
struct OwnSplit
{
    // -1 marks a part not seen yet; main takes a writing time below 0 as a sign that the export
    // logged no split.
    double fill = -1, evaluation = -1, writing = -1;
};
// Global because a Qt message handler is a plain function and cannot carry state of its own.
OwnSplit g_split;
QtMessageHandler g_previousHandler = nullptr;

// Keeps messages of the timing category to itself, whether or not they match the pattern, and
// passes the rest to the handler that was there before, or to stderr if there was none.
void catchSplit(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "kv.pricing.computo.timing") != 0) {
        if (g_previousHandler)
            g_previousHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    // Static, so the pattern is compiled once. "fill 12.5 ms, evaluation 30.0 ms, writing 41.2 ms"
    // gives 12.5, 30.0 and 41.2; a line of another shape leaves g_split as it was.
    static const QRegularExpression split(QStringLiteral("fill ([0-9.]+) ms, evaluation ([0-9.]+) ms, writing ([0-9.]+) ms"));
    const QRegularExpressionMatch m = split.match(message);
    if (m.hasMatch())
        g_split = {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()};
}

// One gathering of the sheet's content as the reference needs it: the calculator made,
// filled and freed (timed as the fill), the item runs (timed as the evaluation), then the
// texts as the sheet shows them, three decode look-ups per pair included (timed apart).
bool gatherContent(EdiModel& model, Content& content, double& fillMs, double& evalMs, double& textsMs)
{
    // Called once per round with the same object, so the old content must go or groups and pairs
    // would pile up. This also clears the title, which main therefore sets after the last round.
    content = Content();
    DbLocker lock(&model);
    QElapsedTimer timer;
    timer.start();
    // Held by pointer so that its destruction can be triggered, and timed, at a chosen point.
    auto calc = std::make_unique<CalcComputo>(&model);
    if (!calc->fillTratte(QString(), 0))
        return false;
    fillMs = timer.nsecsElapsed() / 1e6;
    std::vector<std::pair<const ComputoCable*, int>> pairs;
    QVector<ComputoItemRun::Pair> itemPairs; // the same, as the workbook hands them to an item run
    for (const QString& code : calc->cableOrder()) {
        const auto it = calc->cables().constFind(code);
        if (it == calc->cables().constEnd())
            continue;
        const int first = int(pairs.size());
        for (const int row : it->orderedRows) {
            // Stores the address of the entry in the calculator's own cable table, so calc must
            // stay alive and its cables unchanged until the last loop over pairs is done.
            pairs.emplace_back(&it.value(), row);
            itemPairs.append({&it.value(), row});
        }
        // A cable without rows gets no group; its last index would otherwise be one below its
        // first.
        if (int(pairs.size()) == first)
            continue;
        const ComputoCable& cable = it.value();
        // The pairs under kNoCable keep this text. The others get code, notes if there are any,
        // and the decoded cable type, separated by spaces.
        QString heading = QStringLiteral("Senza cavo");
        if (cable.code != CalcComputo::kNoCable) {
            heading = cable.code;
            if (!cable.notes.isEmpty())
                heading += QLatin1Char(' ') + cable.notes;
            heading += QLatin1Char(' ')
                + model.decoValue(QStringLiteral("idcavo"), cable.cableTypeId, QStringLiteral("N.D."), false);
        }
        content.groups.push_back({first, int(pairs.size()) - 1, utf8(heading)});
    }
    timer.restart();
    for (const ComputoItem& item : kItems) {
        ComputoItemRun run(*calc, QString::fromUtf8(item.elig), QString::fromUtf8(item.value));
        QVector<char> eligible;
        QVector<double> values;
        // The results are read by position, entry i belonging to itemPairs[i]. Copying them into
        // standard vectors below still counts as evaluation time.
        run.evaluate(itemPairs, eligible, values);
        content.items.push_back({std::vector<double>(values.begin(), values.end()),
                                 std::vector<char>(eligible.begin(), eligible.end())});
    }
    evalMs = timer.nsecsElapsed() / 1e6;
    const QString cat = QStringLiteral("idcategoria_nodo");
    const QString nd = QStringLiteral("N.D.");
    timer.restart();
    for (const auto& [cable, row] : pairs) {
        const ComputoRow& r = calc->rows().at(row);
        // The label may differ from cable to cable on the same row. Where this cable has none, the
        // two node labels are joined, for example "P1 - P2".
        const QString label = r.cableLabels.value(cable->code);
        content.pairs.push_back(
            {utf8(label.isEmpty() ? QStringLiteral("%1 - %2").arg(r.nodeALabel, r.nodeBLabel) : label),
             r.drawn ? "Si" : "Virtuale", utf8(r.tipologiaText), utf8(r.categoriaText), utf8(r.superficieText),
             utf8(model.decoValue(cat, r.nodeACat, nd, false)), utf8(model.decoValue(cat, r.nodeBCat, nd, false)),
             r.drawn,
             {r.lengthCm / 100.0, r.ripristinoCm / 100.0, double(r.numTubi), double(r.numCavi), double(r.numFibre)},
             {double(r.nodeAGiunti), double(r.nodeBGiunti), double(r.nodeAScorta), double(r.nodeBScorta)}});
    }
    textsMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    // Only now, since the rows and cables read in the loop above belong to the calculator.
    calc.reset();
    fillMs += timer.nsecsElapsed() / 1e6;
    return true;
}

} // namespace

KV_BENCH_MAIN(bench_computoxlsx)
{
    if (!kvbench::start("bench_computoxlsx", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    // The first argument sets the project size, 9000 without one, and goes through scaled either
    // way.
    auto model = benchProject(0, kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 9000, 300));
    const int rounds = kvbench::scaled(3, 1);
    if (!model || !addItems(*model))
        return 1;
    model->refreshSpatialIndex();
    // Holds both workbooks and is removed with them when main returns.
    QTemporaryDir dir;
    const QString oursBase = dir.filePath(QStringLiteral("ours"));

    // Rounds alternate the export and the reference's gathering, so that both meet the same
    // machine load; each figure is the best of its rounds. The export's own split of its time
    // gives its writing part directly, not as a difference of separate runs.
    g_previousHandler = qInstallMessageHandler(catchSplit);
    // The split is logged at debug level; this rule makes sure it is enabled, or catchSplit would
    // receive nothing and the check in the first round would fail.
    QLoggingCategory::setFilterRules(QStringLiteral("kv.pricing.computo.timing.debug=true"));
    Content content;
    // Starts far above any real time, so the first round's figure always replaces it.
    double oursMs = 1e300, fillMs = 1e300, evalMs = 1e300, textsMs = 1e300;
    OwnSplit own{1e300, 1e300, 1e300};
    for (int round = 0; round < rounds; ++round) {
        QString result;
        // Reset each round, so that a split left from the round before cannot pass the check
        // below.
        g_split = OwnSplit();
        // One run per call, as the rounds are made by this loop. An empty result string means
        // success.
        oursMs = std::min(oursMs, bestMs(1, [&] { result = model->exportDataComputo(oursBase, 0); }));
        if (!kvbench::check(result.isEmpty() && g_split.writing >= 0, "exportDataComputo failed: %s",
                            qPrintable(result)))
            return kvbench::exitStatus();
        // Each part takes its own minimum, so the three figures may come from different rounds and
        // need not add up to one run's time.
        own = {std::min(own.fill, g_split.fill), std::min(own.evaluation, g_split.evaluation),
               std::min(own.writing, g_split.writing)};
        double fill = 0, eval = 0, texts = 0;
        if (!kvbench::check(gatherContent(*model, content, fill, eval, texts), "the reference's gathering failed"))
            return kvbench::exitStatus();
        fillMs = std::min(fillMs, fill);
        evalMs = std::min(evalMs, eval);
        textsMs = std::min(textsMs, texts);
    }
    const QString descr = model->describeCurrentProject().value(QStringLiteral("descr")).toString();
    // The line break is part of the cell text; the title format wraps, so it shows as two lines.
    content.title = utf8(QStringLiteral("Documentazione finale\nCodice progetto: %1").arg(descr));

    const QString refPath = dir.filePath(QStringLiteral("reference.xlsx"));
    bool refOk = false;
    // The same file is written again in each run, and refOk keeps the result of the last one.
    const double writeMs = bestMs(rounds, [&] { refOk = writeReference(refPath.toStdString(), content); });
    if (!kvbench::check(refOk, "the reference failed"))
        return kvbench::exitStatus();
    std::printf("%zu pairs, %zu cables, %zu items: fill %.1f ms, evaluation %.1f ms, pair texts through "
                "decoValue %.1f ms, raw writing %.1f ms\n",
                content.pairs.size(), content.groups.size(), content.items.size(), fillMs, evalMs, textsMs, writeMs);
    // textsMs is printed above but left out of this sum, so the reference is not credited with the
    // time its look-ups took.
    printRatio("per-cable workbook (whole export vs fill + evaluation + raw writing)", oursMs,
               fillMs + evalMs + writeMs, 1.5);
    std::printf("the export's own split: fill %.1f ms, evaluation %.1f ms, writing %.1f ms\n", own.fill,
                own.evaluation, own.writing);
    printRatio("per-cable workbook, writing only (the export's own writing part vs raw writing)", own.writing,
               writeMs, 1.5);
    // The export was given only a base name and adds this suffix itself.
    if (!sameWorkbooks(oursBase + QStringLiteral("_computo_tratte.xlsx"), refPath))
        return kvbench::exitStatus();
    std::printf("workbooks equal (read back by xlsxdump.py)\n");
    return kvbench::exitStatus();
}
