// The differences workbook and the node and route lists, written from a DataDiff run.
#include "datadiff.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>

#include "decocache.h"
#include "imagefile.h"
#include "stagedfile.h"
#include "sqlitehandle.h"
#include "xlsxworkbook.h"

namespace {

const QString kKo = QStringLiteral("KO");

constexpr double kPhotoMaxHeight = 400;
// Pixel height taken for one untouched sheet row, used to work out how many rows a photo covers;
// the photo sheets therefore leave their row heights alone.
constexpr double kDefaultRowPixels = 20;

} // namespace

// The eleven cell formats of one workbook, valid while it is open.
struct DataDiff::Formats
{
    lxw_format* centre;
    lxw_format* left;
    lxw_format* title;
    lxw_format* centrePlain;
    // Yellow marks deleted objects and green new ones in the anomaly sheets; green also marks the
    // routes within tolerance in the measures sheet.
    lxw_format* yellow;
    lxw_format* green;
    lxw_format* greyCentre;
    lxw_format* greyLeft;
    lxw_format* greyTitle;
    lxw_format* greyCentrePlain;
    lxw_format* header;

    explicit Formats(XlsxWorkbook& book)
    {
        // Builds one format from its traits. Text wrap is set on all of them, which the headers
        // with a line break in their text need. Counts leave number off, so they are not shown
        // with the two decimals of built-in format 2. A fill of -1 means no background; 0 would be
        // black.
        auto make = [&book](bool centred, bool number, bool bold, bool border, int fill) {
            lxw_format* f = book.addFormat();
            format_set_font_size(f, 11);
            format_set_text_wrap(f);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            if (centred)
                format_set_align(f, LXW_ALIGN_CENTER);
            if (number)
                format_set_num_format_index(f, 2);
            if (bold)
                format_set_bold(f);
            if (border)
                format_set_border(f, LXW_BORDER_THIN);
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

// The alternating white and grey styles of listed objects.
struct DataDiff::Sheet
{
    Formats& f;
    bool grey = false;

    lxw_format* title() const { return grey ? f.greyTitle : f.title; }
    lxw_format* centre() const { return grey ? f.greyCentre : f.centre; }
    lxw_format* left() const { return grey ? f.greyLeft : f.left; }
    lxw_format* count() const { return grey ? f.greyCentrePlain : f.centrePlain; }
    // Called once after an object is written, so that all cells of one object share a shade and
    // the next object gets the other.
    void next() { grey = !grey; }
};

// The flags can be combined and the strongest wins: anomaly before done, done before to do. An
// object with both InspectDone and InspectAnomaly reads ANOMALIE; one with none of the three gives
// an empty text.
QString DataDiff::inspectionLabel(int flags)
{
    if (flags & InspectAnomaly)
        return QStringLiteral("ANOMALIE");
    if (flags & InspectDone)
        return QStringLiteral("ZARURUZA");
    if (flags & InspectToDo)
        return QStringLiteral("DA COLLAUDARE");
    return QString();
}

QString DataDiff::categoryText(const DiffEntry& entry, bool routes)
{
    QString text = m_deco->getDescr(entry.category, routes ? deco::CategoriaInf : deco::CategoriaNodo);
    if (routes) {
        const QString typology = m_deco->getDescr(entry.typology, deco::Tipologia);
        if (!typology.isEmpty())
            text += QLatin1Char('-') + typology;
    }
    return text;
}

// Answers an empty string on success and KO on failure. For the differences runReportPlan() has to
// succeed before a workbook is begun; the lists query the database themselves and skip it.
QString DataDiff::exportReport(const QString& basePath)
{
    // Indexed by m_mode, so the order here has to match the mode values, and the range test has to
    // come before the lookup.
    static const char* const suffixes[] = {"_lista_all.xlsx", "_lista_coll.xlsx", "_differenze.xlsx"};
    // The lists compare nothing: each of their rows is read and written in one step.
    if (m_mode < FullList || m_mode > Differences || (m_mode == Differences && !runReportPlan()))
        return kKo;
    return writeWorkbook(basePath + QLatin1String(suffixes[m_mode])) ? QString() : kKo;
}

bool DataDiff::writeWorkbook(const QString& path)
{
    // The lists grow with the project: they go out row by row.
    XlsxWorkbook book(path, m_mode == Differences ? XlsxWorkbook::InMemory : XlsxWorkbook::RowByRow);
    if (!book.isOpen())
        return false;
    Formats f(book);
    bool written = true;
    // The anomaly sheets go back to merge titles above rows already written, so they depend on the
    // in-memory workbook chosen above. The list functions fill their sheets from top to bottom, as
    // writing row by row requires.
    if (m_mode == Differences) {
        exportElenco(book, f, true);
        exportMisureTratte(book, f);
        exportAnomalie(book, f, true);
        exportElenco(book, f, false);
        exportAnomalie(book, f, false);
        written = exportFoto(book, f, true) && exportFoto(book, f, false);
    } else {
        written = exportListaTratte(book, f) && exportListaNodi(book, f);
    }
    // A workbook missing some of its rows or photos is not put in place (the destructor
    // discards it).
    return written && book.close().isEmpty();
}

namespace {

struct TotalsLine
{
    qint64 count;
    qint64 centimetres;
    QString label;
};

} // namespace

// The four total rows of the route sheets from row r: counts, metres and the share of the
// second line in the first (0 where the divisor is 0).
static void lengthTotals(XlsxWorkbook& book, lxw_worksheet* s, const DataDiff::Formats& f, int r,
                         const TotalsLine& all, const TotalsLine& part, const QString& shareLabel)
{
    // Row r holds the headings, r+1 and r+2 the two lines, r+3 the shares. With 4 routes of 20000
    // cm in all and 1 route of 5000 cm in part, the lines read 4 and 200.00, then 1 and 50.00, and
    // both shares are 25.00.
    book.string(s, r, 0, QStringLiteral("Numero"), f.centrePlain);
    book.string(s, r, 1, QStringLiteral("Metri"), f.centrePlain);
    book.blank(s, r, 2, f.centrePlain);
    int row = r + 1;
    for (const TotalsLine* line : {&all, &part}) {
        book.number(s, row, 0, double(line->count), f.centrePlain);
        book.number(s, row, 1, line->centimetres / 100.0, f.centre);
        book.string(s, row, 2, line->label, f.centre);
        ++row;
    }
    // With no objects both shares are written as 0. The length has its own test below, because
    // routes may be present and still have a total length of 0.
    if (all.count == 0) {
        book.number(s, row, 0, 0, f.centrePlain);
        book.number(s, row, 1, 0, f.centrePlain);
    } else {
        book.number(s, row, 0, double(part.count) / double(all.count) * 100.0, f.centre);
        book.number(s, row, 1,
                    all.centimetres == 0 ? 0.0 : double(part.centimetres) / double(all.centimetres) * 100.0,
                    f.centre);
    }
    book.string(s, row, 2, shareLabel, f.centre);
}

// Lists the chosen objects in code order, two sheet rows each, followed by totals. The counters
// cover two groups: n and total take in the whole map, k and measured the chosen entries, and the
// share compares the second with the first.
void DataDiff::exportElenco(XlsxWorkbook& book, Formats& f, bool routes)
{
    lxw_worksheet* s = book.addSheet(routes ? QStringLiteral("Elenco tratte") : QStringLiteral("Elenco nodi"));
    const double widths[] = {20, 20, 42};
    for (int c = 0; c < 3; ++c)
        book.columnWidth(s, c, widths[c]);
    book.rowHeight(s, 0, 30);
    book.string(s, 0, 0, QStringLiteral("Nome\nCodice"), f.header);
    book.string(s, 0, 1, QStringLiteral("Tipologia di verifica"), f.header);
    book.string(s, 0, 2, QStringLiteral("Tipo\nNote"), f.header);

    Sheet style{f};
    int row = 1;
    qint64 n = 0, k = 0, total = 0, measured = 0;
    const QMap<QString, DiffEntry>& map = m_slots[routes ? SlotRoutes : SlotNodes];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Counted before the choice is tested, so objects left out of the list still enter the
        // divisor of the share.
        ++n;
        total += it->measuredLength;
        if (!chosen(*it))
            continue;
        ++k;
        measured += it->measuredLength;
        book.merge(s, row, 0, row, 1, it->label, style.title());
        book.string(s, row, 2, categoryText(*it, routes), style.title());
        book.string(s, row + 1, 0, it.key(), style.centre());
        book.string(s, row + 1, 1, inspectionLabel(it->inspection), style.centre());
        book.string(s, row + 1, 2, it->notes, style.centre());
        row += 2;
        style.next();
    }
    const int r = row + 1;
    if (routes) {
        lengthTotals(book, s, f, r, {n, total, QStringLiteral("Infrastruttura")},
                     {k, measured, QStringLiteral("Misurato")}, QStringLiteral("% Misurato"));
    } else {
        book.string(s, r, 0, QStringLiteral("Numero"), f.centrePlain);
        book.blank(s, r, 1, f.centrePlain);
        book.number(s, r + 1, 0, double(n), f.centrePlain);
        book.merge(s, r + 1, 1, r + 1, 2, QStringLiteral("Nodi infrastruttura"), f.centre);
        book.number(s, r + 2, 0, double(k), f.centrePlain);
        book.merge(s, r + 2, 1, r + 2, 2, QStringLiteral("Nodi collaudati"), f.centre);
        // With 8 nodes of which 6 are chosen this is 75.00; an empty map gives 0 instead of a
        // division by zero.
        book.number(s, r + 3, 0, n == 0 ? 0.0 : double(k) / double(n) * 100.0, f.centre);
        book.merge(s, r + 3, 1, r + 3, 2, QStringLiteral("% Infrastruttura collaudata"), f.centre);
    }
}

// Compares the measured and as-built lengths of the chosen routes, one sheet row each. Unlike in
// exportElenco, routes that are not chosen stay out of the totals, so the last share is the part
// of the chosen routes that is within tolerance.
void DataDiff::exportMisureTratte(XlsxWorkbook& book, Formats& f)
{
    lxw_worksheet* s = book.addSheet(QStringLiteral("Misure tratte"));
    const double widths[] = {20, 15, 15, 12, 15};
    for (int c = 0; c < 5; ++c)
        book.columnWidth(s, c, widths[c]);
    book.rowHeight(s, 0, 30);
    // The bounds below are the ones in force: 0.8 to 1.2 of the as-built length.
    const char* const headers[] = {"Codice", "NT2 As Built (m)", "Misurati in campo (m)", "Tolleranza +/- 20%",
                                   "Delta (m)"};
    for (int c = 0; c < 5; ++c)
        book.string(s, 0, c, QLatin1String(headers[c]), f.header);

    int row = 1;
    qint64 n = 0, k = 0, measured = 0, measuredOk = 0;
    const QMap<QString, DiffEntry>& map = m_slots[SlotRoutes];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!chosen(*it))
            continue;
        // A route without an as-built length gets ratio 0 and so KO, with no division by zero.
        const double ratio =
            it->asBuiltLength > 0.00001 ? double(it->measuredLength) / double(it->asBuiltLength) : 0.0;
        // Both bounds are included. For 10000 cm as built, 11500 cm measured gives 1.15, OK and a
        // delta of 15.00 m; 12500 cm gives 1.25, KO and 25.00 m.
        const bool ok = ratio >= 0.8 && ratio <= 1.2;
        lxw_format* fmt = ok ? f.green : f.centre;
        book.string(s, row, 0, it.key(), fmt);
        book.number(s, row, 1, it->asBuiltLength / 100.0, fmt);
        book.number(s, row, 2, it->measuredLength / 100.0, fmt);
        book.string(s, row, 3, ok ? QStringLiteral("OK") : QStringLiteral("KO"), fmt);
        book.number(s, row, 4, (it->measuredLength - it->asBuiltLength) / 100.0, fmt);
        ++row;
        ++n;
        measured += it->measuredLength;
        if (ok) {
            ++k;
            measuredOk += it->measuredLength;
        }
    }
    lengthTotals(book, s, f, row + 1, {n, measured, QStringLiteral("Misurato")},
                 {k, measuredOk, QStringLiteral("Misurato Ok")}, QStringLiteral("% Misurato Ok"));
}

// Writes one block per chosen object that has something to show: a heading row, then a section for
// the object itself and one for each of its three child tables. Heading and title rows are
// reserved before their contents are known and handed back when nothing follows, so next moves
// backwards as well as forwards.
void DataDiff::exportAnomalie(XlsxWorkbook& book, Formats& f, bool routes)
{
    lxw_worksheet* s = book.addSheet(routes ? QStringLiteral("Anomalie tratte") : QStringLiteral("Anomalie nodi"));
    const double widths[] = {21, 15, 27, 8, 8};
    for (int c = 0; c < 5; ++c)
        book.columnWidth(s, c, widths[c]);
    book.rowHeight(s, 1, 30);
    book.merge(s, 0, 0, 0, 4, routes ? QStringLiteral("Tratta") : QStringLiteral("Nodo"), f.header);
    const char* const headers[] = {"Oggetto ID", "Anomalia", "Note", "NT2 As Built", "Misurato"};
    for (int c = 0; c < 5; ++c)
        book.string(s, 1, c, QLatin1String(headers[c]), f.header);

    struct Child
    {
        DiffSlot slot;
        const char* title;
    };
    const Child routeChildren[] = {{SlotTratteInf, "Elenco modifiche: TRATTE_INF - Id tratta: %1"},
                                   {SlotTubiInTratte, "Elenco modifiche: TUBI_IN_TRATTE - Id tratta: %1"},
                                   {SlotTratteTubi, "Elenco modifiche: TRATTE_TUBI - Id tratta: %1"}};
    const Child nodeChildren[] = {{SlotNodiInf, "Elenco modifiche: NODI_INF - Id nodo: %1"},
                                  {SlotNodiRete, "Elenco modifiche: NODI_RETE - Id nodo: %1"},
                                  {SlotTerminazione, "Elenco modifiche: TERMINAZIONE - Id nodo: %1"}};
    // Both arrays need three entries: the loops over children and listedByParent run to 3.
    const Child* children = routes ? routeChildren : nodeChildren;

    Sheet style{f};
    // The first free row, shared by the lambdas below and the main loop; each row written moves it
    // on.
    int next = 2;
    // Rows of one object: one for a new or deleted object, else one per changed column.
    auto objectRows = [&](const QString& code, const DiffEntry& e, bool codeShown) {
        int rows = 0;
        // A node's own rows leave the code cell blank, as the section title names the node, while
        // child rows show their code. The blank cell still takes the format, so the shade runs
        // through.
        auto codeCell = [&](int row) {
            if (codeShown)
                book.string(s, row, 0, code, style.left());
            else
                book.blank(s, row, 0, style.left());
        };
        if (e.state == DiffNew || e.state == DiffDeleted) {
            codeCell(next);
            if (e.state == DiffNew)
                book.string(s, next, 1, QStringLiteral("NUOVO"), f.green);
            else
                book.string(s, next, 1, QStringLiteral("CANCELLATO"), f.yellow);
            book.string(s, next, 2, e.notes, style.left());
            book.blank(s, next, 3, style.left());
            book.blank(s, next, 4, style.left());
            ++next;
            return 1;
        }
        // The key is the changed column. The second value of the pair goes under NT2 As Built and
        // the first under Misurato; swapping them would reverse the meaning of the row.
        for (auto c = e.changes.cbegin(); c != e.changes.cend(); ++c) {
            codeCell(next);
            book.string(s, next, 1, c.key(), style.left());
            book.string(s, next, 2, e.notes, style.left());
            book.string(s, next, 3, c->second, style.left());
            book.string(s, next, 4, c->first, style.left());
            ++next;
            ++rows;
        }
        return rows;
    };
    // Called once the section's rows are written, because only then is it known whether the title
    // is needed. With no rows, next still is titleRow + 1, so setting it back loses nothing.
    auto closeSection = [&](int titleRow, int rows, const QString& title) {
        if (rows > 0)
            book.merge(s, titleRow, 0, titleRow, 4, title, style.left());
        else
            next = titleRow; // the reserved row is released
        return rows;
    };

    // The listed children of each parent, in code order: new, deleted or changed.
    using Listed = QVector<QPair<QString, const DiffEntry*>>;
    // Groups the child entries by parent in one pass, so the main loop need not search the child
    // maps for each object. The lists hold pointers into m_slots, which must stay unchanged until
    // the sheet is done.
    QHash<QString, Listed> listedByParent[3];
    for (int c = 0; c < 3; ++c) {
        const QMap<QString, DiffEntry>& childMap = m_slots[children[c].slot];
        for (auto ch = childMap.cbegin(); ch != childMap.cend(); ++ch) {
            if (ch->state != DiffNew && ch->state != DiffDeleted && ch->changes.isEmpty())
                continue;
            // A child with several parents is listed under each of them.
            for (const QString& parent : ch->parents)
                listedByParent[c][parent].append({ch.key(), &*ch});
        }
    }

    const QMap<QString, DiffEntry>& map = m_slots[routes ? SlotRoutes : SlotNodes];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!chosen(*it))
            continue;
        // Example for a route at next = 2 with two changed columns and no children: heading at 2,
        // title at 3, changes at 4 and 5. Each child section takes row 6 for its title and gives
        // it back, so the next block begins at 6.
        const int blockRow = next++;
        int blockRows = 0;
        int titleRow = next++;
        blockRows += closeSection(titleRow, objectRows(it.key(), *it, routes),
                                  QString::fromLatin1(routes ? "Elenco modifiche: TRATTE_LN - Id tratta: %1"
                                                             : "Elenco modifiche: NODI_PT - Id nodo: %1")
                                      .arg(it.key()));
        for (int c = 0; c < 3; ++c) {
            titleRow = next++;
            int rows = 0;
            for (const auto& child : listedByParent[c].value(it.key()))
                rows += objectRows(child.first, *child.second, true);
            blockRows += closeSection(titleRow, rows, QString::fromLatin1(children[c].title).arg(it.key()));
        }
        // Nothing changed in the object or its children: the heading row is given back too, and
        // the shade is not switched, so the visible blocks keep alternating.
        if (blockRows == 0) {
            next = blockRow;
            continue;
        }
        book.merge(s, blockRow, 0, blockRow, 1, it->label, style.title());
        book.merge(s, blockRow, 2, blockRow, 4, categoryText(*it, routes), style.title());
        style.next();
    }
}

// Puts the photos of the chosen objects one under another, each below a row naming its object. A
// photo is decoded first to prove it readable and to learn its height; what goes into the sheet is
// the stored file itself, or the JPG made from the image when the notes were painted on.
bool DataDiff::exportFoto(XlsxWorkbook& book, Formats& f, bool routes)
{
    // As the photo export: the first photo that cannot be put in (its rows unreadable, its
    // drawn copy unwritable, the sheet refusing it) stops the workbook, named once.
    auto failed = [&book](const QString& reason) {
        stagedfile::noteFailure(book.path(), reason);
        return false;
    };
    lxw_worksheet* s = book.addSheet(routes ? QStringLiteral("Foto tratte") : QStringLiteral("Foto nodi"));
    book.columnWidth(s, 0, 100);
    // One prepared query serves all objects: it is bound and run again for each code, after
    // finish() has reset it.
    QSqlQuery q(*m_db);
    q.setForwardOnly(true);
    q.prepare(routes ? QStringLiteral("select photo_path,gr_notes from segment_photos where code_segment=:1 and "
                                      "source !=3")
                     : QStringLiteral("select photo_path,gr_notes from node_photos where code_node=:1 and source !=3"));
    int row = 0;
    const QMap<QString, DiffEntry>& map = m_slots[routes ? SlotRoutes : SlotNodes];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!chosen(*it))
            continue;
        q.bindValue(0, it.key());
        if (!q.exec()) {
            qDebug() << "DataDiff::exportFoto" << "Db error:" << q.lastError().text();
            return failed(QStringLiteral("le foto di %1 non si leggono (%2)").arg(it.key(), q.lastError().text()));
        }
        while (q.next()) {
            // A photo that was never taken on or downloaded to this device has no file here
            // and is left out. One whose file is missing, empty, unreadable or too large to
            // decode would be left out unseen: it stops the workbook, named.
            const QString path = q.value(0).toString();
            if (path.isEmpty())
                continue;
            QImage image = vyk::decodeImageFile(path);
            if (image.isNull())
                return failed(QStringLiteral("la foto %1 non si legge").arg(path));
            QByteArray bytes;
            bool painted = false;
            // Without notes, without a painter or when the painter answers false, the photo goes
            // in as stored.
            if (!q.isNull(1) && m_notesPainter && m_notesPainter(image, q.value(1).toString())) {
                painted = true;
                // The copy beside the photo gets its own name: the photo is never overwritten.
                const QFileInfo info(path);
                // For example foto.1.jpg gets foto.1_notes.jpg, as completeBaseName() cuts off
                // just the last suffix.
                const QString notesPath = info.dir().filePath(info.completeBaseName() + QStringLiteral("_notes.jpg"));
                // Encoded in memory first, so the file beside the photo and the picture in the
                // sheet get the same bytes.
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                if (!image.save(&buffer, "JPG"))
                    return failed(QStringLiteral("la foto %1 con le note non si scrive").arg(path));
                // Beside the photo only whole: an older copy stays when this one does not fit
                // (the reason noted under its name).
                QString failure;
                if (!StagedFile::writeWhole(notesPath, bytes, &failure))
                    return false;
            }
            if (!painted) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return failed(QStringLiteral("la foto %1 non si legge (%2)").arg(path, file.errorString()));
                bytes = file.readAll();
                // readAll() reports no failure in its result, so a read that broke off shows up
                // just in error().
                if (file.error() != QFileDevice::NoError)
                    return failed(QStringLiteral("la foto %1 non si legge (%2)").arg(path, file.errorString()));
            }
            double scale = 1;
            // The same factor serves both directions, which keeps the proportions: a height of
            // 1200 goes over 600 to 300, with a scale of 0.25. A photo of 400 or less keeps its
            // size.
            while (image.height() * scale > kPhotoMaxHeight)
                scale /= 2;
            if (!book.image(s, row + 1, 0, bytes, scale, scale))
                return failed(QStringLiteral("la foto %1 non entra nel foglio").arg(path));
            book.string(s, row, 0, QStringLiteral("%1 - %2").arg(routes ? QStringLiteral("Tratta") : QStringLiteral("Nodo"), it.key()),
                        f.header);
            // One row for the heading plus the rows the picture covers, rounded up: 300 pixels
            // make 15, so the next heading is 16 rows further down and does not lie under the
            // picture.
            row += 1 + int(std::ceil(image.height() * scale / kDefaultRowPixels));
        }
        q.finish();
    }
    return true;
}

namespace {

// "Zaruruza" and "Anomalie" columns of the lists.
QString listInspection(int flags, bool routes)
{
    // As in inspectionLabel, an anomaly outranks done and done outranks to do; the word for done
    // agrees with tratta or nodo. With none of the flags the answer is NO.
    if (flags & InspectAnomaly)
        return QStringLiteral("KO");
    if (flags & InspectDone)
        return routes ? QStringLiteral("Collaudata") : QStringLiteral("Collaudato");
    if (flags & InspectToDo)
        return QStringLiteral("Da collaudare");
    return QStringLiteral("NO");
}

QString listNotes(const QString& own, const QString& inf)
{
    if (own.isEmpty())
        return inf;
    if (inf.isEmpty())
        return own;
    return own + QStringLiteral("; ") + inf;
}

struct ListColumn
{
    const char* header;
    double width;
};

// N is taken from the array, so the headers follow it by themselves. The row writers address
// columns by number and have to be changed along with the array.
template <size_t N>
lxw_worksheet* listSheet(XlsxWorkbook& book, const QString& name, const ListColumn (&columns)[N],
                         DataDiff::Formats& f)
{
    lxw_worksheet* s = book.addSheet(name);
    book.rowHeight(s, 0, 30);
    int c = 0;
    for (const ListColumn& col : columns) {
        book.columnWidth(s, c, col.width);
        book.string(s, 0, c++, QLatin1String(col.header), f.header);
    }
    return s;
}

} // namespace

bool DataDiff::failedList(const char* caller, const SqliteQuery& q)
{
    // A statement that was not prepared has its error on the connection, where a later SQLite call
    // can replace it, so call this directly after the failure. The false result lets callers
    // return it in one step.
    qDebug() << caller << "Db error:"
             << (q.isValid() ? q.lastError() : QString::fromUtf8(sqlite3_errmsg(sqliteHandle(*m_db))));
    return false;
}

// The rows of a list query, each object once (its first infrastructure row) and in the
// inspection-only list only the objects chosen for inspection, handed to `write` with the
// object's inspection flags; false after a database failure or a false from `write`.
template <class WriteRow>
bool DataDiff::forEachListed(SqliteQuery& rows, int flagsColumn, const char* caller, WriteRow write)
{
    rows.bindValue(0, m_mode == InspectionList ? 1 : 0);
    if (!rows.isValid() || !rows.exec())
        return failedList(caller, rows);
    QString previous;
    bool first = true;
    while (rows.next()) {
        const QString code = rows.value(0).toString();
        // The join can give an object several rows, which are neighbours because the query orders
        // by code; the first has the lowest pkid. The flag first is needed because an empty code
        // would equal the initial previous.
        if (!first && code == previous)
            continue;
        first = false;
        previous = code;
        // The query must select the three flags side by side, starting at flagsColumn, in the
        // order in which inspectionFlags() takes them.
        const int flags = inspectionFlags(rows.value(flagsColumn).toInt(), rows.value(flagsColumn + 1).toInt(),
                                          rows.value(flagsColumn + 2).toInt());
        if (!write(code, flags))
            return false;
    }
    // The loop also ends when a read fails, and a list cut short must not pass as complete.
    if (!rows.lastError().isEmpty())
        return failedList(caller, rows);
    return true;
}

// Listed: the live rows, joined with their infrastructure rows (the first one by key gives
// the values) and their inspection record; ?1 set keeps only the objects chosen for it.
static const char* const kListedWhere =
    " where a.source!=3 and (?1=0 or z.fl_da_coll>0 or z.fl_zaruruza>0 or z.fl_anomalia>0) order by a.code,b.pkid";

// Writes one row per live route that has an infrastructure row, reading while writing. Sheet
// columns mostly run one ahead of the query columns, because the name in sheet column 2 is worked
// out from the geometry in query column 22.
bool DataDiff::exportListaTratte(XlsxWorkbook& book, Formats& f)
{
    const char* caller = "DataDiff::exportListaTratte";
    static const ListColumn columns[] = {
        {"Codice", 20}, {"Codice (inf)", 20}, {"Nome", 45}, {"Lunghezza (m)", 9.5}, {"Proprietario", 25},
        {"Diritto", 18}, {"Categoria", 20}, {"Tipologia", 20}, {"Segnalazione", 20}, {"Lato", 20},
        {"Sedeposa", 20}, {"Sup Posa", 20}, {"Materiale", 20}, {"Profondita", 20}, {"DistCentro", 20},
        {"Ripristino", 20}, {"Stato", 20}, {"DataMessaEsercizio", 20}, {"Fondo", 20}, {"Tratti aggiuntivi", 20},
        {"Lun. tratto principale (m)", 20}, {"Note", 20}, {"Zaruruza", 20}, {"Anomalie", 20}, {"Foto", 10},
        {"Tubi", 10}, {"Cavi", 20}};
    lxw_worksheet* s = listSheet(book, QStringLiteral("Elenco tratte"), columns, f);

    sqlite3* db = sqliteHandle(*m_db);
    // The left join keeps routes without an inspection record; testing z.source in the where
    // clause instead would drop them. In the inspection-only list their flags are NULL and fail
    // the > 0 tests, so they stay out.
    SqliteQuery rows(db, QByteArray(R"(select a.code,b.code,a.lunghezza_cm,b.fk_proprietario,b.fk_diritto,
        b.fk_categoria_inf,b.fk_tipologia,b.fk_segnalazione,b.fk_lato,b.fk_sedeposa,b.fk_superficieposa,
        b.fk_materiale,b.profondita_cm,b.dist_centro_cm,b.ripristino_cm,b.fk_stato,b.data_messa_esercizio,
        b.fk_fondo,b.num_tratti,b.lun_tratto_cm,a.notes,b.notes,a.geom,
        (select count(*) from segment_photos p where p.code_segment=a.code and p.source!=3 and p.attach_type=0),
        (select count(*) from tubi_in_tratte t where t.code_tratta_inf=b.code and t.source!=3),
        z.fl_da_coll,z.fl_zaruruza,z.fl_anomalia
        from tratte_ln a join tratte_inf b on b.code_tratta=a.code
        left join zaruruza_tratte z on z.code=a.code and z.source!=3)") + kListedWhere);
    // Leads from the infrastructure code over tubes and their cables to the fibre count. There is
    // no distinct: two cables of 12 fibres show as "12; 12".
    SqliteQuery cables(db, R"(select e.nfibre from tubi_in_tratte b, tratte_cavo c, collcavo d, idcavo e
        where b.code_tratta_inf=?1 and c.code_tubo=b.code_tubo and c.source!=3 and d.code=c.code_collcavo
        and d.source!=3 and d.id_cavo=e.pkid)");
    SqliteQuery nodeLabel(db, kNodeLabelSql);
    if (!cables.isValid())
        return failedList(caller, cables);
    if (!nodeLabel.isValid())
        return failedList(caller, nodeLabel);

    Sheet style{f};
    int r = 1;
    // 25 is the position of z.fl_da_coll in the select; a column added before it moves this number
    // and the rows.value() indexes behind the new column.
    return forEachListed(rows, 25, caller, [&](const QString& code, int flags) {
        const QString infCode = rows.value(1).toString();
        auto decoded = [&](int column, int table) { return m_deco->getDescrOrNumber(rows.value(column).toInt(), table); };
        book.string(s, r, 0, code, style.title());
        book.string(s, r, 1, infCode, style.title());
        book.string(s, r, 2, m_format == 0 ? routeEndsLabel(rows.rawValue(22), nodeLabel) : QString(), style.title());
        book.number(s, r, 3, rows.value(2).toLongLong() / 100.0, style.centre());
        // Entry i pairs a query column with its decoding table and goes to sheet column 4 + i, so
        // the order of the pairs is the order of the headers Proprietario to Materiale.
        const std::pair<int, int> decodes[] = {{3, deco::Proprietario}, {4, deco::Diritto},     {5, deco::CategoriaInf},
                                               {6, deco::Tipologia},    {7, deco::Segnalazione}, {8, deco::Lato},
                                               {9, deco::Sedeposa},     {10, deco::Superficieposa}, {11, deco::Materiale}};
        for (int i = 0; i < 9; ++i)
            book.string(s, r, 4 + i, decoded(decodes[i].first, decodes[i].second), style.centre());
        book.number(s, r, 13, rows.value(12).toLongLong() / 100.0, style.centre());
        book.number(s, r, 14, rows.value(13).toLongLong() / 100.0, style.centre());
        book.number(s, r, 15, rows.value(14).toLongLong() / 100.0, style.centre());
        book.string(s, r, 16, decoded(15, deco::Stato), style.centre());
        book.string(s, r, 17, rows.value(16).toString(), style.centre());
        book.string(s, r, 18, decoded(17, deco::Fondo), style.centre());
        book.number(s, r, 19, rows.value(18).toLongLong(), style.count());
        book.number(s, r, 20, rows.value(19).toLongLong() / 100.0, style.centre());
        book.string(s, r, 21, listNotes(rows.value(20).toString(), rows.value(21).toString()), style.centre());
        book.string(s, r, 22, listInspection(flags, true), style.centre());
        book.string(s, r, 23, (flags & InspectDone) ? QStringLiteral("OK") : QString(), style.centre());
        book.number(s, r, 24, double(rows.value(23).toLongLong()), style.count());
        book.number(s, r, 25, double(rows.value(24).toLongLong()), style.count());

        QStringList fibres;
        // Tubes are tied to the infrastructure code, not to the route code in column 0.
        cables.bindValue(0, infCode);
        bool cablesOk = cables.exec();
        while (cablesOk && cables.next())
            fibres << QString::number(cables.value(0).toLongLong());
        cablesOk = cablesOk && cables.lastError().isEmpty();
        if (!cablesOk)
            failedList(caller, cables);
        // Comes after failedList(), which reads the error, and resets the statement so it can be
        // bound for the next route.
        cables.finish();
        book.string(s, r, 26, fibres.join(QStringLiteral("; ")), style.centre());
        ++r;
        style.next();
        // On a cable error the row has been written with an incomplete list, but false ends the
        // loop and writeWorkbook then drops the workbook.
        return cablesOk;
    });
}

// Same pattern as exportListaTratte, for nodes. The counts are worked out by subqueries in the
// main select, so no second statement runs per row.
bool DataDiff::exportListaNodi(XlsxWorkbook& book, Formats& f)
{
    const char* caller = "DataDiff::exportListaNodi";
    static const ListColumn columns[] = {
        {"Codice", 20}, {"Codice (inf)", 20}, {"Nome", 20}, {"Indirizzo", 35}, {"Civico", 8}, {"Proprietario", 24},
        {"Categoria", 20}, {"Tipo posa", 20}, {"Tipo chiusino", 20}, {"Materiale", 20}, {"Sedeposa", 20},
        {"Sup Posa", 20}, {"Lato", 20}, {"Profondita", 20}, {"DistCentro", 20}, {"Logo chiusino", 20},
        {"Diritto", 20}, {"Stato", 20}, {"Fondo", 20}, {"Note", 20}, {"Zaruruza", 20}, {"Anomalie", 20},
        {"Foto", 10}, {"Num Term", 10}, {"Term UI", 10}};
    lxw_worksheet* s = listSheet(book, QStringLiteral("Elenco nodi"), columns, f);
    // The name is the label of the node's last infrastructure row, as the comparison reads it.
    SqliteQuery rows(sqliteHandle(*m_db), QByteArray(R"(select a.code,b.code,a.indirizzo,a.civico,b.fk_proprietario,
        b.fk_categoria_nodo,b.fk_tipoposa,b.fk_tipochiusino,b.fk_materiale,b.fk_sedeposa,b.fk_superficieposa,
        b.fk_lato,b.profondita_cm,b.dist_centro_cm,b.fk_logochiusino,b.fk_diritto,b.fk_stato,b.fk_fondo,a.notes,
        b.notes,(select l.etichetta from nodi_inf l where l.code_node=a.code order by l.pkid desc limit 1),
        (select count(*) from node_photos p where p.code_node=a.code and p.source!=3 and p.attach_type=0),
        (select count(*) from terminazione t, nodi_rete r where t.code_rete=r.code and r.code_node=a.code
          and t.source!=3 and r.source!=3),
        (select ifnull(sum(t.num_ui),0) from terminazione t, nodi_rete r where t.code_rete=r.code
          and r.code_node=a.code and t.source!=3 and r.source!=3),
        z.fl_da_coll,z.fl_zaruruza,z.fl_anomalia
        from nodi_pt a join nodi_inf b on b.code_node=a.code
        left join zaruruza_nodi z on z.code=a.code and z.source!=3)") + kListedWhere);

    Sheet style{f};
    int r = 1;
    // Here the flags begin at query column 24. The writer returns true, so just the main query can
    // make this list fail.
    return forEachListed(rows, 24, caller, [&](const QString& code, int flags) {
        auto decoded = [&](int column, int table) { return m_deco->getDescrOrNumber(rows.value(column).toInt(), table); };
        QString label;
        // In format 0 a node without a label is shown as ANONIMO; in other formats the name stays
        // empty.
        if (m_format == 0) {
            label = rows.value(20).toString();
            if (label.isEmpty())
                label = QStringLiteral("ANONIMO");
        }
        book.string(s, r, 0, code, style.title());
        book.string(s, r, 1, rows.value(1).toString(), style.title());
        book.string(s, r, 2, label, style.title());
        book.string(s, r, 3, rows.value(2).toString(), style.centre());
        book.string(s, r, 4, rows.value(3).toString(), style.centre());
        // Query columns 4 to 11 fill sheet columns 5 to 12. The remaining codes are decoded one by
        // one below, because the two measures in metres stand between.
        const std::pair<int, int> decodes[] = {{4, deco::Proprietario}, {5, deco::CategoriaNodo}, {6, deco::Tipoposa},
                                               {7, deco::Tipochiusino}, {8, deco::Materiale},     {9, deco::Sedeposa},
                                               {10, deco::Superficieposa}, {11, deco::Lato}};
        for (int i = 0; i < 8; ++i)
            book.string(s, r, 5 + i, decoded(decodes[i].first, decodes[i].second), style.centre());
        book.number(s, r, 13, rows.value(12).toLongLong() / 100.0, style.centre());
        book.number(s, r, 14, rows.value(13).toLongLong() / 100.0, style.centre());
        book.string(s, r, 15, decoded(14, deco::Logochiusino), style.centre());
        book.string(s, r, 16, decoded(15, deco::Diritto), style.centre());
        book.string(s, r, 17, decoded(16, deco::Stato), style.centre());
        book.string(s, r, 18, decoded(17, deco::Fondo), style.centre());
        book.string(s, r, 19, listNotes(rows.value(18).toString(), rows.value(19).toString()), style.centre());
        book.string(s, r, 20, listInspection(flags, false), style.centre());
        book.string(s, r, 21, (flags & InspectDone) ? QStringLiteral("OK") : QString(), style.centre());
        book.number(s, r, 22, double(rows.value(21).toLongLong()), style.count());
        book.number(s, r, 23, double(rows.value(22).toLongLong()), style.count());
        // Sum of num_ui over the node's live terminations; ifnull in the query turns the NULL that
        // sum gives for no rows into 0.
        book.number(s, r, 24, double(rows.value(23).toLongLong()), style.count());
        ++r;
        style.next();
        return true;
    });
}
