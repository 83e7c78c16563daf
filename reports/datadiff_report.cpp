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
#include "xlsxworkbook.h"

namespace {

const QString kKo = QStringLiteral("KO");

// Decode tables by their index in DecoCache.
enum Deco {
    DecoProprietario = 0,
    DecoDiritto = 1,
    DecoCategoriaInf = 2,
    DecoTipologia = 3,
    DecoSegnalazione = 4,
    DecoLato = 5,
    DecoSedeposa = 6,
    DecoSuperficieposa = 7,
    DecoStato = 8,
    DecoMateriale = 9,
    DecoFondo = 10,
    DecoCategoriaNodo = 11,
    DecoTipoposa = 12,
    DecoTipochiusino = 13,
    DecoLogochiusino = 14,
};

constexpr double kPhotoMaxHeight = 400;
constexpr double kDefaultRowPixels = 20;

} // namespace

// The eleven cell formats of one workbook, valid while it is open.
struct DataDiff::Formats
{
    lxw_format* centre;
    lxw_format* left;
    lxw_format* title;
    lxw_format* centrePlain;
    lxw_format* yellow;
    lxw_format* green;
    lxw_format* greyCentre;
    lxw_format* greyLeft;
    lxw_format* greyTitle;
    lxw_format* greyCentrePlain;
    lxw_format* header;

    explicit Formats(XlsxWorkbook& book)
    {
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
    void next() { grey = !grey; }
};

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
    QString text = m_deco->getDescr(entry.category, routes ? DecoCategoriaInf : DecoCategoriaNodo);
    if (routes) {
        const QString typology = m_deco->getDescr(entry.typology, DecoTipologia);
        if (!typology.isEmpty())
            text += QLatin1Char('-') + typology;
    }
    return text;
}

QString DataDiff::exportReport(const QString& basePath)
{
    static const char* const suffixes[] = {"_lista_all.xlsx", "_lista_coll.xlsx", "_differenze.xlsx"};
    if (m_mode < FullList || m_mode > Differences || !runReportPlan())
        return kKo;
    return writeWorkbook(basePath + QLatin1String(suffixes[m_mode])) ? QString() : kKo;
}

bool DataDiff::writeWorkbook(const QString& path)
{
    XlsxWorkbook book(path);
    if (!book.isOpen())
        return false;
    Formats f(book);
    if (m_mode == Differences) {
        exportElenco(book, f, true);
        exportMisureTratte(book, f);
        exportAnomalie(book, f, true);
        exportElenco(book, f, false);
        exportAnomalie(book, f, false);
        exportFoto(book, f, true);
        exportFoto(book, f, false);
    } else {
        exportListaTratte(book, f);
        exportListaNodi(book, f);
    }
    return book.close().isEmpty();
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
        book.number(s, r + 3, 0, n == 0 ? 0.0 : double(k) / double(n) * 100.0, f.centre);
        book.merge(s, r + 3, 1, r + 3, 2, QStringLiteral("% Infrastruttura collaudata"), f.centre);
    }
}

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
        const double ratio =
            it->asBuiltLength > 0.00001 ? double(it->measuredLength) / double(it->asBuiltLength) : 0.0;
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
    const Child* children = routes ? routeChildren : nodeChildren;

    Sheet style{f};
    int next = 2;
    // Rows of one object: one for a new or deleted object, else one per changed column.
    auto objectRows = [&](const QString& code, const DiffEntry& e, bool codeShown) {
        int rows = 0;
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
    auto closeSection = [&](int titleRow, int rows, const QString& title) {
        if (rows > 0)
            book.merge(s, titleRow, 0, titleRow, 4, title, style.left());
        else
            next = titleRow; // the reserved row is released
        return rows;
    };

    // The listed children of each parent, in code order: new, deleted or changed.
    using Listed = QVector<QPair<QString, const DiffEntry*>>;
    QHash<QString, Listed> listedByParent[3];
    for (int c = 0; c < 3; ++c) {
        const QMap<QString, DiffEntry>& childMap = m_slots[children[c].slot];
        for (auto ch = childMap.cbegin(); ch != childMap.cend(); ++ch) {
            if (ch->state != DiffNew && ch->state != DiffDeleted && ch->changes.isEmpty())
                continue;
            for (const QString& parent : ch->parents)
                listedByParent[c][parent].append({ch.key(), &*ch});
        }
    }

    const QMap<QString, DiffEntry>& map = m_slots[routes ? SlotRoutes : SlotNodes];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!chosen(*it))
            continue;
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
        if (blockRows == 0) {
            next = blockRow;
            continue;
        }
        book.merge(s, blockRow, 0, blockRow, 1, it->label, style.title());
        book.merge(s, blockRow, 2, blockRow, 4, categoryText(*it, routes), style.title());
        style.next();
    }
}

void DataDiff::exportFoto(XlsxWorkbook& book, Formats& f, bool routes)
{
    lxw_worksheet* s = book.addSheet(routes ? QStringLiteral("Foto tratte") : QStringLiteral("Foto nodi"));
    book.columnWidth(s, 0, 100);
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
            continue;
        }
        while (q.next()) {
            const QString path = q.value(0).toString();
            if (path.isEmpty())
                continue;
            QImage image(path);
            if (image.isNull())
                continue;
            QByteArray bytes;
            bool painted = false;
            if (!q.isNull(1) && m_notesPainter && m_notesPainter(image, q.value(1).toString())) {
                painted = true;
                // The copy beside the photo gets its own name: the photo is never overwritten.
                const QFileInfo info(path);
                const QString notesPath = info.dir().filePath(info.completeBaseName() + QStringLiteral("_notes.jpg"));
                if (!image.save(notesPath))
                    qWarning() << "DataDiff::exportFoto: cannot save" << notesPath;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "JPG");
            }
            if (!painted) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                bytes = file.readAll();
            }
            double scale = 1;
            while (image.height() * scale > kPhotoMaxHeight)
                scale /= 2;
            if (!book.image(s, row + 1, 0, bytes, scale, scale))
                continue;
            book.string(s, row, 0, QStringLiteral("%1 - %2").arg(routes ? QStringLiteral("Tratta") : QStringLiteral("Nodo"), it.key()),
                        f.header);
            row += 1 + int(std::ceil(image.height() * scale / kDefaultRowPixels));
        }
        q.finish();
    }
}

namespace {

// "Zaruruza" and "Anomalie" columns of the lists.
QString listInspection(int flags, bool routes)
{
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

// Runs `row` for every listed entry of the slot and hands the positioned query to `write`; an entry
// without a row is left out, a failing query ends the list.
template <class WriteRow>
bool DataDiff::forEachListed(DiffSlot slot, QSqlQuery& row, const char* caller, WriteRow write)
{
    const QMap<QString, DiffEntry>& map = m_slots[slot];
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it->state == DiffDeleted || (m_mode == InspectionList && !chosen(*it)))
            continue;
        row.bindValue(0, it.key());
        if (!row.exec()) {
            qDebug() << caller << "Db error:" << row.lastError().text();
            return false;
        }
        const bool found = row.next();
        bool ok = true;
        if (found)
            ok = write(it.key(), *it);
        row.finish();
        if (!ok)
            return false;
    }
    return true;
}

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

    QSqlQuery row(*m_db), photos(*m_db), tubes(*m_db), cables(*m_db);
    row.prepare(QStringLiteral(R"(select b.code,a.lunghezza_cm,b.fk_proprietario,b.fk_diritto,b.fk_categoria_inf,
        b.fk_tipologia,b.fk_segnalazione,b.fk_lato,b.fk_sedeposa,b.fk_superficieposa,b.fk_materiale,b.profondita_cm,
        b.dist_centro_cm,b.ripristino_cm,b.fk_stato,b.data_messa_esercizio,b.fk_fondo,b.num_tratti,b.lun_tratto_cm,
        a.notes,b.notes from tratte_ln a, tratte_inf b where a.code=b.code_tratta and a.code=:1)"));
    photos.prepare(QStringLiteral(
        "select count(*) from segment_photos where code_segment=:1 and source!=3 and attach_type=0"));
    tubes.prepare(QStringLiteral("select count(*) from tubi_in_tratte where code_tratta_inf=:1 and source!=3"));
    cables.prepare(QStringLiteral(R"(select e.nfibre from tubi_in_tratte b, tratte_cavo c, collcavo d, idcavo e
        where b.code_tratta_inf=:1 and c.code_tubo=b.code_tubo and c.source!=3 and d.code=c.code_collcavo
        and d.source!=3 and d.id_cavo=e.pkid)"));

    Sheet style{f};
    int r = 1;
    return forEachListed(SlotRoutes, row, caller, [&](const QString& key, const DiffEntry& entry) {
        const QString infCode = row.value(0).toString();
        auto decoded = [&](int column, int table) { return m_deco->getDescrOrNumber(row.value(column).toInt(), table); };
        book.string(s, r, 0, key, style.title());
        book.string(s, r, 1, infCode, style.title());
        book.string(s, r, 2, entry.label, style.title());
        book.number(s, r, 3, row.value(1).toLongLong() / 100.0, style.centre());
        const std::pair<int, int> decodes[] = {{2, DecoProprietario}, {3, DecoDiritto},     {4, DecoCategoriaInf},
                                               {5, DecoTipologia},    {6, DecoSegnalazione}, {7, DecoLato},
                                               {8, DecoSedeposa},     {9, DecoSuperficieposa}, {10, DecoMateriale}};
        for (int i = 0; i < 9; ++i)
            book.string(s, r, 4 + i, decoded(decodes[i].first, decodes[i].second), style.centre());
        book.number(s, r, 13, row.value(11).toLongLong() / 100.0, style.centre());
        book.number(s, r, 14, row.value(12).toLongLong() / 100.0, style.centre());
        book.number(s, r, 15, row.value(13).toLongLong() / 100.0, style.centre());
        book.string(s, r, 16, decoded(14, DecoStato), style.centre());
        book.string(s, r, 17, row.value(15).toString(), style.centre());
        book.string(s, r, 18, decoded(16, DecoFondo), style.centre());
        book.number(s, r, 19, row.value(17).toLongLong(), style.count());
        book.number(s, r, 20, row.value(18).toLongLong() / 100.0, style.centre());
        book.string(s, r, 21, listNotes(row.value(19).toString(), row.value(20).toString()), style.centre());
        book.string(s, r, 22, listInspection(entry.inspection, true), style.centre());
        book.string(s, r, 23, (entry.inspection & InspectDone) ? QStringLiteral("OK") : QString(), style.centre());
        row.finish();

        photos.bindValue(0, key);
        const qint64 photoCount = (photos.exec() && photos.next()) ? photos.value(0).toLongLong() : 0;
        photos.finish();
        tubes.bindValue(0, infCode);
        const qint64 tubeCount = (tubes.exec() && tubes.next()) ? tubes.value(0).toLongLong() : 0;
        tubes.finish();
        QStringList fibres;
        cables.bindValue(0, infCode);
        if (cables.exec()) {
            while (cables.next())
                fibres << QString::number(cables.value(0).toLongLong());
        }
        const bool cablesFailed = cables.lastError().isValid();
        cables.finish();
        book.number(s, r, 24, double(photoCount), style.count());
        book.number(s, r, 25, double(tubeCount), style.count());
        book.string(s, r, 26, fibres.join(QStringLiteral("; ")), style.centre());
        ++r;
        style.next();
        if (cablesFailed) {
            qDebug() << caller << "Db error:" << cables.lastError().text();
            return false;
        }
        return true;
    });
}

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
    QSqlQuery row(*m_db), photos(*m_db), terms(*m_db);
    row.prepare(QStringLiteral(R"(select b.code,a.indirizzo,a.civico,b.fk_proprietario,b.fk_categoria_nodo,
        b.fk_tipoposa,b.fk_tipochiusino,b.fk_materiale,b.fk_sedeposa,b.fk_superficieposa,b.fk_lato,b.profondita_cm,
        b.dist_centro_cm,b.fk_logochiusino,b.fk_diritto,b.fk_stato,b.fk_fondo,a.notes,b.notes
        from nodi_pt a, nodi_inf b where a.code=b.code_node and a.code=:1)"));
    photos.prepare(QStringLiteral("select count(*) from node_photos where code_node=:1 and source!=3 and attach_type=0"));
    terms.prepare(QStringLiteral(R"(select count(*),ifnull(sum(t.num_ui),0) from terminazione t, nodi_rete r
        where t.code_rete=r.code and r.code_node=:1 and t.source!=3 and r.source!=3)"));

    Sheet style{f};
    int r = 1;
    return forEachListed(SlotNodes, row, caller, [&](const QString& key, const DiffEntry& entry) {
        auto decoded = [&](int column, int table) { return m_deco->getDescrOrNumber(row.value(column).toInt(), table); };
        book.string(s, r, 0, key, style.title());
        book.string(s, r, 1, row.value(0).toString(), style.title());
        book.string(s, r, 2, entry.label, style.title());
        book.string(s, r, 3, row.value(1).toString(), style.centre());
        book.string(s, r, 4, row.value(2).toString(), style.centre());
        const std::pair<int, int> decodes[] = {{3, DecoProprietario}, {4, DecoCategoriaNodo}, {5, DecoTipoposa},
                                               {6, DecoTipochiusino}, {7, DecoMateriale},     {8, DecoSedeposa},
                                               {9, DecoSuperficieposa}, {10, DecoLato}};
        for (int i = 0; i < 8; ++i)
            book.string(s, r, 5 + i, decoded(decodes[i].first, decodes[i].second), style.centre());
        book.number(s, r, 13, row.value(11).toLongLong() / 100.0, style.centre());
        book.number(s, r, 14, row.value(12).toLongLong() / 100.0, style.centre());
        book.string(s, r, 15, decoded(13, DecoLogochiusino), style.centre());
        book.string(s, r, 16, decoded(14, DecoDiritto), style.centre());
        book.string(s, r, 17, decoded(15, DecoStato), style.centre());
        book.string(s, r, 18, decoded(16, DecoFondo), style.centre());
        book.string(s, r, 19, listNotes(row.value(17).toString(), row.value(18).toString()), style.centre());
        book.string(s, r, 20, listInspection(entry.inspection, false), style.centre());
        book.string(s, r, 21, (entry.inspection & InspectDone) ? QStringLiteral("OK") : QString(), style.centre());
        row.finish();
        photos.bindValue(0, key);
        const qint64 photoCount = (photos.exec() && photos.next()) ? photos.value(0).toLongLong() : 0;
        photos.finish();
        terms.bindValue(0, key);
        qint64 termCount = 0, termUi = 0;
        if (terms.exec() && terms.next()) {
            termCount = terms.value(0).toLongLong();
            termUi = terms.value(1).toLongLong();
        }
        terms.finish();
        book.number(s, r, 22, double(photoCount), style.count());
        book.number(s, r, 23, double(termCount), style.count());
        book.number(s, r, 24, double(termUi), style.count());
        ++r;
        style.next();
        return true;
    });
}
