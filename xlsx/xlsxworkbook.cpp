#include "xlsxworkbook.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>

#include <unzip.h>

#include "fileerror.h"
#include "numericlocale.h"
#include "stagedfile.h"

const QString XlsxWorkbook::kOpenFailed = QStringLiteral("OPEN_FAILED");
const QString XlsxWorkbook::kErr = QStringLiteral("ERR");

namespace {

// The name of the document's root element: the first element after the XML declaration
// and any comments; empty when the start holds none.
QByteArray rootName(const QByteArray& start)
{
    int at = 0;
    while ((at = start.indexOf('<', at)) >= 0 && at + 1 < start.size()
           && (start.at(at + 1) == '?' || start.at(at + 1) == '!'))
        ++at;
    if (at < 0)
        return QByteArray();
    int end = at + 1;
    while (end < start.size() && !QByteArray(" \t\r\n/>").contains(start.at(end)))
        ++end;
    return end < start.size() ? start.mid(at + 1, end - at - 1) : QByteArray();
}

// Reads one entry of the open archive to its end: false when it cannot be read whole or its
// checksum is wrong. An XML part must also end with its root element's end tag: the library
// writes each part from start to end, so a part it could not finish ends early. The
// content types, small, are read as XML for the names of the parts.
bool readEntry(unzFile zip, const QString& name, QString* problem, QStringList* partNames)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        *problem = name;
        return false;
    }
    const bool xml = name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"));
    const bool contentTypes = name == QLatin1String("[Content_Types].xml");
    QByteArray start; // the first bytes, for the root's name
    QByteArray tail;  // the last bytes
    QByteArray whole; // the content types only
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    int n = 0;
    while ((n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0) {
        if (!xml)
            continue;
        if (start.size() < 1024)
            start += buffer.left(std::min(n, 1024));
        tail = (tail + buffer.left(n)).right(256);
        if (contentTypes)
            whole += buffer.left(n);
    }
    bool ok = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
    if (ok && xml) {
        const QByteArray root = rootName(start);
        ok = !root.isEmpty() && tail.trimmed().endsWith("</" + root + '>');
    }
    if (ok && contentTypes) {
        QXmlStreamReader reader(whole);
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Override"))
                *partNames << reader.attributes().value(QLatin1String("PartName")).toString().mid(1);
        }
        ok = !reader.hasError();
    }
    if (!ok)
        *problem = name;
    return ok;
}

} // namespace

QString XlsxWorkbook::damageOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    unzFile zip = unzOpen64(native.constData());
    if (!zip)
        return QStringLiteral("il file scritto non si apre come cartella di lavoro");
    QSet<QString> entries;
    QStringList parts;
    QString problem;
    int rc = unzGoToFirstFile(zip);
    while (rc == UNZ_OK && problem.isEmpty()) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            rc = UNZ_BADZIPFILE;
            break;
        }
        entries.insert(QString::fromUtf8(name));
        if (readEntry(zip, QString::fromUtf8(name), &problem, &parts))
            rc = unzGoToNextFile(zip);
    }
    unzClose(zip);
    if (!problem.isEmpty())
        return QStringLiteral("il file scritto è incompleto (%1): controllare lo spazio libero su disco").arg(problem);
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return QStringLiteral("il file scritto non si apre come cartella di lavoro");
    parts << QStringLiteral("[Content_Types].xml") << QStringLiteral("_rels/.rels") << QStringLiteral("xl/workbook.xml");
    for (const QString& part : qAsConst(parts)) {
        if (!entries.contains(part))
            return QStringLiteral("il file scritto è incompleto (manca %1)").arg(part);
    }
    return QString();
}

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
    m_tmpdir = QFile::encodeName(QFileInfo(m_tempPath).absolutePath());
    lxw_workbook_options options = {};
    options.tmpdir = m_tmpdir.data();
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
    if (!m_rangeError)
        m_firstError = QString::fromUtf8(lxw_strerror(error));
    m_rangeError = true;
}

lxw_worksheet* XlsxWorkbook::addSheet(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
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
    m_closed = true;
    lxw_error e = LXW_NO_ERROR;
    int osError = 0;
    {
        // The library prints every number of the file (cells, widths, heights) here, with
        // the C library: in this thread's locale.
        numericlocale::CNumericScope c;
        errno = 0;
        e = workbook_close(m_book);
        osError = errno;
    }
    if (e != LXW_NO_ERROR || m_rangeError) {
        // The user's words first; the library's own after them, for support.
        QString reason;
        if (e == LXW_NO_ERROR)
            reason = QStringLiteral("il foglio non può contenere i dati (%1)").arg(m_firstError);
        else if (osError != 0)
            reason = QStringLiteral("%1 (%2)").arg(vyk::systemErrorText(osError), QString::fromUtf8(lxw_strerror(e)));
        else
            reason = QStringLiteral("il file non può essere scritto (%1)").arg(QString::fromUtf8(lxw_strerror(e)));
        stagedfile::noteFailure(m_path, reason);
        QFile::remove(m_tempPath);
        return (e == LXW_ERROR_CREATING_XLSX_FILE || e == LXW_ERROR_CREATING_TMPFILE) ? kOpenFailed : kErr;
    }
    // The library writes its parts into temporary files without checking those writes: a
    // part cut short there is zipped all the same.
    QString error = damageOf(m_tempPath);
    if (!error.isEmpty()) {
        stagedfile::noteFailure(m_path, error);
        QFile::remove(m_tempPath);
        return kErr;
    }
    if (!stagedfile::publish(m_tempPath, m_path, &error)) {
        stagedfile::noteFailure(m_path, error);
        return kOpenFailed;
    }
    return QString();
}
