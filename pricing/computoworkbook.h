#pragma once
// Pieces shared by the bill-of-quantities workbooks: column names, the total formula of an
// item row and the eight cell formats of the three sheets.

#include <QString>

#include <xlsxwriter.h>

class XlsxWorkbook;

namespace computoxlsx {

// Spreadsheet name of a 0-based column: A .. Z, AA, AB ...
QString columnName(int column);

// The formula of an item's total cell at the 1-based row. The price list's own formula has
// "#ROW#" replaced by the row; one that is not plain arithmetic over cells with the
// functions of an allow-list is replaced by "=D<row>*E<row>" and logged.
QString totalFormula(const QString& itemFormula, int row);
// Whether a formula holds only cell references, numbers, operators and allowed functions
// (SUM, ROUND, MIN, MAX, ABS, IF and the like).
bool isArithmeticFormula(const QString& formula);

struct Formats
{
    lxw_format* title = nullptr;
    lxw_format* heading = nullptr;
    lxw_format* groupGreen = nullptr;
    lxw_format* groupYellow = nullptr;
    lxw_format* cell = nullptr;
    lxw_format* drawn = nullptr;
    lxw_format* leftTitle = nullptr;
    lxw_format* vertical = nullptr;

    lxw_format* group(int index) const { return index % 2 == 0 ? groupGreen : groupYellow; }
};

// The group headings of the per-CNO sheet are larger and turned upright.
Formats addFormats(XlsxWorkbook& book, bool uprightGroups);

} // namespace computoxlsx
