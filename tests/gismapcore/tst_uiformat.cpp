/*
 * Checks the texts UiFormat makes of dates, stored date strings and decimal numbers. The
 * data-driven tests pair a _data function, which fills a table of inputs and expected texts, with
 * a test body that runs once per row. Input that is no date or no finite number is expected to
 * give an empty text.
 */
#include <QtTest>
#include "kvtestmain.h"

#include <limits>

#include "uiformat.h"

using vyk::UiFormat;

// Dates and decimal numbers as the screens show them: one day form, the Italian comma.
class TestUiFormat : public QObject
{
    Q_OBJECT

private slots:
    void dates()
    {
        QCOMPARE(UiFormat::date(QDate(2021, 3, 5)), QStringLiteral("05/03/2021"));
        QCOMPARE(UiFormat::date(QDate()), QString());
        const QDateTime t(QDate(2026, 12, 15), QTime(7, 8, 9));
        QCOMPARE(UiFormat::dateTime(t), QStringLiteral("15/12/2026 07:08:09"));
        // The false argument drops the seconds and leaves the rest alone.
        QCOMPARE(UiFormat::dateTime(t, false), QStringLiteral("15/12/2026 07:08"));
        QCOMPARE(UiFormat::dateTime(QDateTime()), QString());
    }

    void storedDates_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date and time") << "2020-01-31 12:00:00" << "31/01/2020";
        QTest::newRow("date only") << "2020-01-31" << "31/01/2020";
        QTest::newRow("ISO with T") << "2020-01-31T23:59:59" << "31/01/2020";
        // 30 February must be refused, not rolled over into March.
        QTest::newRow("no such day") << "2021-02-30 12:00:00" << "";
        QTest::newRow("other pattern") << "31-01-2020" << "";
        // The whole text has to match a known pattern; a good date at its start is not enough.
        QTest::newRow("text after the date") << "2020-01-31x" << "";
        QTest::newRow("empty") << "" << "";
    }
    void storedDates()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(UiFormat::storedDate(stored), shown);
    }

    void decimals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<QString>("shortest");
        // The same value is shown twice: with its decimals padded, and with trailing zeros
        // removed.
        QTest::newRow("metres") << 83.04 << 2 << "83,04" << "83,04";
        QTest::newRow("no thousands separator") << 2135.25 << 2 << "2135,25" << "2135,25";
        QTest::newRow("trailing zero") << 2.5 << 2 << "2,50" << "2,5";
        QTest::newRow("whole") << 2.0 << 2 << "2,00" << "2";
        QTest::newRow("no decimals") << 7.6 << 0 << "8" << "8";
        QTest::newRow("negative") << -1.24 << 1 << "-1,2" << "-1,2";
        // -0.001 at two decimals rounds to zero, and the minus sign must go with the digits.
        QTest::newRow("negative rounded to nothing") << -0.001 << 2 << "0,00" << "0";
        QTest::newRow("huge") << 1e15 << 2 << "1000000000000000,00" << "1000000000000000";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 2 << "" << "";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 2 << "" << "";
    }
    void decimals()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, fixed);
        QFETCH(QString, shortest);
        QCOMPARE(UiFormat::decimal(value, decimals), fixed);
        QCOMPARE(UiFormat::shortDecimal(value, decimals), shortest);
    }

    // The program runs with the machine's locale for Qt and "C" for the C library: neither
    // moves the comma.
    void decimalsIgnoreTheLocale()
    {
        // The default locale belongs to the whole process. It is put back before the comparisons
        // because a failing QCOMPARE returns at once and would leave the Italian locale to later
        // tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString english = UiFormat::decimal(1234.5, 1);
        QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
        const QString italian = UiFormat::decimal(1234.5, 1);
        QLocale::setDefault(before);
        QCOMPARE(english, QStringLiteral("1234,5"));
        QCOMPARE(italian, QStringLiteral("1234,5"));
    }
};

KV_TEST_GUILESS_MAIN(TestUiFormat)

#include "tst_uiformat.moc"
