#include "computoworkbook.h"

#include <QDebug>
#include <QRegularExpression>

#include "xlsxworkbook.h"

namespace computoxlsx {

QString columnName(int column)
{
    char name[LXW_MAX_COL_NAME_LENGTH] = {};
    lxw_col_to_name(name, lxw_col_t(column), 0);
    return QString::fromLatin1(name);
}

bool isContainedFormula(const QString& formula)
{
    // "!" names another sheet, "[" another file, "|" a DDE link; quotes can hide either.
    for (const QChar c : {QChar('!'), QChar('|'), QChar('['), QChar('"'), QChar('\'')}) {
        if (formula.contains(c))
            return false;
    }
    static const QRegularExpression outward(
        QStringLiteral(R"((?<![A-Z0-9_.])(?:_xlfn\.)?(HYPERLINK|WEBSERVICE|FILTERXML|INDIRECT|CALL|REGISTER\.ID|RTD)\s*\()"),
        QRegularExpression::CaseInsensitiveOption);
    return !outward.match(formula).hasMatch();
}

QString totalFormula(const QString& itemFormula, int row)
{
    const QString fallback = QStringLiteral("=D%1*E%2").arg(row).arg(row);
    if (itemFormula.isEmpty())
        return fallback;
    if (!isContainedFormula(itemFormula)) {
        qWarning().noquote() << QStringLiteral("Total formula of row %1 reaches outside the sheet; written as %2")
                                    .arg(row)
                                    .arg(fallback);
        return fallback;
    }
    QString formula = itemFormula;
    formula.replace(QLatin1String("#ROW#"), QString::number(row), Qt::CaseSensitive);
    return formula;
}

namespace {

lxw_format* boxed(XlsxWorkbook& book, bool bold, double size, lxw_color_t fill, bool wrap)
{
    lxw_format* f = book.addFormat();
    if (bold)
        format_set_bold(f);
    format_set_font_size(f, size);
    if (fill != LXW_COLOR_UNSET) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, fill);
    }
    if (wrap)
        format_set_text_wrap(f);
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(f, LXW_BORDER_THIN);
    return f;
}

} // namespace

Formats addFormats(XlsxWorkbook& book, bool uprightGroups)
{
    constexpr lxw_color_t grey = 0xDFDFDF, green = 0x00FF00, yellow = 0xFFDD00;
    Formats f;
    f.title = boxed(book, true, 14, grey, true);
    f.heading = boxed(book, true, 10, grey, true);
    f.groupGreen = boxed(book, true, uprightGroups ? 12 : 10, green, true);
    f.groupYellow = boxed(book, true, uprightGroups ? 12 : 10, yellow, true);
    if (uprightGroups) {
        format_set_rotation(f.groupGreen, 90);
        format_set_rotation(f.groupYellow, 90);
    }
    f.cell = boxed(book, false, 10, LXW_COLOR_UNSET, true);
    f.drawn = boxed(book, false, 10, green, true);
    f.leftTitle = boxed(book, true, 14, grey, true);
    format_set_align(f.leftTitle, LXW_ALIGN_LEFT);
    f.vertical = boxed(book, true, 12, grey, false);
    format_set_rotation(f.vertical, 90);
    return f;
}

} // namespace computoxlsx
