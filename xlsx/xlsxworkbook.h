#pragma once
// One workbook written through libxlsxwriter. The file is built under a temporary name in
// its folder and renamed into place only once the library has closed it successfully and it
// reads back whole, so a failed run never leaves a half-written or stale workbook under the
// final name. The library's own temporary files go into the same folder: the system's
// temporary folder may be full while the destination is not, and the library does not
// check what it writes there.

#include <QString>

#include <memory>

#include <xlsxwriter.h>

namespace numericlocale {
class CNumericScope;
}

class XlsxWorkbook
{
public:
    // Result codes shared by every workbook export.
    static const QString kOpenFailed; // "OPEN_FAILED": the file cannot be written
    static const QString kErr;        // "ERR": cells outside a sheet, or the library refused the workbook

    // Row by row: the library writes each row out once a later row is started, so memory
    // stays bounded whatever the number of rows. The cells must then be written in row
    // order; a cell of a row already written out is refused ("ERR" at close).
    enum Memory { InMemory, RowByRow };

    explicit XlsxWorkbook(const QString& path, Memory memory = InMemory);
    ~XlsxWorkbook();
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    // False when the folder refused the temporary file: nothing more can be written.
    bool isOpen() const { return m_book != nullptr; }
    lxw_workbook* book() { return m_book; }
    const QString& path() const { return m_path; }

    lxw_worksheet* addSheet(const QString& name);
    lxw_format* addFormat();

    // Cell writers; a cell outside the sheet marks the workbook failed ("ERR" at close).
    void string(lxw_worksheet* sheet, int row, int col, const QString& text, lxw_format* format);
    void number(lxw_worksheet* sheet, int row, int col, double value, lxw_format* format);
    void blank(lxw_worksheet* sheet, int row, int col, lxw_format* format);
    void formula(lxw_worksheet* sheet, int row, int col, const QString& text, lxw_format* format);
    // An empty text merges with a blank range.
    void merge(lxw_worksheet* sheet, int firstRow, int firstCol, int lastRow, int lastCol, const QString& text,
               lxw_format* format);
    void columnWidth(lxw_worksheet* sheet, int col, double width);
    void rowHeight(lxw_worksheet* sheet, int row, double height);
    // The image bytes are copied by the library before this returns.
    bool image(lxw_worksheet* sheet, int row, int col, const QByteArray& bytes, double xScale, double yScale);

    // Empty when the closed workbook at path opens as a zip archive whose every entry reads
    // back with its checksum, whose every XML part ends with its root's end tag, and which
    // holds every part its content types name; otherwise the user's words for what is wrong.
    static QString damageOf(const QString& path);

    // Records a failure of the caller's own (a query, say) without stopping the workbook.
    void noteError(lxw_error error);

    // Closes the workbook: "" when the file is in place, else kOpenFailed or kErr with no
    // file left behind (the reason noted, stagedfile::lastFailure()). Safe to call once; the
    // destructor closes and discards otherwise.
    QString close();

private:
    bool check(lxw_error error);

    QString m_path;
    QString m_tempPath;
    QByteArray m_tmpdir; // the library keeps the pointer
    lxw_workbook* m_book = nullptr;
    QString m_firstError; // of the cells refused
    bool m_rangeError = false;
    bool m_closed = false;
    // Row by row the numbers are printed as the rows go out: the whole life of the workbook.
    std::unique_ptr<numericlocale::CNumericScope> m_cNumbers;
};
