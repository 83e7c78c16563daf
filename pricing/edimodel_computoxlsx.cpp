// The three bill-of-quantities workbooks of a format-0 project: per (cable, row) pair, per
// CNO area and totals only.
#include "edimodel.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <memory>
#include <vector>

#include "calccomputo.h"
#include "cmeengine.h"
#include "computoitemrun.h"
#include "computoworkbook.h"
#include "pricelist.h"
#include "stagedfile.h"
#include "xlsxworkbook.h"

using computoxlsx::columnName;

// Off by default: with "kv.pricing.computo.timing.debug=true" each export logs how its time
// split between filling the bill rows, evaluating the items and writing the workbook.
Q_LOGGING_CATEGORY(lcComputoTiming, "kv.pricing.computo.timing", QtWarningMsg)

namespace {

// Returned when a database read failed but the workbook was still written and closed.
const QString kDbFailed = QStringLiteral("DB");
const QString kNotDefined = QStringLiteral("N.D.");

// The layout decides the fixed columns, the block to their right and the first item row. PerCable
// has 6 fixed columns and one per pair, PerCno has 7 and one per area, Totals has 7 and no block.
enum class Layout { PerCable, PerCno, Totals };

using Pair = ComputoItemRun::Pair;

// One export: the calculator, the workbook with its sheet and formats, and the item loop.
class ComputoExport
{
public:
    ComputoExport(EdiModel& model, const QString& path, const char* operation, Layout layout)
        : m_model(model), m_started(startedNow()), m_book(path), m_operation(operation), m_layout(layout)
    {
    }

    // Fills the calculator, writes the header and reads the items under the lock, then evaluates
    // the items without it. An empty result means that the file was closed, the reads succeeded
    // and no item was noted as incomplete.
    QString run(int filtro)
    {
        if (!m_book.isOpen())
            return XlsxWorkbook::kOpenFailed;
        const QString descr = m_model.describeCurrentProject().value(QStringLiteral("descr")).toString();
        m_title = QStringLiteral("Documentazione finale\nCodice progetto: %1").arg(descr);
        m_sheet = m_book.addSheet(QString());
        m_formats = computoxlsx::addFormats(m_book, m_layout == Layout::PerCno);
        bool dbFailed = false;
        qint64 fillNs = 0;
        // Held by pointer so that it can be destroyed before the workbook is closed and the time
        // this takes can be measured.
        auto calc = std::make_unique<CalcComputo>(&m_model);
        {
            DbLocker locker(&m_model);
            QElapsedTimer fill;
            fill.start();
            // A failed fill is remembered instead of ending the export: the sheet is written with
            // the rows there are, and the result reports it at the end.
            if (!calc->fillTratte(QString(), filtro))
                dbFailed = true;
            fillNs = fill.nsecsElapsed();
            // The pairs must exist before the columns are counted, because the per-cable block is
            // as wide as their number. Sorting them by area needs them too.
            m_pairs = computoPairs(*calc);
            if (m_layout == Layout::PerCno)
                sortPairsByArea(*calc);
            const int columns = fixedColumns() + blockWidth(*calc);
            // LXW_COL_MAX is a count, so exactly that many columns still fit. With 16384 columns
            // and 6 fixed ones, 16378 pairs pass and one more is refused, before any cell is
            // written.
            if (columns > LXW_COL_MAX) {
                qWarning().noquote() << m_operation << ": " << columns << "columns do not fit in a sheet";
                stagedfile::noteFailure(m_book.path(), tooWide(columns));
                return XlsxWorkbook::kErr;
            }
            // This stays under the lock because the per-cable headings look up decode descriptions
            // in the database.
            writeHeader(*calc);
            if (!readItems())
                dbFailed = true;
        }
        // The items are evaluated without the lock: their scripts see only the rows in memory,
        // and the program may use the work database meanwhile.
        writeItems(*calc);
        QElapsedTimer teardown;
        teardown.start();
        // The pairs were built from this calculator and hold pointers to cables, so nothing after
        // this point should use them. The time of the destruction is counted as fill time.
        calc.reset();
        fillNs += teardown.nsecsElapsed();
        const QString result = m_book.close();
        // Writing time is what remains of the total, so it also takes in the item query and the
        // header. With 900 ms in all, 300 of fill and 450 of evaluation, it logs 150.
        qCDebug(lcComputoTiming).noquote() << QStringLiteral("%1: fill %2 ms, evaluation %3 ms, writing %4 ms")
                                                  .arg(QLatin1String(m_operation))
                                                  .arg(fillNs / 1e6, 0, 'f', 1)
                                                  .arg(m_evalNs / 1e6, 0, 'f', 1)
                                                  .arg((m_started.nsecsElapsed() - fillNs - m_evalNs) / 1e6, 0, 'f', 1);
        // The most serious outcome is returned first: a file that could not be closed, then a
        // failed read, then items with missing values. A failed read therefore hides the list of
        // incomplete items.
        if (!result.isEmpty())
            return result;
        if (dbFailed)
            return kDbFailed;
        if (m_failedItems.isEmpty())
            return result;
        // The file exists at this point. The reasons go to the staged-file notes, one line per
        // item, while the returned text carries just the item codes, separated by commas.
        stagedfile::noteIncomplete(m_book.path(), m_failureLines.join(QLatin1Char('\n')));
        return CmeEngine::kScriptsFailed + m_failedItems.join(QLatin1Char(','));
    }

private:
    // QElapsedTimer::start() does not return the timer, so this helper lets the constructor's
    // initializer list begin with one that is already running.
    static QElapsedTimer startedNow()
    {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }

    // Also the 0-based index of the first block column: G for the per-cable sheet, H for the
    // per-CNO one. The header writers use 6 and 7 directly, so a change here must be made there
    // too.
    int fixedColumns() const { return m_layout == Layout::PerCable ? 6 : 7; }

    // Why the workbook is not written, for the user: the sheet has a column per pair (or
    // per area), more than a sheet holds; the other filters give fewer columns.
    QString tooWide(int columns) const
    {
        // The Italian locale groups the digits, so 16384 reads as 16.384. The Totals layout has 7
        // columns and cannot reach this message, which is why two wordings are enough.
        const QLocale italian(QLocale::Italian, QLocale::Italy);
        const bool perCable = m_layout == Layout::PerCable;
        return QStringLiteral("il computo %1 richiede %2 colonne (%3) e un foglio ne contiene al massimo %4: "
                              "scegliere il filtro %5")
            .arg(perCable ? QStringLiteral("per cavi") : QStringLiteral("per CNO"), italian.toString(columns),
                 perCable ? QStringLiteral("una per tratta di ogni cavo") : QStringLiteral("una per area CNO"),
                 italian.toString(int(LXW_COL_MAX)),
                 perCable ? QStringLiteral("«Solo totali» o «Per CNO»") : QStringLiteral("«Solo totali»"));
    }
    // Number of columns after the fixed ones. For the per-cable sheet it depends on m_pairs, so it
    // is valid once run() has filled them. The header, the width check and the row sums all use it
    // and so stay in step.
    int blockWidth(const CalcComputo& calc) const
    {
        switch (m_layout) {
        case Layout::PerCable:
            return m_pairs.size();
        case Layout::PerCno:
            return int(calc.cnoAreas().size());
        case Layout::Totals:
            break;
        }
        return 0;
    }

    void text(int row, int col, const QString& value, lxw_format* format) { m_book.string(m_sheet, row, col, value, format); }

    // The title over the block: merged, single or absent.
    void blockTitle(int firstCol, int width, const QString& value)
    {
        // libxlsxwriter refuses to merge a single cell, so a block of one column is written as a
        // plain cell. A width of 3 starting at column 6 merges columns 6 to 8.
        if (width > 1)
            m_book.merge(m_sheet, 0, firstCol, 0, firstCol + width - 1, value, m_formats.leftTitle);
        else if (width == 1)
            text(0, firstCol, value, m_formats.leftTitle);
    }

    // Writes the row of column titles for A to F, and G when the sheet counts compatible pairs. It
    // uses m_title, which run() must have set before. The row is 2 on the per-cable sheet, where
    // row 1 holds the cable names, and 1 on the others.
    void verticalHeadings(int row, const QString& first, bool withCount)
    {
        text(row, 0, first, m_formats.vertical);
        text(row, 1, m_title, m_formats.title);
        const QStringList rest{QStringLiteral("U.M."), QStringLiteral("Quantità"), QStringLiteral("Prezzo Unitario €"),
                               QStringLiteral("Totale €")};
        for (int i = 0; i < rest.size(); ++i)
            text(row, 2 + i, rest.at(i), m_formats.vertical);
        if (withCount)
            text(row, 6, QStringLiteral("Tratte compatibili"), m_formats.vertical);
    }

    void writeHeader(const CalcComputo& calc)
    {
        const int width = blockWidth(calc);
        const int first = fixedColumns();
        m_book.columnWidth(m_sheet, 0, 7);
        m_book.columnWidth(m_sheet, 1, 73);
        // C to F, and G of the per-CNO sheet; the totals sheet leaves G at the default width.
        for (int c = 2; c < (m_layout == Layout::PerCno ? 7 : 6); ++c)
            m_book.columnWidth(m_sheet, c, 10);
        for (int c = first; c < first + width; ++c)
            m_book.columnWidth(m_sheet, c, 16);
        m_book.rowHeight(m_sheet, 0, 40);
        text(0, 0, QStringLiteral("Voce Capitolato"), m_formats.heading);
        text(0, 1, QStringLiteral("Descrizione"), m_formats.title);
        // The merged title spans C to F on the per-cable sheet and C to G on the others, which
        // have the count column as well.
        m_book.merge(m_sheet, 0, 2, 0, m_layout == Layout::PerCable ? 5 : 6, QStringLiteral("Realizzato"),
                     m_formats.title);
        switch (m_layout) {
        case Layout::PerCable:
            blockTitle(first, width, QStringLiteral("Numerazione pozzetti"));
            writeCableHeader(calc);
            break;
        case Layout::PerCno:
            blockTitle(first, width, QStringLiteral("Dettagli"));
            writeCnoHeader(calc);
            break;
        case Layout::Totals:
            verticalHeadings(1, QStringLiteral("Dettagli"), true);
            break;
        }
    }

    QString cableHeading(const ComputoCable& cable)
    {
        // Pairs without a cable get a fixed heading, and no cable type is looked up for them.
        if (cable.code == CalcComputo::kNoCable)
            return QStringLiteral("Senza cavo");
        QString heading = cable.code;
        if (!cable.notes.isEmpty())
            heading += QLatin1Char(' ') + cable.notes;
        return heading + QLatin1Char(' ') + deco(m_cableTypes, QStringLiteral("idcavo"), cable.cableTypeId);
    }

    // A decode description, read once per code for the whole workbook (the export holds the
    // lock, so the tables cannot change under it).
    const QString& deco(QHash<int, QString>& cache, const QString& table, int pkid)
    {
        auto it = cache.find(pkid);
        if (it == cache.end())
            it = cache.insert(pkid, m_model.decoValue(table, pkid, kNotDefined, false));
        // The reference points into the cache, so use it before the next lookup in the same cache,
        // which may insert an entry.
        return it.value();
    }

    // Row 1 holds the cable names, row 2 the upright pair labels and rows 3 to 17 the details of
    // each pair. The items follow from row 18, as firstItemRow() says.
    void writeCableHeader(const CalcComputo& calc)
    {
        m_book.rowHeight(m_sheet, 2, 211);
        m_book.merge(m_sheet, 1, 0, 1, 5, QStringLiteral("Cavi"), m_formats.heading);
        int group = 0;
        for (int i = 0; i < m_pairs.size();) {
            const ComputoCable* cable = m_pairs.at(i).cable;
            int last = i;
            // Neighbouring pairs with the same cable pointer share one heading, so a cable's pairs
            // must stand next to each other to get a single one. For cables A, A, B the first
            // heading is merged over columns 6 and 7 in green, and B stands alone in column 8 in
            // yellow.
            while (last + 1 < m_pairs.size() && m_pairs.at(last + 1).cable == cable)
                ++last;
            lxw_format* format = m_formats.group(group++);
            if (last > i)
                m_book.merge(m_sheet, 1, 6 + i, 1, 6 + last, cableHeading(*cable), format);
            else
                text(1, 6 + i, cableHeading(*cable), format);
            i = last + 1;
        }
        verticalHeadings(2, QStringLiteral("Tratta"), false);
        // Fifteen labels for rows 3 to 17. Their order must match the rows that the loop over the
        // pairs fills below, where the row numbers are written out.
        static const char* const labels[] = {"GIS", "Tipologia", "Categoria", "Superficie", "Lunghezza",
                                             "Ripristino", "Num tubi", "Num cavi", "Num fibre", "Nodo A categoria",
                                             "Nodo B categoria", "Nodo A num. giunti", "Nodo B num. giunti",
                                             "Nodo A scorta", "Nodo B scorta"};
        for (int k = 0; k < 15; ++k) {
            const int row = 3 + k;
            m_book.blank(m_sheet, row, 0, m_formats.cell);
            text(row, 1, QString::fromUtf8(labels[k]), m_formats.cell);
            for (int c = 2; c <= 5; ++c)
                m_book.blank(m_sheet, row, c, m_formats.cell);
        }
        const QString cat = QStringLiteral("idcategoria_nodo");
        for (int i = 0; i < m_pairs.size(); ++i) {
            const ComputoRow& r = calc.rows().at(m_pairs.at(i).row);
            const int col = 6 + i;
            // The row's own label for this cable comes first; when it is empty, the two node
            // labels are joined, as in "A - B".
            const QString label = r.cableLabels.value(m_pairs.at(i).cable->code);
            text(2, col, label.isEmpty() ? QStringLiteral("%1 - %2").arg(r.nodeALabel, r.nodeBLabel) : label,
                 m_formats.vertical);
            text(3, col, r.drawn ? QStringLiteral("Si") : QStringLiteral("Virtuale"),
                 r.drawn ? m_formats.drawn : m_formats.cell);
            text(4, col, r.tipologiaText, m_formats.cell);
            text(5, col, r.categoriaText, m_formats.cell);
            text(6, col, r.superficieText, m_formats.cell);
            // Both lengths are turned from centimetres into metres, so 1250 becomes 12.5. The five
            // values fill rows 7 to 11 in the order of the labels.
            const double numbers1[] = {r.lengthCm / 100.0, r.ripristinoCm / 100.0, double(r.numTubi),
                                       double(r.numCavi), double(r.numFibre)};
            for (int k = 0; k < 5; ++k)
                m_book.number(m_sheet, 7 + k, col, numbers1[k], m_formats.cell);
            text(12, col, deco(m_nodeCategories, cat, r.nodeACat), m_formats.cell);
            text(13, col, deco(m_nodeCategories, cat, r.nodeBCat), m_formats.cell);
            // Rows 14 to 17, after the two node categories in rows 12 and 13.
            const double numbers2[] = {double(r.nodeAGiunti), double(r.nodeBGiunti), double(r.nodeAScorta),
                                       double(r.nodeBScorta)};
            for (int k = 0; k < 4; ++k)
                m_book.number(m_sheet, 14 + k, col, numbers2[k], m_formats.cell);
        }
    }

    void writeCnoHeader(const CalcComputo& calc)
    {
        m_book.rowHeight(m_sheet, 1, 211);
        verticalHeadings(1, QStringLiteral("Cno"), true);
        m_book.blank(m_sheet, 2, 0, m_formats.cell);
        text(2, 1, QStringLiteral("Num tratte"), m_formats.cell);
        for (int c = 2; c <= 5; ++c)
            m_book.blank(m_sheet, 2, c, m_formats.cell);
        QHash<int, int> rowsIn; // area key -> its rows, counted in one pass
        // Rows are counted here, not pairs, so a row that forms pairs with two cables counts once.
        // The compatible count of each item, in column G, counts pairs and can be larger.
        for (const ComputoRow& r : calc.rows())
            ++rowsIn[r.cnoId];
        int i = 0;
        // Areas are walked in the same order as in sortPairsByArea(), so column 7 + i belongs to
        // the i-th entry of m_areaEnds. Key 0 collects the rows outside any area.
        for (const auto& [key, area] : calc.cnoAreas()) {
            const int col = 7 + i;
            text(1, col, key == 0 ? QStringLiteral("Fuori da CNO") : area.code, m_formats.group(i));
            m_book.number(m_sheet, 2, col, rowsIn.value(key), m_formats.cell);
            ++i;
        }
    }

    // The first 0-based row below the header. It must follow the rows used by the header writers:
    // the last one is 17 per cable, 2 per CNO and 1 for the totals.
    int firstItemRow() const
    {
        switch (m_layout) {
        case Layout::PerCable:
            return 18;
        case Layout::PerCno:
            return 3;
        case Layout::Totals:
            break;
        }
        return 2;
    }

    // A blank cell keeps the format and adds nothing to a SUM. It also tells "not applicable" from
    // a computed value of 0, which is written as a number.
    void numberOrBlank(int row, int col, bool written, double value)
    {
        if (written)
            m_book.number(m_sheet, row, col, value, m_formats.cell);
        else
            m_book.blank(m_sheet, row, col, m_formats.cell);
    }

    // Fills the quantity in D, the count in G where the sheet has one, and the block cells of one
    // item; writeItems() writes the other columns. D is a SUM over the block, except on the totals
    // sheet, where the number itself is written.
    void writeItem(CalcComputo& calc, int row, const QString& code, const QString& jsElig, const QString& jsValue)
    {
        const int row1 = row + 1;
        QElapsedTimer evaluation;
        evaluation.start();
        ComputoItemRun run(calc, jsElig, jsValue);
        const int width = blockWidth(calc);
        const int first = fixedColumns();
        switch (m_layout) {
        case Layout::PerCable: {
            // All pairs first, then their cells: the evaluation is timed apart from the writing.
            run.evaluate(m_pairs, m_eligible, m_values);
            m_evalNs += evaluation.nsecsElapsed();
            // An eligible pair whose value is not finite gets a blank cell, just like a pair that
            // is not eligible; noteMissing() is what records the difference.
            for (int i = 0; i < m_pairs.size(); ++i)
                numberOrBlank(row, first + i, m_eligible.at(i) && std::isfinite(m_values.at(i)), m_values.at(i));
            noteMissing(run, code, false);
            break;
        }
        case Layout::PerCno: {
            // The results follow the order of m_areaPairs, not of m_pairs, so they must be read
            // through m_areaEnds.
            run.evaluate(m_areaPairs, m_eligible, m_values);
            m_evalNs += evaluation.nsecsElapsed();
            int eligiblePairs = 0;
            bool sumLost = false;
            // The index i runs on from one area to the next. With ends 2, 2, 5 the first area
            // takes values 0 and 1, the second none and so a blank cell, the third values 2 to 4.
            for (int a = 0, i = 0; a < m_areaEnds.size(); ++a) {
                int eligibleHere = 0;
                pricelist::DecimalSum sum;
                for (; i < m_areaEnds.at(a); ++i) {
                    if (!m_eligible.at(i))
                        continue;
                    // Counted before the value is tested, so the count in G includes eligible
                    // pairs whose value is missing from the sum.
                    ++eligibleHere;
                    if (std::isfinite(m_values.at(i)))
                        sum.add(m_values.at(i));
                }
                eligiblePairs += eligibleHere;
                // One inexact area sum is enough to list the item as incomplete; the other areas
                // still get their sums.
                sumLost = sumLost || !sum.isExact();
                numberOrBlank(row, first + a, eligibleHere > 0 && sum.isExact(), sum.value());
            }
            noteMissing(run, code, sumLost);
            numberOrBlank(row, 6, eligiblePairs > 0, eligiblePairs);
            break;
        }
        case Layout::Totals: {
            run.evaluate(m_pairs, m_eligible, m_values);
            m_evalNs += evaluation.nsecsElapsed();
            int eligiblePairs = 0;
            pricelist::DecimalSum sum;
            for (int i = 0; i < m_pairs.size(); ++i) {
                if (!m_eligible.at(i))
                    continue;
                ++eligiblePairs;
                if (std::isfinite(m_values.at(i)))
                    sum.add(m_values.at(i));
            }
            // This layout has no block to add up, so D takes the sum directly, and the return
            // skips the formula below.
            numberOrBlank(row, 3, eligiblePairs > 0 && sum.isExact(), sum.value());
            numberOrBlank(row, 6, eligiblePairs > 0, eligiblePairs);
            noteMissing(run, code, !sum.isExact());
            return;
        }
        }
        // Without block columns the sum would take in F, which refers back to D.
        if (width == 0)
            m_book.number(m_sheet, row, 3, 0, m_formats.cell);
        else
            m_book.formula(m_sheet, row, 3,
                           QStringLiteral("=SUM(%1%2:%3%4)")
                               .arg(columnName(first))
                               .arg(row1)
                               .arg(columnName(first + width - 1))
                               .arg(row1),
                           m_formats.cell);
    }

    // The pairs area by area in ascending key, each area's in pair order: the order the
    // per-CNO sheet evaluates them in.
    void sortPairsByArea(const CalcComputo& calc)
    {
        // One bucket per area, filled in a single pass over the pairs.
        QHash<int, int> slot;
        // The size before each insertion serves as the index, so the areas are numbered 0, 1, 2 in
        // the order in which they are walked.
        for (const auto& entry : calc.cnoAreas())
            slot.insert(entry.first, slot.size());
        std::vector<QVector<Pair>> buckets(size_t(slot.size()));
        for (const Pair& p : std::as_const(m_pairs)) {
            const auto it = slot.constFind(calc.rows().at(p.row).cnoId);
            // A row whose key is not among the areas has no column here, so its pair is left out
            // of the evaluation.
            if (it != slot.constEnd())
                buckets[size_t(it.value())].append(p);
        }
        m_areaPairs.reserve(m_pairs.size());
        for (const QVector<Pair>& bucket : buckets) {
            m_areaPairs += bucket;
            // An end is added for an empty bucket too, which keeps one entry per area. Buckets of
            // 2, 0 and 3 pairs give 2, 2, 5.
            m_areaEnds.append(m_areaPairs.size());
        }
    }

    // sumLost: a sum past what can be added exactly, left empty.
    void noteMissing(const ComputoItemRun& run, const QString& code, bool sumLost)
    {
        // An item can have both reasons. They are joined on one line, so that each call adds at
        // most one code and one line and the two lists stay parallel.
        QStringList why;
        if (run.valuesMissing())
            why << run.missingText();
        if (sumLost)
            why << QStringLiteral("somma oltre la precisione esatta, lasciata vuota");
        if (why.isEmpty())
            return;
        m_failedItems << code;
        m_failureLines << QStringLiteral("%1: %2").arg(code, why.join(QStringLiteral("; ")));
    }

    // readItems() fills this by position: the six texts in this order, then the price, although
    // the query returns the price fourth. Reordering the fields means reordering that list.
    struct Item
    {
        QString code, description, unit, jsElig, jsValue, totalFormula;
        qint64 priceCent = 0;
    };

    // Copies the items into memory under the caller's lock, so that they can be evaluated after it
    // is released. Rows read before an error are kept and still written, while the false result
    // makes the export report a database failure.
    bool readItems()
    {
        QSqlQuery q(*m_model.getDb());
        q.setForwardOnly(true);
        const bool ok = q.prepare(QStringLiteral("select a.code,a.descrizione,a.uom,a.prezzo_cent,a.jsElig,a.jsValue,"
                                                 "a.total_formula from computo_voci a order by a.code"))
            && q.exec();
        while (ok && q.next())
            m_items.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(4).toString(),
                            q.value(5).toString(), q.value(6).toString(), q.value(3).toLongLong()});
        // next() returns false both at the end of the rows and on an error, so the error has to be
        // checked after the loop.
        if (q.lastError().isValid()) {
            qDebug().noquote() << QStringLiteral("Error on %1: %2")
                                      .arg(QLatin1String(m_operation), q.lastError().text());
            return false;
        }
        return ok;
    }

    void writeItems(CalcComputo& calc)
    {
        int row = firstItemRow();
        for (const Item& item : std::as_const(m_items)) {
            text(row, 0, item.code, m_formats.cell);
            text(row, 1, item.description, m_formats.cell);
            text(row, 2, item.unit, m_formats.cell);
            writeItem(calc, row, item.code, item.jsElig, item.jsValue);
            // The price is stored in cents: 1234 is written as 12.34.
            m_book.number(m_sheet, row, 4, item.priceCent / 100.0, m_formats.cell);
            // Formulas count rows from 1. The first item of the per-cable sheet, at row 18, gets
            // its formula for row 19, with =D19*E19 as the fallback.
            m_book.formula(m_sheet, row, 5, computoxlsx::totalFormula(item.totalFormula, row + 1), m_formats.cell);
            ++row;
        }
    }

    EdiModel& m_model;
    QElapsedTimer m_started; // before m_book: the whole export, creating the workbook included
    // One cache per decode table, since the same id can stand for different things in two tables.
    QHash<int, QString> m_cableTypes;
    QHash<int, QString> m_nodeCategories;
    XlsxWorkbook m_book;
    // Kept as a bare pointer, so it must outlive the export; the three entry points pass string
    // literals.
    const char* m_operation;
    Layout m_layout;
    lxw_worksheet* m_sheet = nullptr;
    computoxlsx::Formats m_formats;
    QString m_title;
    QVector<Pair> m_pairs;
    QVector<Pair> m_areaPairs; // per-CNO sheet: the pairs area by area
    QVector<int> m_areaEnds;   // the end of each area's pairs there
    QVector<Item> m_items;
    // Results of the last evaluate() call, parallel to the pair list given to it. They are reused
    // from item to item to avoid allocating them again.
    QVector<double> m_values;
    QVector<char> m_eligible;
    QStringList m_failedItems;  // items whose values are not all in the sheet
    QStringList m_failureLines; // and why, one line each
    qint64 m_evalNs = 0;
};

} // namespace

// exportInto() comes here for format 5 with any filtro other than 1 or 2. The layout is fixed by
// the function called; filtro is just passed on to the calculator's fill.
QString EdiModel::exportDataComputo(QString basePath, int filtro)
{
    return ComputoExport(*this, basePath + QStringLiteral("_computo_tratte.xlsx"), "EdiModel::exportDataComputo",
                         Layout::PerCable)
        .run(filtro);
}

QString EdiModel::exportDataComputoCno(QString basePath, int filtro)
{
    return ComputoExport(*this, basePath + QStringLiteral("_computo_cno.xlsx"), "EdiModel::exportDataComputoCno",
                         Layout::PerCno)
        .run(filtro);
}

QString EdiModel::exportDataComputoTotale(QString basePath, int filtro)
{
    return ComputoExport(*this, basePath + QStringLiteral("_computo_tot.xlsx"),
                         "EdiModel::exportDataComputoTotale", Layout::Totals)
        .run(filtro);
}
