// The workbook writer: what it writes reads back the same through openpyxl, and a failed
// write (a cell refused, a full disk) leaves no file under the final name.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "filesizelimit.h"
#include "italianlocale.h"
#include "kvtestmain.h"
#include "readback.h"
#include "stagedfile.h"
#include "xlsxworkbook.h"

namespace {

// A file of the workbook's name from an earlier export.
bool putOldFile(const QString& path)
{
    // Three is the length of "old", so a short write counts as failure. The file is closed when
    // the function returns, before a workbook is opened on the same path.
    QFile old(path);
    return old.open(QIODevice::WriteOnly) && old.write("old") == 3;
}

// The folder holds the earlier file alone, as it was.
bool onlyOldFile(const QString& folder, const QString& path)
{
    QFile old(path);
    // Comparing the whole list of names, not just looking for the old file, also catches a partial
    // or temporary file left beside it.
    return old.open(QIODevice::ReadOnly) && old.readAll() == "old"
        && QDir(folder).entryList(QDir::Files) == QStringList{QFileInfo(path).fileName()};
}

} // namespace

// The tests judge a workbook by two things: the text close() returns, empty on success and a code
// on failure, and what the folder holds afterwards.
class TestXlsxWorkbook : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the other tests if it fails, so decimals are not checked
    // under the wrong locale.
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void writtenCellsReadBack();
    void unwritableFolderIsOpenFailed();
    void cellOutsideSheetIsErrAndKeepsOldFile();
    void abandonedWorkbookLeavesNothing();
    void fullDiskKeepsOldFileAndNamesTheFailure();
    void rowByRowKeepsDecimalsAndRefusesAnEarlierRow();
};

void TestXlsxWorkbook::writtenCellsReadBack()
{
    QTemporaryDir dir;
    // The accented letter checks that the name survives the way to the file system.
    const QString path = dir.filePath(QStringLiteral("città.xlsx"));
    {
        // The block ends the book's life before the file is read, so whatever its destructor does
        // is covered by the checks too.
        XlsxWorkbook book(path);
        QVERIFY(book.isOpen());
        lxw_worksheet* s = book.addSheet(QStringLiteral("Elenco nodi"));
        lxw_format* bold = book.addFormat();
        format_set_bold(bold);
        format_set_bg_color(bold, 0x9BC2E6);
        // Rows and columns count from zero here, while the read back uses sheet names: (0, 0) is
        // A1, (1, 1) is B2 and (3, 0) is A4.
        book.string(s, 0, 0, QStringLiteral("Nome\nCodice"), bold);
        // The half matters: under the Italian locale a plain C print gives 12,5, which is no valid
        // number in the sheet's XML.
        book.number(s, 1, 1, 12.5, nullptr);
        book.merge(s, 2, 0, 2, 2, QStringLiteral("unità"), bold);
        book.formula(s, 3, 0, QStringLiteral("=SUM(B2:B2)"), nullptr);
        book.columnWidth(s, 0, 73);
        book.rowHeight(s, 0, 30);
        QCOMPARE(book.close(), QString());
    }
    QVERIFY(QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("città.xlsx")});
    const QJsonObject s = readback::sheet(readback::xlsx(path), QStringLiteral("Elenco nodi"));
    QVERIFY(!s.isEmpty());
    QCOMPARE(readback::text(s, "A1"), QStringLiteral("Nome\nCodice"));
    // The colour went in as 0x9BC2E6 and reads back with a leading FF for the alpha channel.
    QCOMPARE(readback::cell(s, "A1")["f"].toObject()["fill"].toString(), QStringLiteral("FF9BC2E6"));
    QCOMPARE(readback::cell(s, "A1")["f"].toObject()["bold"].toBool(), true);
    QCOMPARE(readback::text(s, "B2"), QStringLiteral("12.5"));
    QCOMPARE(readback::text(s, "A3"), QStringLiteral("unità"));
    QCOMPARE(s["merges"].toArray(), QJsonArray{QStringLiteral("A3:C3")});
    // The formula's text is compared, not a computed result.
    QCOMPARE(readback::text(s, "A4"), QStringLiteral("=SUM(B2:B2)"));
    // The stored width includes cell padding: 73 characters at 7 pixels plus 5 make 516 pixels,
    // and 516 / 7, cut to a multiple of 1/256, is 73.7109375.
    QCOMPARE(s["widths"].toObject()["A"].toDouble(), 73.7109375);
    QCOMPARE(s["heights"].toObject()["1"].toDouble(), 30.0);
}

void TestXlsxWorkbook::unwritableFolderIsOpenFailed()
{
    QTemporaryDir dir;
    // Neither folder exists, and the writer is expected to report that, with a code of its own,
    // rather than create them.
    const QString path = dir.filePath(QStringLiteral("missing/sub/x.xlsx"));
    XlsxWorkbook book(path);
    QVERIFY(!book.isOpen());
    QCOMPARE(book.close(), QStringLiteral("OPEN_FAILED"));
    QVERIFY(!QFile::exists(path));
}

void TestXlsxWorkbook::cellOutsideSheetIsErrAndKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.xlsx"));
    QVERIFY(putOldFile(path));
    {
        XlsxWorkbook book(path);
        lxw_worksheet* s = book.addSheet(QStringLiteral("S"));
        book.string(s, 0, 0, QStringLiteral("a"), nullptr);
        book.number(s, LXW_ROW_MAX, 0, 1, nullptr); // one past the last row
        // A good cell after the refused one must not clear the error: close() still has to answer
        // ERR.
        book.string(s, 1, 0, QStringLiteral("b"), nullptr);
        QCOMPARE(book.close(), QStringLiteral("ERR"));
    }
    QVERIFY(onlyOldFile(dir.path(), path));
}

void TestXlsxWorkbook::abandonedWorkbookLeavesNothing()
{
    QTemporaryDir dir;
    {
        // The book is destroyed without close(), which must count as giving up, not as saving.
        XlsxWorkbook book(dir.filePath(QStringLiteral("x.xlsx")));
        book.addSheet(QStringLiteral("S"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestXlsxWorkbook::fullDiskKeepsOldFileAndNamesTheFailure()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.xlsx"));
    QVERIFY(putOldFile(path));
    // The last failure outlives a single workbook, so an older text is cleared before it could
    // satisfy the check below.
    stagedfile::clearFailure();
    QString result;
    {
        XlsxWorkbook book(path);
        QVERIFY(book.isOpen());
        lxw_worksheet* s = book.addSheet(QStringLiteral("S"));
        // Enough distinct rows to push the file well past the 4096 bytes allowed below, even
        // compressed.
        for (int row = 0; row < 2000; ++row)
            book.string(s, row, 0, QStringLiteral("riga %1 di un foglio che non entra nel disco").arg(row), nullptr);
        // Set only after the cells are placed, so that the close meets the limit. Declared after
        // the book, it is lifted before the book is destroyed.
        kvtest::FileSizeLimit full(4096);
        QVERIFY(full.active());
        // The result is compared after the block, because the limit holds for the whole process, a
        // test log written to a file included.
        result = book.close();
    }
    QCOMPARE(result, QStringLiteral("ERR"));
    QVERIFY2(stagedfile::lastFailure().startsWith(QStringLiteral("x.xlsx: ")), qPrintable(stagedfile::lastFailure()));
    QVERIFY(onlyOldFile(dir.path(), path));
}

// Row by row the numbers are printed as each row goes out, not at the close, and a cell of
// a row already written out cannot be placed any more: the workbook is refused, not cut.
void TestXlsxWorkbook::rowByRowKeepsDecimalsAndRefusesAnEarlierRow()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("righe.xlsx"));
    {
        XlsxWorkbook book(path, XlsxWorkbook::RowByRow);
        lxw_worksheet* s = book.addSheet(QStringLiteral("S"));
        // The height is set before any cell of row 0, while that row has not yet gone out.
        book.rowHeight(s, 0, 30);
        book.columnWidth(s, 1, 42);
        book.string(s, 0, 0, QStringLiteral("Lunghezza (m)"), nullptr);
        // Quarters are exact in binary, so the values read back can be compared for equality. Rows
        // 1 to 3 land in B2 to B4.
        for (int row = 1; row <= 3; ++row)
            book.number(s, row, 1, row + 0.25, nullptr);
        QCOMPARE(book.close(), QString());
    }
    const QJsonObject s = readback::sheet(readback::xlsx(path), QStringLiteral("S"));
    QCOMPARE(readback::text(s, "A1"), QStringLiteral("Lunghezza (m)"));
    QCOMPARE(readback::cell(s, "B2")["v"].toDouble(), 1.25);
    QCOMPARE(readback::cell(s, "B4")["v"].toDouble(), 3.25);
    QCOMPARE(s["widths"].toObject()["B"].toDouble(), 42.7109375);
    QCOMPARE(s["heights"].toObject()["1"].toDouble(), 30.0);

    const QString late = dir.filePath(QStringLiteral("tardi.xlsx"));
    XlsxWorkbook book(late, XlsxWorkbook::RowByRow);
    lxw_worksheet* sheet = book.addSheet(QStringLiteral("S"));
    book.string(sheet, 5, 0, QStringLiteral("a"), nullptr);
    // Row 5 has been started, so going back to row 2 is the step that must be refused.
    book.string(sheet, 2, 0, QStringLiteral("b"), nullptr);
    QCOMPARE(book.close(), QStringLiteral("ERR"));
    // The book is still alive here, so close() itself must have left nothing under the final name.
    QVERIFY(!QFile::exists(late));
}

KV_TEST_GUILESS_MAIN(TestXlsxWorkbook)
#include "tst_xlsxworkbook.moc"
