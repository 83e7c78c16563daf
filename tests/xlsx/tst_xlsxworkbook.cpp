// The workbook writer: what it writes reads back the same through openpyxl, and a failed
// write (a cell refused, a full disk) leaves no file under the final name.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <unzip.h>
#include <zip.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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
    QFile old(path);
    return old.open(QIODevice::WriteOnly) && old.write("old") == 3;
}

// The folder holds the earlier file alone, as it was.
bool onlyOldFile(const QString& folder, const QString& path)
{
    QFile old(path);
    return old.open(QIODevice::ReadOnly) && old.readAll() == "old"
        && QDir(folder).entryList(QDir::Files) == QStringList{QFileInfo(path).fileName()};
}

// The entries of a zip archive, by name, in their order.
QList<QPair<QString, QByteArray>> entriesOf(const QString& path)
{
    QList<QPair<QString, QByteArray>> entries;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    for (int rc = zip ? unzGoToFirstFile(zip) : UNZ_BADZIPFILE; rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        QByteArray bytes(int(info.uncompressed_size), Qt::Uninitialized);
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        unzCloseCurrentFile(zip);
        entries.append({QString::fromUtf8(name), bytes});
    }
    if (zip)
        unzClose(zip);
    return entries;
}

bool writeArchive(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    bool ok = zip != nullptr;
    for (const auto& [name, bytes] : entries) {
        ok = ok && zipOpenNewFileInZip(zip, name.toUtf8().constData(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK
            && zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zip && zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace

class TestXlsxWorkbook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(kvtest::cLibraryFollowsItalianLocale()); }
    void writtenCellsReadBack();
    void unwritableFolderIsOpenFailed();
    void cellOutsideSheetIsErrAndKeepsOldFile();
    void abandonedWorkbookLeavesNothing();
    void fullDiskKeepsOldFileAndNamesTheFailure_data();
    void fullDiskKeepsOldFileAndNamesTheFailure();
    void damagedArchivesAreRefused_data();
    void damagedArchivesAreRefused();
    void temporaryFilesStayBesideTheWorkbook();
    void rowByRowKeepsDecimalsAndRefusesAnEarlierRow();
};

void TestXlsxWorkbook::writtenCellsReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("città.xlsx"));
    {
        XlsxWorkbook book(path);
        QVERIFY(book.isOpen());
        lxw_worksheet* s = book.addSheet(QStringLiteral("Elenco nodi"));
        lxw_format* bold = book.addFormat();
        format_set_bold(bold);
        format_set_bg_color(bold, 0x9BC2E6);
        book.string(s, 0, 0, QStringLiteral("Nome\nCodice"), bold);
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
    QCOMPARE(readback::cell(s, "A1")["f"].toObject()["fill"].toString(), QStringLiteral("FF9BC2E6"));
    QCOMPARE(readback::cell(s, "A1")["f"].toObject()["bold"].toBool(), true);
    QCOMPARE(readback::text(s, "B2"), QStringLiteral("12.5"));
    QCOMPARE(readback::text(s, "A3"), QStringLiteral("unità"));
    QCOMPARE(s["merges"].toArray(), QJsonArray{QStringLiteral("A3:C3")});
    QCOMPARE(readback::text(s, "A4"), QStringLiteral("=SUM(B2:B2)"));
    QCOMPARE(s["widths"].toObject()["A"].toDouble(), 73.7109375);
    QCOMPARE(s["heights"].toObject()["1"].toDouble(), 30.0);
}

void TestXlsxWorkbook::unwritableFolderIsOpenFailed()
{
    QTemporaryDir dir;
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
        book.string(s, 1, 0, QStringLiteral("b"), nullptr);
        QCOMPARE(book.close(), QStringLiteral("ERR"));
    }
    QVERIFY(onlyOldFile(dir.path(), path));
}

void TestXlsxWorkbook::abandonedWorkbookLeavesNothing()
{
    QTemporaryDir dir;
    {
        XlsxWorkbook book(dir.filePath(QStringLiteral("x.xlsx")));
        book.addSheet(QStringLiteral("S"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// A full disk fails the workbook, names it and keeps an older file of the name: whether the
// zip itself does not fit, or (the library writes each part into a temporary file before
// zipping it and does not check those writes) the sheet's part is cut short while the far
// smaller zip fits.
void TestXlsxWorkbook::fullDiskKeepsOldFileAndNamesTheFailure_data()
{
    QTest::addColumn<bool>("numbers"); // the same number in every cell: a sheet that zips small
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("reason"); // the start of the failure noted
    QTest::newRow("zip does not fit") << false << 4096 << "x.xlsx: ";
    QTest::newRow("part cut short in its temporary file")
        << true << 64 * 1024 << "x.xlsx: il file scritto è incompleto (xl/worksheets/sheet1.xml)";
}

void TestXlsxWorkbook::fullDiskKeepsOldFileAndNamesTheFailure()
{
    QFETCH(bool, numbers);
    QFETCH(int, limit);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.xlsx"));
    QVERIFY(putOldFile(path));
    stagedfile::clearFailure();
    QString result;
    {
        XlsxWorkbook book(path);
        QVERIFY(book.isOpen());
        lxw_worksheet* s = book.addSheet(QStringLiteral("S"));
        for (int row = 0; row < (numbers ? 4000 : 2000); ++row) {
            if (!numbers)
                book.string(s, row, 0, QStringLiteral("riga %1 di un foglio che non entra nel disco").arg(row), nullptr);
            for (int col = 0; numbers && col < 8; ++col)
                book.number(s, row, col, 1, nullptr); // some 300 KB of sheet, a few KB zipped
        }
        kvtest::FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.active());
        result = book.close();
    }
    QCOMPARE(result, QStringLiteral("ERR"));
    QVERIFY2(stagedfile::lastFailure().startsWith(reason), qPrintable(stagedfile::lastFailure()));
    QVERIFY(onlyOldFile(dir.path(), path));
}

// What the read-back refuses: a written workbook passes; the same workbook with a part cut
// short (as a temporary file the disk did not take), a part missing or no archive at all
// does not.
void TestXlsxWorkbook::damagedArchivesAreRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // the start of it; empty: whole
    QTest::newRow("whole") << "" << "";
    QTest::newRow("sheet cut short") << "cut" << "il file scritto è incompleto (xl/worksheets/sheet1.xml)";
    QTest::newRow("styles missing") << "missing" << "il file scritto è incompleto (manca xl/styles.xml)";
    QTest::newRow("no archive") << "garbage" << "il file scritto non si apre come cartella di lavoro";
}

void TestXlsxWorkbook::damagedArchivesAreRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.xlsx"));
    {
        XlsxWorkbook book(path);
        lxw_worksheet* s = book.addSheet(QStringLiteral("S"));
        for (int row = 0; row < 300; ++row)
            book.string(s, row, 0, QStringLiteral("riga %1").arg(row), nullptr);
        QCOMPARE(book.close(), QString());
    }
    auto entries = entriesOf(path);
    QVERIFY(entries.size() > 5);
    const QString damaged = dir.filePath(QStringLiteral("damaged.xlsx"));
    if (damage == QLatin1String("garbage")) {
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("PK not really") == 13);
    } else {
        for (int i = 0; i < entries.size(); ++i) {
            if (damage == QLatin1String("cut") && entries[i].first == QLatin1String("xl/worksheets/sheet1.xml"))
                entries[i].second.chop(entries[i].second.size() / 3);
        }
        if (damage == QLatin1String("missing"))
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [](const auto& e) { return e.first == QLatin1String("xl/styles.xml"); }),
                          entries.end());
        QVERIFY(writeArchive(damaged, entries));
    }
    const QString found = XlsxWorkbook::damageOf(damaged);
    if (reason.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(reason), qPrintable(found));
}

// The library's temporary files are made in the workbook's folder (and gone afterwards),
// not in the system's temporary folder, which may be full while the destination is not.
void TestXlsxWorkbook::temporaryFilesStayBesideTheWorkbook()
{
    QTemporaryDir dir;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY(::inotify_add_watch(fd, QFile::encodeName(dir.path()).constData(), IN_CREATE) >= 0);
    {
        XlsxWorkbook book(dir.filePath(QStringLiteral("x.xlsx")));
        book.string(book.addSheet(QStringLiteral("S")), 0, 0, QStringLiteral("a"), nullptr);
        QCOMPARE(book.close(), QString());
    }
    QStringList created;
    char buffer[8192] __attribute__((aligned(__alignof__(struct inotify_event))));
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len > 0)
                created << QString::fromUtf8(e->name);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    created.removeAll(QStringLiteral("x.xlsx"));
    QVERIFY2(created.filter(QRegularExpression(QStringLiteral("^x\\.xlsx\\.\\w{6}\\.part$"))).size() == 1,
             qPrintable(created.join(' ')));
    QVERIFY2(created.size() > 1, qPrintable(created.join(' '))); // the library's own
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.xlsx")});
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
        book.rowHeight(s, 0, 30);
        book.columnWidth(s, 1, 42);
        book.string(s, 0, 0, QStringLiteral("Lunghezza (m)"), nullptr);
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
    book.string(sheet, 2, 0, QStringLiteral("b"), nullptr);
    QCOMPARE(book.close(), QStringLiteral("ERR"));
    QVERIFY(!QFile::exists(late));
}

KV_TEST_GUILESS_MAIN(TestXlsxWorkbook)
#include "tst_xlsxworkbook.moc"
