/*
 * Builds one Excel workbook with libxlsxwriter under a temporary name and moves it onto its final
 * path in close(). The constructor reserves the temporary file and opens the library's workbook.
 * Sheets, formats and cells are then added through thin wrappers that record a failure instead of
 * stopping, so a caller can fill a sheet without checking each call. close() delivers the verdict:
 * one recorded error discards the file, otherwise it is published and the empty text returned. An
 * object destroyed without close() drops its temporary file.
 */
#include "xlsxworkbook.h"

#include <QFile>

#include <cerrno>

#include "numericlocale.h"
#include "stagedfile.h"

const QString XlsxWorkbook::kOpenFailed = QStringLiteral("OPEN_FAILED");
const QString XlsxWorkbook::kErr = QStringLiteral("ERR");

XlsxWorkbook::XlsxWorkbook(const QString& path, Memory memory) : m_path(path)
{
    // The temporary file proves the folder writable and reserves a unique name beside the
    // final one, so the rename stays inside one file system.
    QString error;
    m_tempPath = stagedfile::createTemp(path, &error);
    if (m_tempPath.isEmpty()) {
        stagedfile::noteFailure(path, error);
        return;
    }
    const QByteArray name = QFile::encodeName(m_tempPath);
    lxw_workbook_options options = {};
    // With constant_memory the library writes a row out as soon as the next one begins, so numbers
    // are already printed during the cell calls. The C numeric scope therefore has to outlast the
    // constructor, and the rows must be written in ascending order.
    if (memory == RowByRow) {
        options.constant_memory = LXW_TRUE;
        m_cNumbers = std::make_unique<numericlocale::CNumericScope>();
    }
    m_book = workbook_new_opt(name.constData(), &options);
    if (!m_book) {
        stagedfile::noteFailure(path, QStringLiteral("workbook_new failed"));
        QFile::remove(m_tempPath);
    }
}

XlsxWorkbook::~XlsxWorkbook()
{
    // After close() there is nothing left to do here, even if it failed: the library's memory is
    // released and the temporary file has been moved or removed.
    if (m_book && !m_closed) {
        // Abandoned: the library must still free its memory, but the file is not wanted.
        numericlocale::CNumericScope c;
        workbook_close(m_book);
        QFile::remove(m_tempPath);
    }
}

bool XlsxWorkbook::check(lxw_error error)
{
    if (error == LXW_NO_ERROR)
        return true;
    noteError(error);
    return false;
}

void XlsxWorkbook::noteError(lxw_error error)
{
    // The first error is kept because it names the cause. The flag is set for every kind of error,
    // not just for a bad range, and makes close() fail.
    if (!m_rangeError)
        m_firstError = QString::fromUtf8(lxw_strerror(error));
    m_rangeError = true;
}

lxw_worksheet* XlsxWorkbook::addSheet(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    // An empty name is passed as null, which lets the library choose its default (Sheet1, Sheet2
    // and so on). After a refused name the writers ignore the null sheet, but the noted error
    // still fails close().
    lxw_worksheet* sheet = workbook_add_worksheet(m_book, utf8.isEmpty() ? nullptr : utf8.constData());
    if (!sheet)
        noteError(LXW_ERROR_PARAMETER_VALIDATION);
    return sheet;
}

lxw_format* XlsxWorkbook::addFormat()
{
    return workbook_add_format(m_book);
}

void XlsxWorkbook::string(lxw_worksheet* sheet, int row, int col, const QString& text, lxw_format* format)
{
    if (!sheet)
        return;
    if (text.isEmpty()) {
        blank(sheet, row, col, format);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    // A negative position fails instead of wrapping onto a real cell: row -1 becomes 4294967295,
    // far beyond the last row of a sheet, and the library reports it out of range.
    check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), format));
}

void XlsxWorkbook::number(lxw_worksheet* sheet, int row, int col, double value, lxw_format* format)
{
    if (sheet)
        check(worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col), value, format));
}

void XlsxWorkbook::blank(lxw_worksheet* sheet, int row, int col, lxw_format* format)
{
    if (!sheet)
        return;
    // A blank cell without a format is not stored by the library; that is not an error.
    const lxw_error e = worksheet_write_blank(sheet, lxw_row_t(row), lxw_col_t(col), format);
    if (format || e != LXW_NO_ERROR)
        check(e);
}

void XlsxWorkbook::formula(lxw_worksheet* sheet, int row, int col, const QString& text, lxw_format* format)
{
    if (!sheet)
        return;
    const QByteArray utf8 = text.toUtf8();
    check(worksheet_write_formula(sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), format));
}

void XlsxWorkbook::merge(lxw_worksheet* sheet, int firstRow, int firstCol, int lastRow, int lastCol,
                         const QString& text, lxw_format* format)
{
    if (!sheet)
        return;
    const QByteArray utf8 = text.toUtf8();
    // The library refuses a range of a single cell, and that refusal would fail the whole
    // workbook, so the range must span at least two cells.
    check(worksheet_merge_range(sheet, lxw_row_t(firstRow), lxw_col_t(firstCol), lxw_row_t(lastRow),
                                lxw_col_t(lastCol), utf8.constData(), format));
}

void XlsxWorkbook::columnWidth(lxw_worksheet* sheet, int col, double width)
{
    if (sheet)
        check(worksheet_set_column(sheet, lxw_col_t(col), lxw_col_t(col), width, nullptr));
}

void XlsxWorkbook::rowHeight(lxw_worksheet* sheet, int row, double height)
{
    if (sheet)
        check(worksheet_set_row(sheet, lxw_row_t(row), height, nullptr));
}

bool XlsxWorkbook::image(lxw_worksheet* sheet, int row, int col, const QByteArray& bytes, double xScale,
                         double yScale)
{
    if (!sheet || bytes.isEmpty())
        return false;
    lxw_image_options options = {};
    options.x_scale = xScale;
    options.y_scale = yScale;
    const lxw_error e = worksheet_insert_image_buffer_opt(
        sheet, lxw_row_t(row), lxw_col_t(col), reinterpret_cast<const unsigned char*>(bytes.constData()),
        size_t(bytes.size()), &options);
    // Only a position outside the sheet counts against the workbook. Image data the library cannot
    // use just returns false, and the file can still be published without the picture.
    if (e == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
        noteError(e);
    return e == LXW_NO_ERROR;
}

QString XlsxWorkbook::close()
{
    if (!m_book)
        return kOpenFailed;
    if (m_closed)
        return kErr;
    // Set before the library call because workbook_close frees the workbook even when it fails;
    // the destructor must not close it again.
    m_closed = true;
    lxw_error e = LXW_NO_ERROR;
    int osError = 0;
    {
        // The library prints every number of the file (cells, widths, heights) here, with
        // the C library: in this thread's locale.
        numericlocale::CNumericScope c;
        errno = 0;
        e = workbook_close(m_book);
        // Read before the scope ends, since restoring the locale could change errno.
        osError = errno;
    }
    if (e != LXW_NO_ERROR || m_rangeError) {
        // The error of the close itself takes precedence over one noted earlier, and only it gets
        // the system's reason appended.
        QString reason = e == LXW_NO_ERROR ? m_firstError : QString::fromUtf8(lxw_strerror(e));
        if (e != LXW_NO_ERROR && osError != 0)
            reason += QStringLiteral(" (%1)").arg(qt_error_string(osError));
        stagedfile::noteFailure(m_path, reason);
        QFile::remove(m_tempPath);
        return (e == LXW_ERROR_CREATING_XLSX_FILE || e == LXW_ERROR_CREATING_TMPFILE) ? kOpenFailed : kErr;
    }
    QString error;
    if (!stagedfile::publish(m_tempPath, m_path, &error)) {
        stagedfile::noteFailure(m_path, error);
        return kOpenFailed;
    }
    return QString();
}
