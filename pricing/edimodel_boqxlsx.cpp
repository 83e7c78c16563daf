// The BOQ workbook of a format-1 project: quantities by kind of work and progress.
#include "edimodel.h"

#include "boqcontroller.h"
#include "xlsxworkbook.h"

namespace {

// Every call adds a new format to the workbook, so a caller can set bold or a number format on its
// own without altering cells that use another one.
lxw_format* boqFormat(XlsxWorkbook& book)
{
    lxw_format* f = book.addFormat();
    format_set_font_size(f, 11);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f);
    return f;
}

} // namespace

QString EdiModel::exportBoq(QString basePath)
{
    BoqController boq(getDb());
    bool filled;
    {
        // The lock covers the fill alone and is released before the workbook is created. A failed
        // fill does not stop the export: the rows at hand are still written.
        DbLocker locker(this);
        filled = boq.fillAll();
    }

    XlsxWorkbook book(basePath + QStringLiteral("_boq.xlsx"));
    if (!book.isOpen())
        return XlsxWorkbook::kOpenFailed;
    lxw_format* lineText = boqFormat(book);
    format_set_bold(lineText);
    lxw_format* decimal = boqFormat(book);
    // Index 2 is the built-in number format "0.00".
    format_set_num_format_index(decimal, 2);
    lxw_format* plain = boqFormat(book);
    lxw_format* header = boqFormat(book);
    format_set_bold(header);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x9BC2E6);

    lxw_worksheet* sheet = book.addSheet(QStringLiteral("Elenco tratte"));
    const double widths[] = {12, 80, 8, 11, 11, 11, 11, 11};
    for (int c = 0; c < 8; ++c)
        book.columnWidth(sheet, c, widths[c]);
    book.rowHeight(sheet, 0, 30);
    const QStringList headings{"Identificativo", "Oggetto", "Unità", "Qtà as built", "Qtà in costruzione",
                               "Qtà progettato", "Qtà realizzato", "TOTALE"};
    for (int c = 0; c < headings.size(); ++c)
        book.string(sheet, 0, c, headings.at(c), header);

    int row = 1;
    for (const BoqRow& line : boq.lines()) {
        const bool count = line.unit.compare(QLatin1String("numero"), Qt::CaseInsensitive) == 0;
        // Quantities in "mt" are divided by 100, so 1250 is written as 12.5 and shown as 12.50.
        // Other units keep their value, and "numero" also drops the two decimals.
        const double divisor = line.unit.compare(QLatin1String("mt"), Qt::CaseInsensitive) == 0 ? 100.0 : 1.0;
        lxw_format* quantity = count ? plain : decimal;
        book.number(sheet, row, 0, line.id, plain);
        book.string(sheet, row, 1, line.description, lineText);
        book.string(sheet, row, 2, line.unit, decimal);
        const int values[] = {line.asBuilt, line.underConstruction, line.designed, line.realised};
        for (int k = 0; k < 4; ++k) {
            // Zero and negative quantities become blank cells that keep the format and that SUM
            // skips.
            if (values[k] > 0)
                book.number(sheet, row, 3 + k, values[k] / divisor, quantity);
            else
                book.blank(sheet, row, 3 + k, quantity);
        }
        // Rows are 0-based in the calls but 1-based in formulas: the first line, row 1, gets
        // =SUM(D2:G2).
        book.formula(sheet, row, 7, QStringLiteral("=SUM(D%1:G%2)").arg(row + 1).arg(row + 1), quantity);
        ++row;
    }
    const QString result = book.close();
    // A close error takes precedence; "DB" is returned when the file was written but the fill
    // failed.
    return result.isEmpty() && !filled ? QStringLiteral("DB") : result;
}
