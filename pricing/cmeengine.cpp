/*
 * Builds the CME workbook of the current lot: one row per price item, one column per pair of
 * primary and secondary group, and a priced total in the last column. EdiModel::exportCme drives
 * it under the database lock: fillGroups and fillVoci load the lists first, then exportXlsx gives
 * each item's script to the evaluator with all pairs in one batch and writes the results. An item
 * with missing values keeps its row and is named in the result. A failed fill, too many columns or
 * a passed time limit ends the export without a workbook.
 */
#include "cmeengine.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSettings>

#include <cmath>

#include "edimodel.h"
#include "ownersettings.h"
#include "jsobjects.h"
#include "pricelist.h"
#include "computoitemrun.h"
#include "scriptevaluator.h"
#include "stagedfile.h"
#include "xlsxworkbook.h"

namespace {

// Both values go into one arg call, so a %1 inside a database error text is not taken for a
// placeholder.
void logError(const char* operation, const QString& text)
{
    qDebug().noquote() << QStringLiteral("Error on %1: %2").arg(QLatin1String(operation), text);
}

constexpr qint64 kDefaultBillSeconds = 1800;
// Below this no bill of any size is priced; above it one would hold the export for a day.
constexpr qint64 kLeastBillSeconds = 1;
constexpr qint64 kMostBillSeconds = 86400;

} // namespace

std::chrono::seconds CmeEngine::configuredBillTimeLimit()
{
    // The raw text goes to boundedSetting with its key, default and bounds, so parsing and range
    // are settled there. The constructor reads it once per engine; setBillTimeLimit replaces it
    // afterwards.
    const QString key = QStringLiteral("pricing/cme_time_s");
    return std::chrono::seconds(vyk::boundedSetting(key, QSettings().value(key).toString(), kDefaultBillSeconds,
                                                    kLeastBillSeconds, kMostBillSeconds));
}

const QString CmeEngine::kScriptsFailed = QStringLiteral("SCRIPT:");

// Both pointers must stay valid as long as the engine is used. A null db is tolerated here, but
// fillGroups and fillVoci dereference it.
CmeEngine::CmeEngine(QSqlDatabase* db, EdiModel* model)
    : m_db(db),
      m_model(model),
      // The scripts' statements read the same file on a connection of the worker's own: the
      // caller holds the work-database lock, so nothing changes it while they run.
      m_scripts(std::make_unique<ScriptEvaluator>(scriptwire::Engine::Cme, db ? db->databaseName() : QString())),
      m_billLimit(configuredBillTimeLimit())
{
}

// Defined here because the header only forward-declares ScriptEvaluator, and unique_ptr needs the
// complete type to delete it.
CmeEngine::~CmeEngine() = default;

void CmeEngine::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    m_scripts->setTimeLimit(limit);
}

void CmeEngine::setScriptMemoryLimit(std::int64_t bytes)
{
    m_scripts->setMemoryLimit(bytes);
}

QString CmeEngine::currentLot()
{
    // The variant without a lock, since the owner of the engine already holds it.
    return m_model->getMetadataNoLock(QStringLiteral("lotto"));
}

// Appends one group per row, code from column 0 and heading from column 1. chars is the caller's
// running count, which is how the two lists share one limit. On false the list may still hold the
// rows read so far.
bool CmeEngine::fillGroupList(const QString& statement, QList<CmeGroup>& groups, qint64& chars)
{
    if (statement.isEmpty()) {
        // With an empty list there would be no pair and no item would be evaluated, so a lot
        // without a statement gets one default group.
        groups.append({QStringLiteral("0000"), QStringLiteral("Computo")});
        return true;
    }
    // The lot's own text, typed by an administrator on the server: it may only read, an
    // endless one is stopped, and what it gives must fit in a sheet and in memory.
    JsQuery query(QStringLiteral("groups"), m_db);
    SqlDeadline deadline;
    // Counted anew for each statement: the secondary list gets its full limit however long the
    // primary one took.
    deadline.until = std::chrono::steady_clock::now() + m_groupLimit;
    query.setDeadline(deadline);
    if (!query.prepare(statement) || !query.exec()) {
        logError("CmeEngine::fillGroups", query.lastErrorText());
        m_failure = QStringLiteral("istruzione dei gruppi del lotto non eseguita: %1").arg(query.lastErrorText());
        return false;
    }
    while (query.next()) {
        // Checked before the row is added: 16379 groups pass, and one more row stops the reading.
        if (groups.size() >= kMaxGroups) {
            m_failure = QStringLiteral("l'istruzione dei gruppi del lotto dà più di %1 gruppi, più delle colonne di un foglio")
                            .arg(kMaxGroups);
            break;
        }
        CmeGroup group{query.getStr(0), query.getStr(1)};
        if (group.code.size() > kMaxGroupCellChars || group.heading.size() > kMaxGroupCellChars) {
            m_failure = QStringLiteral("l'istruzione dei gruppi del lotto dà un testo di più di %1 caratteri")
                            .arg(kMaxGroupCellChars);
            break;
        }
        // Counted before the append, so the row that crosses the limit is not kept. After a
        // primary list of 10000000 characters the secondary one has 6777216 left.
        chars += group.code.size() + group.heading.size();
        if (chars > kMaxGroupChars) {
            m_failure = QStringLiteral("l'istruzione dei gruppi del lotto dà più di %1 caratteri in tutto")
                            .arg(kMaxGroupChars);
            break;
        }
        groups.append(group);
    }
    // The limits above leave the loop by break, so their message is picked up here.
    if (!m_failure.isEmpty()) {
        logError("CmeEngine::fillGroups", m_failure);
        return false;
    }
    // next() gives false at the end of the rows and on an error alike. Without this check a
    // statement that broke off halfway would pass for a short list.
    if (!query.lastErrorText().isEmpty()) {
        logError("CmeEngine::fillGroups", query.lastErrorText());
        m_failure = QStringLiteral("istruzione dei gruppi del lotto non eseguita: %1").arg(query.lastErrorText());
        return false;
    }
    return true;
}

// A lot without a row in computo_lotti, or with blank statements, is no error: both texts are
// empty, each list gets the default group and the bill has a single value column. If the primary
// list fails, the secondary statement is not run.
bool CmeEngine::fillGroups()
{
    QSqlQuery q(*m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select sql_group_1, sql_group_2 from computo_lotti where code=?"));
    q.addBindValue(currentLot());
    QString primary, secondary;
    if (q.exec() && q.next()) {
        primary = q.value(0).toString();
        secondary = q.value(1).toString();
    }
    if (q.lastError().isValid()) {
        logError("CmeEngine::fillGroups", q.lastError().text());
        return false;
    }
    // Releases the lot's row before the group statements run on the same connection.
    q.finish();
    qint64 chars = 0; // both lists together
    return fillGroupList(primary.trimmed(), m_primary, chars) && fillGroupList(secondary.trimmed(), m_secondary, chars);
}

bool CmeEngine::fillVoci()
{
    QSqlQuery q(*m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select code,descrizione,uom,prezzo_cent,jsvalue from computo_voci where code_lotto=? "
                             "order by code"));
    q.addBindValue(currentLot());
    if (q.exec()) {
        // The query gives the description before the unit, while CmeItem has the unit first, hence
        // columns 0, 2, 1. The order by code is also the order of the sheet's rows.
        while (q.next())
            m_items.append({q.value(0).toString(), q.value(2).toString(), q.value(1).toString(),
                            q.value(3).toLongLong(), q.value(4).toString()});
    }
    if (q.lastError().isValid()) {
        logError("CmeEngine::fillVoci", q.lastError().text());
        return false;
    }
    return true;
}

double CmeEngine::evalVoce(const QString& primary, const QString& secondary, const QString& script, bool* failed)
{
    // A batch of one pair, so one result is expected back. Unlike exportXlsx this does not filter
    // the value: NaN or an infinity from a script that applies reaches the caller.
    const ScriptEvaluator::Result result = m_scripts->evaluate(script, {{primary, secondary}}).constFirst();
    if (!result.error.isEmpty() && !m_scripts->isStopped(QString(), script))
        qDebug().noquote() << result.error; // a stopped script was logged when it was stopped
    if (failed)
        *failed = !result.applies;
    return result.applies ? result.value : 0;
}

QString CmeEngine::exportXlsx(const QString& basePath)
{
    XlsxWorkbook book(basePath + QStringLiteral("_cme.xlsx"));
    if (!book.isOpen())
        return XlsxWorkbook::kOpenFailed;
    // Each call adds a new format, so what is set on one below leaves the others alone.
    auto eleven = [&book]() {
        lxw_format* f = book.addFormat();
        format_set_font_size(f, 11);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        format_set_text_wrap(f);
        return f;
    };
    lxw_format* itemText = eleven();
    format_set_bold(itemText);
    lxw_format* number = eleven();
    format_set_num_format_index(number, 2);
    lxw_format* values[2] = {eleven(), eleven()};
    const lxw_color_t valueFill[2] = {0xBDD7EE, 0xF8CBAD};
    for (int k = 0; k < 2; ++k) {
        format_set_num_format_index(values[k], 2);
        format_set_pattern(values[k], LXW_PATTERN_SOLID);
        format_set_bg_color(values[k], valueFill[k]);
    }
    lxw_format* headers[2] = {eleven(), eleven()};
    const lxw_color_t headerFill[2] = {0xE2EFDA, 0xC0C0C0};
    for (int k = 0; k < 2; ++k) {
        format_set_bold(headers[k]);
        format_set_align(headers[k], LXW_ALIGN_CENTER);
        format_set_border(headers[k], LXW_BORDER_THIN);
        format_set_pattern(headers[k], LXW_PATTERN_SOLID);
        format_set_bg_color(headers[k], headerFill[k]);
    }
    lxw_format* header = headers[0];
    lxw_format* groupHeader = headers[1];
    lxw_worksheet* sheet = book.addSheet(QStringLiteral("CME"));

    const int p = m_primary.size();
    const int s = m_secondary.size();
    const int first = kLastFixedColumn + 1;
    // In 64 bits: two large group lists would overflow an int and pass the check.
    const qint64 groupColumns = qint64(p) * s;
    // The total column has index first + groupColumns and must stay below LXW_COL_MAX. 16379
    // primary groups with one secondary just fit (4 + 16379 = 16383); 128 by 128 gives 4 + 16384
    // and is refused.
    if (first + groupColumns >= LXW_COL_MAX) {
        qWarning().noquote() << "CmeEngine::exportXlsx:" << groupColumns << "group columns do not fit in a sheet";
        m_failure = QStringLiteral("il computo richiede %1 colonne di gruppi (%2 × %3), un foglio ne contiene al massimo %4")
                        .arg(groupColumns)
                        .arg(p)
                        .arg(s)
                        .arg(LXW_COL_MAX - first - 1);
        stagedfile::noteFailure(book.path(), m_failure);
        return XlsxWorkbook::kErr;
    }
    // With 2 primary and 3 secondary groups the values take columns 4 to 9 (E to J) and the total
    // column 10 (K).
    const int total = first + int(groupColumns);
    const double widths[] = {12, 80, 8, 11};
    for (int c = 0; c < 4; ++c)
        book.columnWidth(sheet, c, widths[c]);
    for (int c = first; c <= total; ++c)
        book.columnWidth(sheet, c, 11);
    book.rowHeight(sheet, 0, 30);
    book.rowHeight(sheet, 1, 30);

    book.merge(sheet, 0, 0, 0, 3, QStringLiteral("Capitolato"), header);
    for (int j = 0; j < p; ++j) {
        const int c = first + j * s;
        // libxlsxwriter refuses to merge a single cell, so with one secondary group the heading is
        // written as a plain string. With no secondary group there is no column to head.
        if (s > 1)
            book.merge(sheet, 0, c, 0, c + s - 1, m_primary.at(j).heading, groupHeader);
        else if (s == 1)
            book.string(sheet, 0, c, m_primary.at(j).heading, groupHeader);
        for (int k = 0; k < s; ++k)
            book.string(sheet, 1, c + k, m_secondary.at(k).heading, groupHeader);
    }
    book.merge(sheet, 0, total, 1, total, QStringLiteral("Totale"), header);
    const QStringList fixed{"ART", "Descrizione", "Unità", "Prezzo"};
    for (int c = 0; c < fixed.size(); ++c)
        book.string(sheet, 1, c, fixed.at(c), header);

    int row = 2;
    QStringList failedItems, failureLines;
    QVector<scriptwire::CmeCall> pairs;
    // Primary outside, secondary inside: pair i is j * s + k, the same order as the headings
    // above, so its value belongs in column first + i. Changing one loop without the other would
    // put quantities under the wrong groups.
    for (int j = 0; j < p; ++j) {
        for (int k = 0; k < s; ++k)
            pairs.append({m_primary.at(j).code, m_secondary.at(k).code});
    }
    // The whole bill within its bound: past it, the bill stops at the item that was running.
    if (!m_items.isEmpty() && !pairs.isEmpty())
        m_scripts->startWorker(); // its start is no part of the bill's time
    // One deadline for all items together, set once before the loop; a slow item leaves less time
    // to those after it.
    m_scripts->setDeadline(std::chrono::steady_clock::now() + m_billLimit, int(m_billLimit.count()));
    for (const CmeItem& item : m_items) {
        book.string(sheet, row, 0, item.code, itemText);
        book.string(sheet, row, 1, item.description, itemText);
        book.string(sheet, row, 2, item.unit, number);
        book.number(sheet, row, 3, item.priceCent / 100.0, number);
        // Must come before the item's evaluation, so that it starts as a new item.
        m_scripts->beginItem();
        const QVector<ScriptEvaluator::Result> results = m_scripts->evaluate(item.script, pairs);
        // Tested before any result is read, since a batch cut short by the deadline must not reach
        // the sheet as an item with failures.
        if (m_scripts->pastDeadline()) {
            m_failure = QStringLiteral("tempo massimo del computo di %1 s superato alla voce %2")
                            .arg(m_billLimit.count())
                            .arg(item.code);
            qWarning().noquote() << "CmeEngine::exportXlsx:" << m_failure;
            stagedfile::noteFailure(book.path(), m_failure);
            return XlsxWorkbook::kErr; // the workbook is dropped unwritten
        }
        // A stopped item was logged when it was stopped; without this the same message would be
        // repeated for each of its pairs.
        const bool stopped = m_scripts->isStopped(QString(), item.script);
        pricelist::DecimalSum written;
        int failures = 0, nonFinite = 0;
        QString firstError;
        for (int i = 0; i < pairs.size(); ++i) {
            const ScriptEvaluator::Result& result = results.at(i);
            const int c = first + i;
            // The fill changes with the primary group, not with the column: with s = 3, pairs 0 to
            // 2 get the first colour, 3 to 5 the second. s cannot be 0 here, as there would be no
            // pairs.
            lxw_format* format = values[(i / s) % 2];
            if (!result.applies) {
                ++failures;
                // The first message stands for the whole item in the note, which has one line per
                // item.
                if (firstError.isEmpty())
                    firstError = result.error;
                if (!stopped)
                    qDebug().noquote() << result.error;
                book.blank(sheet, row, c, format);
            } else if (!std::isfinite(result.value)) {
                // Never a number in the sheet: NaN or an infinity is no quantity.
                qDebug().noquote() << QStringLiteral("CmeEngine: item %1 gave %2 on %3/%4; left empty")
                                          .arg(item.code, QString::number(result.value), pairs.at(i).primary,
                                               pairs.at(i).secondary);
                ++nonFinite;
                book.blank(sheet, row, c, format);
            } else if (result.value > 0.01) {
                // Only what is written is summed, so the row's total agrees with the cells one can
                // see. A value of 0.01 or less, negative ones included, leaves the cell blank and
                // adds nothing, and is not reported as missing.
                book.number(sheet, row, c, result.value, format);
                written.add(result.value);
            } else {
                book.blank(sheet, row, c, format);
            }
        }
        QStringList why;
        if (failures > 0) {
            // The reason of a stop explains all the pairs that were not run, so it goes before the
            // first error.
            const QString reason = m_scripts->stopReason(QString(), item.script);
            why << scriptFailureText(failures, pairs.size(), reason.isEmpty() ? firstError : reason);
        }
        if (nonFinite > 0)
            why << QStringLiteral("%1 coppie su %2 con un valore non numerico").arg(nonFinite).arg(pairs.size());
        // The row's amount: the written quantities at the item's price in whole cents,
        // rounded once, half away from zero, as the price reports do.
        bool ok = false;
        // Quantities 1.5 and 2.25 at 1999 cents give 3.75 × 1999 = 7496.25, so 7496 cents, written
        // as 74.96.
        const qint64 cents = written.amountCents(item.priceCent, &ok);
        if (ok) {
            book.number(sheet, row, total, cents / 100.0, number);
        } else {
            book.blank(sheet, row, total, number);
            why << QStringLiteral("Totale: %1").arg(pricelist::amountTooLargeText());
        }
        // An item is listed once, whatever the number of its reasons, which are joined in one
        // line.
        if (!why.isEmpty()) {
            failedItems << item.code;
            failureLines << QStringLiteral("%1: %2").arg(item.code, why.join(QStringLiteral("; ")));
        }
        ++row;
    }
    const QString result = book.close();
    // A failed close goes before the script failures: without a workbook in place there is nothing
    // to call incomplete.
    if (!result.isEmpty() || failedItems.isEmpty())
        return result;
    stagedfile::noteIncomplete(book.path(), failureLines.join(QLatin1Char('\n')));
    // Items A1 and B2 give "SCRIPT:A1,B2"; the reasons go only into the note.
    return kScriptsFailed + failedItems.join(QLatin1Char(','));
}

QString EdiModel::exportCme(QString basePath)
{
    // Declared before the engine, so it is destroyed after it: the lock covers the engine's whole
    // life, as the engine itself takes none.
    DbLocker locker(this);
    CmeEngine engine(getDb(), this);
    if (!engine.fillGroups() || !engine.fillVoci()) {
        // No workbook object exists yet, so the path is put together here; it must match the name
        // used in exportXlsx, or the note would belong to another file.
        if (!engine.failure().isEmpty())
            stagedfile::noteFailure(basePath + QStringLiteral("_cme.xlsx"), engine.failure());
        return XlsxWorkbook::kErr;
    }
    return engine.exportXlsx(basePath);
}
