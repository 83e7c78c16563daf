/*
 * Gives the computo workbooks their common parts: column letters, the formula of a row's total and
 * the set of cell formats. An item's own total formula is used only if isArithmeticFormula accepts
 * each of its tokens; otherwise totalFormula falls back to price times quantity.
 */
#include "computoworkbook.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include "xlsxworkbook.h"

namespace computoxlsx {

// Columns count from 0: 0 gives "A", 27 gives "AB". The last argument 0 asks for a name without
// the $ sign.
QString columnName(int column)
{
    char name[LXW_MAX_COL_NAME_LENGTH] = {};
    lxw_col_to_name(name, lxw_col_t(column), 0);
    return QString::fromLatin1(name);
}

bool isArithmeticFormula(const QString& formula)
{
    // Arithmetic and aggregates over cells of the sheet, nothing else: no text, no names, no
    // other sheets, files, links or functions that look outside (IMAGE, INFO, WEBSERVICE ...).
    static const QSet<QString> functions{
        QStringLiteral("SUM"),     QStringLiteral("SUMPRODUCT"), QStringLiteral("PRODUCT"),  QStringLiteral("ROUND"),
        QStringLiteral("ROUNDUP"), QStringLiteral("ROUNDDOWN"),  QStringLiteral("MROUND"),   QStringLiteral("TRUNC"),
        QStringLiteral("INT"),     QStringLiteral("CEILING"),    QStringLiteral("FLOOR"),    QStringLiteral("MIN"),
        QStringLiteral("MAX"),     QStringLiteral("AVERAGE"),    QStringLiteral("MEDIAN"),   QStringLiteral("COUNT"),
        QStringLiteral("ABS"),     QStringLiteral("SIGN"),       QStringLiteral("MOD"),      QStringLiteral("POWER"),
        QStringLiteral("SQRT"),    QStringLiteral("IF"),         QStringLiteral("AND"),      QStringLiteral("OR"),
        QStringLiteral("NOT"),
    };
    // Groups in order: space, function name before a parenthesis, cell, TRUE or FALSE, number,
    // operator. The loop below reads group 2 by number, so a new capturing group must not come
    // before it. LOG10( is taken as a function, not as cell LOG10, and is refused because it is
    // not in the set.
    static const QRegularExpression token(
        QStringLiteral(R"(\G(?:(\s+)|([A-Za-z_][A-Za-z0-9_.]*)\s*(?=\()|(\$?[A-Za-z]{1,3}\$?[0-9]{1,7})(?![A-Za-z0-9_.(])|)"
                       R"((TRUE|FALSE)(?![A-Za-z0-9_.(])|([0-9]+(?:\.[0-9]*)?(?:[eE][-+]?[0-9]+)?|\.[0-9]+)|)"
                       R"((<>|<=|>=|[-+*/^&=<>(),:%])))"),
        QRegularExpression::CaseInsensitiveOption);
    // Each token must begin where the last one ended, so nothing is skipped: "=D5*E5" moves at
    // through 1, 3, 4 and 6. A quote, an exclamation mark or a bracket [ matches no token and ends
    // the check.
    int at = 0;
    while (at < formula.size()) {
        const QRegularExpressionMatch m = token.match(formula, at, QRegularExpression::NormalMatch,
                                                      QRegularExpression::AnchoredMatchOption);
        if (!m.hasMatch() || m.capturedLength() == 0)
            return false;
        // The pattern ignores case while the set holds capitals, hence toUpper.
        if (m.capturedLength(2) > 0 && !functions.contains(m.captured(2).toUpper()))
            return false;
        at += m.capturedLength();
    }
    // An empty formula has no token and is refused.
    return at > 0;
}

QString totalFormula(const QString& itemFormula, int row)
{
    const QString fallback = QStringLiteral("=D%1*E%2").arg(row).arg(row);
    if (itemFormula.isEmpty())
        return fallback;
    QString formula = itemFormula;
    // Done before the check, as # belongs to no token. In row 7, "=D#ROW#*E#ROW#" becomes
    // "=D7*E7"; row counts from 1, as in formulas.
    formula.replace(QLatin1String("#ROW#"), QString::number(row), Qt::CaseSensitive);
    if (!isArithmeticFormula(formula)) {
        qWarning().noquote() << QStringLiteral("Total formula of row %1 is not plain arithmetic; written as %2")
                                    .arg(row)
                                    .arg(fallback);
        return fallback;
    }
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
    // Horizontal and vertical alignment are kept apart, so the second call does not undo the
    // first.
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(f, LXW_BORDER_THIN);
    return f;
}

} // namespace

// The formats belong to the book, so the pointers are good only as long as it is.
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
    // Replaces only the horizontal centring set by boxed.
    format_set_align(f.leftTitle, LXW_ALIGN_LEFT);
    f.vertical = boxed(book, true, 12, grey, false);
    format_set_rotation(f.vertical, 90);
    return f;
}

} // namespace computoxlsx
