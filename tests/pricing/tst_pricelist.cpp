// Price reports of a node or a route: criteria, quantities and integral money.
#include <QtTest>

#include <limits>

#include "kvtestmain.h"
#include "logcapture.h"
#include "pricelist.h"
#include "pricingfixture.h"

using namespace pricelist;

namespace {

// Adds the listino table to the pricing database. Tests that need a database without a price list
// use PricingFixture directly.
struct ListinoFixture : PricingFixture
{
    // If the base fixture already failed, ok stays false and the table is not created, so one
    // check of ok covers both steps.
    ListinoFixture() { ok = ok && ensureListino(db()); }

    // One price-list row; columns not named are empty text.
    void addListino(const QVariantMap& values)
    {
        QStringList marks;
        QVariantList bound;
        // Walks the full column list, so placeholders and bound values stay in the same order as
        // the names in the statement. A key that matches no column, for example through different
        // case, is dropped without notice.
        for (const QString& c : listinoColumns()) {
            marks << QStringLiteral("?");
            // Tests for the key and not for the value, so a caller can store a real NULL by
            // passing a null QVariant; nodeReport depends on this.
            bound << (values.contains(c) ? values.value(c) : QVariant(QStringLiteral("")));
        }
        run(QStringLiteral("insert into listino(%1) values(%2)").arg(listinoColumns().join(','), marks.join(',')),
            bound);
    }
};

// "code:misura:prezzo" per item row, then the total.
QString summary(const QVariantList& report)
{
    // Starts at 1 to skip the header row. Prices are shown with two decimals, so a row reads like
    // "P-1:2:25.00" and a whole report can be compared as one string.
    QStringList out;
    for (int i = 1; i < report.size(); ++i) {
        const QVariantMap m = report.at(i).toMap();
        out << QStringLiteral("%1:%2:%3")
                   .arg(m.value("capitolato").toString(), m.value("misura").toString(),
                        QString::number(m.value("prezzo").toDouble(), 'f', 2));
    }
    return out.join(',');
}

} // namespace

// The first tests call the pure functions for criteria, quantities and money; the later ones run
// whole reports and CSV imports on a fixture database. Quantities are integers in thousandths,
// prices in ten-thousandths and amounts in cents, so results can be compared exactly and each
// rounding has one defined place.
class TestPriceList : public QObject
{
    Q_OBJECT

private slots:
    // counted tells whether the criterion was set at all. An empty one passes without being
    // counted, which lets a report tell a row that matched from a row that asks for nothing.
    void criterion_data()
    {
        QTest::addColumn<QString>("criterion");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<int>("counted");
        QTest::newRow("empty") << "" << 0 << true << 0;
        QTest::newRow("all, 0") << "all" << 0 << false << 1;
        QTest::newRow("all, 5") << "all" << 5 << true << 1;
        QTest::newRow("none, 0") << "none" << 0 << true << 1;
        QTest::newRow("none, 5") << "none" << 5 << false << 1;
        QTest::newRow("list, 3") << "3;7" << 3 << true << 1;
        QTest::newRow("list, 7") << "3;7" << 7 << true << 1;
        QTest::newRow("list, 0") << "3;7" << 0 << false << 1;
        QTest::newRow("list, 5") << "3;7" << 5 << false << 1;
        // A piece that is empty or no number reads as id 0, so "3;;7" also matches an element
        // whose value is unset.
        QTest::newRow("empty piece reads 0") << "3;;7" << 0 << true << 1;
        // The key words are case-sensitive: "All" is taken as a list with one unreadable piece, so
        // it matches 0 and not 4, the opposite of "all".
        QTest::newRow("All is a list") << "All" << 0 << true << 1;
        QTest::newRow("All is no word") << "All" << 4 << false << 1;
        QTest::newRow("one id") << "12" << 12 << true << 1;
    }
    // The counter starts at 0 and is passed by reference, so one call must raise it by at most
    // one.
    void criterion()
    {
        QFETCH(QString, criterion);
        QFETCH(int, id);
        int counter = 0;
        QTEST(matchPriceCriterion(counter, id, criterion), "passes");
        QTEST(counter, "counted");
    }

    // For a set one common id is enough: {4, 9} passes "1;9" through the 9. The counter reaches 6,
    // one for each call with a criterion whether it passed or not; the first, empty one adds
    // nothing.
    void criterionOnSetsAndLength()
    {
        int counter = 0;
        QVERIFY(matchPriceCriterionSet(counter, {}, ""));
        QCOMPARE(counter, 0);
        QVERIFY(!matchPriceCriterionSet(counter, {}, "all"));
        QVERIFY(matchPriceCriterionSet(counter, {4}, "all"));
        QVERIFY(matchPriceCriterionSet(counter, {}, "none"));
        QVERIFY(!matchPriceCriterionSet(counter, {4}, "none"));
        QVERIFY(matchPriceCriterionSet(counter, {4, 9}, "1;9"));
        QVERIFY(!matchPriceCriterionSet(counter, {4, 9}, "1;2"));
        QCOMPARE(counter, 6);
        counter = 0;
        // The length is in centimetres and the criterion in metres: 1234 is 12.34 m, below 13 but
        // not below 12.
        QVERIFY(matchLengthCriterion(counter, 1234, "<13"));
        QVERIFY(!matchLengthCriterion(counter, 1234, "<12"));
        // Without the < sign the criterion matches nothing, and in the next line an unreadable
        // limit does not let length 0 through. Both still count as set.
        QVERIFY(!matchLengthCriterion(counter, 1234, "13"));
        QVERIFY(!matchLengthCriterion(counter, 0, "<x"));
        QVERIFY(matchLengthCriterion(counter, 0, ""));
        QCOMPARE(counter, 4);
    }

    // All rows use a route of 1000 cm, that is 10 m. Square metres depend on the item and the
    // type: B-2.3 gives 24 on type 1 and 5 on type 2, while another item gives 20.
    void quantity_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("tipologia");
        QTest::addColumn<qint64>("thousandths");
        QTest::newRow("mq B-2.3 on type 1") << "mq" << "B-2.3" << 1 << qint64(24000);
        QTest::newRow("mq B-2.3 on type 2") << "mq" << "B-2.3" << 2 << qint64(5000);
        QTest::newRow("mq other item") << "mq" << "B-2.4" << 1 << qint64(20000);
        QTest::newRow("metres") << "m" << "A" << 1 << qint64(10000);
        QTest::newRow("piece") << "n." << "A" << 1 << qint64(1000);
        // Only a lower-case m means metres. Any unit that is not recognised counts as one piece,
        // 1000 thousandths, whatever the length.
        QTest::newRow("unit case counts") << "M" << "A" << 1 << qint64(1000);
    }
    void quantity()
    {
        QFETCH(QString, unit);
        QFETCH(QString, code);
        QFETCH(int, tipologia);
        QTEST(routeQuantity(unit, code, tipologia, 1000), "thousandths");
    }

    // Prices are read as ten-thousandths, so 12,50 becomes 125000. Further decimals are rounded
    // half away from zero: 1,00005 is 10000.5 and becomes 10001, -0,00005 is -0.5 and becomes -1.
    void price_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("tenThousandths");
        QTest::addColumn<bool>("ok");
        QTest::newRow("comma") << "12,50" << qint64(125000) << true;
        QTest::newRow("point") << "12.50" << qint64(125000) << true;
        QTest::newRow("four decimals") << "0,0125" << qint64(125) << true;
        QTest::newRow("fifth rounds up") << "1,00005" << qint64(10001) << true;
        QTest::newRow("fifth rounds down") << "1,000049" << qint64(10000) << true;
        QTest::newRow("negative half away") << "-0,00005" << qint64(-1) << true;
        QTest::newRow("whole") << " 7 " << qint64(70000) << true;
        QTest::newRow("leading point") << ".5" << qint64(5000) << true;
        QTest::newRow("word") << "abc" << qint64(0) << false;
        QTest::newRow("empty") << "" << qint64(0) << false;
        // Point and comma are both decimal marks, so a text with both is refused rather than
        // guessed at.
        QTest::newRow("thousands separator") << "1.234,50" << qint64(0) << false;
        QTest::newRow("exponent") << "1e3" << qint64(0) << false;
        // Eleven whole digits are the most accepted. The fifth decimal then carries through all
        // the nines, so the result is 999999999999999 + 1.
        QTest::newRow("largest price") << "99999999999,99995" << qint64(999999999999999LL + 1) << true;
        QTest::newRow("twelve whole digits") << "100000000000" << qint64(0) << false;
        QTest::newRow("twelve nines") << "999999999999" << qint64(0) << false;
        QTest::newRow("twenty digits") << "99999999999999999999" << qint64(0) << false;
    }
    void price()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        // Starting from the opposite of the expected flag makes the test fail if parsePrice leaves
        // it unset.
        bool parsed = !ok; // must be overwritten
        QTEST(parsePrice(text, &parsed), "tenThousandths");
        QCOMPARE(parsed, ok);
    }

    // Thousandths times ten-thousandths, divided by 100000, gives cents. For 10 units at 0,0125
    // that is 10000 * 125 / 100000 = 12.5, rounded half away from zero to 13.
    void amounts_data()
    {
        QTest::addColumn<qint64>("thousandths");
        QTest::addColumn<qint64>("tenThousandths");
        QTest::addColumn<qint64>("cents"); // -1 with fits false: no amount
        QTest::addColumn<bool>("fits");
        const qint64 most = std::numeric_limits<qint64>::max();
        const qint64 least = std::numeric_limits<qint64>::min();
        QTest::newRow("rounded once") << qint64(3 * 1000) << parsePrice("0,10") << qint64(30) << true;
        QTest::newRow("half cent up") << qint64(10 * 1000) << parsePrice("0,0125") << qint64(13) << true;
        QTest::newRow("thousand units") << qint64(1000 * 1000) << parsePrice("0,125") << qint64(12500) << true;
        QTest::newRow("negative half away") << qint64(1000) << parsePrice("-0,005") << qint64(-1) << true;
        // The largest product still rounds without passing through a larger intermediate.
        QTest::newRow("largest product") << qint64(1) << most << qint64(92233720368548LL) << true;
        QTest::newRow("least product") << qint64(-1) << most << qint64(-92233720368548LL) << true;
        // Negating the least 64-bit value has no 64-bit result, so this product must be reported
        // and not wrapped.
        QTest::newRow("past the least") << qint64(-1) << least << qint64(0) << false;
        // The cents would fit, but the product before the division is about 1e19, past the 64-bit
        // limit of about 9.22e18. The limit is therefore on the product.
        QTest::newRow("one unit at twelve nines") << qint64(1000) << qint64(9999999999990000LL) << qint64(0) << false;
        QTest::newRow("ten units at the largest price") << qint64(10 * 1000) << parsePrice("99999999999") << qint64(0)
                                                        << false;
    }
    void amounts()
    {
        QFETCH(qint64, thousandths);
        QFETCH(qint64, tenThousandths);
        QFETCH(bool, fits);
        bool ok = !fits;
        QTEST(amountCents(thousandths, tenThousandths, &ok), "cents");
        QCOMPARE(ok, fits);
    }

    // The sum may reach either end of the 64-bit range exactly but not pass it. The negative side
    // needs its own check: the least value plus 1, minus 2, lies one below the range.
    void centsAddUpOnlyWhileTheyFit()
    {
        qint64 total = std::numeric_limits<qint64>::max() - 1;
        QVERIFY(addCents(total, 1));
        QCOMPARE(total, std::numeric_limits<qint64>::max());
        QVERIFY(!addCents(total, 1));
        total = std::numeric_limits<qint64>::min() + 1;
        QVERIFY(!addCents(total, -2));
    }

    void decimalSumPastItsRangeIsNoSum()
    {
        // 19 × 9e24 passes what 128 bits hold in 10^-12; taking them away again would
        // give a wrapped sum back as an exact 0.
        DecimalSum total;
        bool allAdded = true;
        // add() stands before the && so that it runs on each pass; the other way round, the first
        // failure would stop further adding.
        for (int i = 0; i < 19; ++i)
            allAdded = total.add(9e24) && allAdded;
        for (int i = 0; i < 19; ++i)
            total.add(-9e24);
        QVERIFY(!allAdded);
        // An overflow sticks: once a term did not fit, subtracting everything again does not make
        // the sum valid, and the amount is refused with 0.
        QVERIFY(!total.isExact());
        bool ok = true;
        QCOMPARE(total.amountCents(1, &ok), qint64(0));
        QVERIFY(!ok);
    }

    // Quantities from scripts are doubles but are summed as decimals. In binary 1.005 lies
    // slightly below its decimal value, so 100.5 cents would round down to 100; as a decimal it
    // gives 101.
    void scriptQuantitiesSumAsDecimals_data()
    {
        QTest::addColumn<QVector<double>>("quantities");
        QTest::addColumn<qint64>("priceCents");
        QTest::addColumn<double>("sum");
        QTest::addColumn<qint64>("cents"); // -1: no amount
        // The same half cent as the price reports: 1.005 at 1.00 is 1.01.
        QTest::newRow("half cent") << QVector<double>{1.005} << qint64(100) << 1.005 << qint64(101);
        QTest::newRow("negative half cent") << QVector<double>{-1.005} << qint64(100) << -1.005 << qint64(-101);
        QTest::newRow("no binary residue") << QVector<double>{0.1, 0.2} << qint64(1) << 0.3 << qint64(0);
        // The decimal sum 19065.87 at 1001 cents is 19084935.87, rounded once at the end to
        // 19084936.
        QTest::newRow("metres of a bill") << QVector<double>{12.5, 7.3, 12.5, 1, 19032.57} << qint64(1001)
                                          << 19065.87 << qint64(19084936);
        // 1e-13 is finer than the step of 10^-12 and vanishes, while the huge term stays whole and
        // the sum still counts as exact.
        QTest::newRow("tiny and huge") << QVector<double>{1e-13, 1e15} << qint64(1) << 1e15 << qint64(1000000000000000LL);
        // One unusable term spoils the whole amount. The sum column of this row is not compared,
        // because the total is no longer exact.
        QTest::newRow("not a number") << QVector<double>{1, std::nan("")} << qint64(100) << 1.0 << qint64(-1);
        QTest::newRow("infinite") << QVector<double>{std::numeric_limits<double>::infinity()} << qint64(100) << 0.0
                                  << qint64(-1);
        // The sum itself can be held, but 1e24 * 100000 cents is far past 64 bits. An exact sum
        // therefore does not promise an amount, and callers must look at ok.
        QTest::newRow("too large for cents") << QVector<double>{1e24} << qint64(100000) << 1e24 << qint64(-1);
    }
    void scriptQuantitiesSumAsDecimals()
    {
        QFETCH(QVector<double>, quantities);
        QFETCH(qint64, priceCents);
        QFETCH(double, sum);
        QFETCH(qint64, cents);
        DecimalSum total;
        for (const double q : quantities)
            total.add(q);
        bool ok = false;
        const qint64 amount = total.amountCents(priceCents, &ok);
        // -1 stands for "no amount" in the table, so a real result of minus one cent cannot be
        // tested here.
        QCOMPARE(ok, cents != -1);
        QCOMPARE(amount, ok ? cents : 0);
        if (total.isExact())
            QCOMPARE(total.value(), sum); // the decimal itself, not the binary sum
    }

    void nodeReport()
    {
        ListinoFixture f;
        QVERIFY(f.ok);
        // The last three arguments are the ids that idnodo, idtipochiusino and idmateriale are
        // matched against below.
        f.addNode("N1", 0, 0, "", 4, 5, 6);
        // The original copy gets only category 9, so the same price list must give a different
        // report when the original is asked for.
        QVERIFY(f.exec({"update nodi_inf set fk_proprietario=2, fk_sedeposa=8 where code_node='N1'",
                        "insert into nodi_inf_orig(code,code_node,fk_categoria_nodo) values('N1_INF','N1',9)"}));
        f.addListino({{"capitolato", "P-1"}, {"descrizione", "Pozzetto"}, {"unita", "n."}, {"prezzo", "12,50"},
                      {"idnodo", "4;9"}});
        // Same code as the row before, with its own text, unit and price. Both match, so they
        // merge into one line with quantity 2, and the first row's description, unit and price
        // win: 2 * 12.50 = 25, not 12.50 + 99.
        f.addListino({{"capitolato", "P-1"}, {"descrizione", "Altro"}, {"unita", "cad"}, {"prezzo", "99"},
                      {"idtipochiusino", "5"}, {"Proprietario", "all"}});
        // All criteria of a row must hold. The material matches, but "none" demands an unset seat.
        f.addListino({{"capitolato", "C-2"}, {"descrizione", "Chiusino"}, {"unita", "n."}, {"prezzo", "0,10"},
                      {"idmateriale", "6"}, {"idsedeposa", "none"}}); // seat 8: fails
        f.addListino({{"capitolato", "A-0"}, {"unita", "n."}, {"prezzo", "1"}}); // no criterion
        f.addListino({{"capitolato", "A-1"}, {"unita", "n."}, {"prezzo", "1"}, {"idnodo", "4"},
                      {"Lunghezza", QVariant(QVariant::String)}}); // NULL length: no node row
        // The criterion matches, yet a unit of metres has no meaning for a node, so the row is
        // left out.
        f.addListino({{"capitolato", "M-1"}, {"unita", "m"}, {"prezzo", "1"}, {"idnodo", "4"}});
        const QVariantList report = f.model->calcPrezzoNodo("N1", false);
        QCOMPARE(report.size(), 3);
        const QVariantMap header = report.first().toMap();
        QCOMPARE(header.value("isHeader").toBool(), true);
        QCOMPARE(header.value("capitolato").toString(), QStringLiteral("Voce"));
        // The header's "0" sorts before the capital letters and the total's "Z" at their end,
        // which keeps both in place when rows are ordered by this field.
        QCOMPARE(header.value("cap_sigla").toString(), QStringLiteral("0"));
        QCOMPARE(header.value("descr").toString(), QStringLiteral("Descrizione"));
        QVERIFY(!header.contains("misura"));
        const QVariantMap item = report.at(1).toMap();
        QCOMPARE(item.value("capitolato").toString(), QStringLiteral("P-1"));
        QCOMPARE(item.value("cap_sigla").toString(), QStringLiteral("P"));
        QCOMPARE(item.value("descr").toString(), QStringLiteral("Pozzetto"));
        QCOMPARE(item.value("unita").toString(), QStringLiteral("n."));
        QCOMPARE(item.value("prezzou").toString(), QStringLiteral("12,50"));
        QCOMPARE(item.value("misura").toInt(), 2);
        // Node quantities are whole pieces and arrive as int; route quantities arrive as double.
        // Code that shows the rows can depend on the type.
        QCOMPARE(item.value("misura").userType(), int(QMetaType::Int));
        QCOMPARE(item.value("prezzo").toDouble(), 25.0);
        const QVariantMap total = report.last().toMap();
        QCOMPARE(total.value("capitolato").toString(), QStringLiteral("Totale"));
        QCOMPARE(total.value("cap_sigla").toString(), QStringLiteral("Z"));
        QCOMPARE(total.value("prezzo").toDouble(), 25.0);
        // Pricing must give the model's lock back before it returns.
        QVERIFY(!f.model->lockHeldByCurrentThread());

        // Original copy: category 9, nothing else set.
        QCOMPARE(summary(f.model->calcPrezzoNodo("N1", true)), QStringLiteral("P-1:1:12.50,Totale:0:12.50"));
        // A missing node prices as all zeros: only "none" could match, and none is alone.
        QCOMPARE(summary(f.model->calcPrezzoNodo("NOPE", false)), QStringLiteral("Totale:0:0.00"));
    }

    // The word "all" means the selected nodes, not every node in the database: with nothing
    // selected the report is just the header and a zero total.
    void allPricesTheSelection()
    {
        ListinoFixture f;
        const int a = f.addNode("N1", 0, 0, "", 4);
        const int b = f.addNode("N2", 5, 0, "", 4);
        f.addNode("N3", 9, 0, "", 4);
        f.addListino({{"capitolato", "P-1"}, {"unita", "n."}, {"prezzo", "0,10"}, {"idnodo", "4"}});
        QCOMPARE(summary(f.model->calcPrezzoNodo("all", false)), QStringLiteral("Totale:0:0.00"));
        f.model->selNodesSet = {a, b};
        QCOMPARE(summary(f.model->calcPrezzoNodo("all", false)), QStringLiteral("P-1:2:0.20,Totale:0:0.20"));
        // a + 2 is the id of N3, which holds because the three nodes were added one after another
        // to a new database.
        f.model->selNodesSet = {a, b, a + 2};
        QCOMPARE(summary(f.model->calcPrezzoNodo("all", false)), QStringLiteral("P-1:3:0.30,Totale:0:0.30"));
    }

    // Here the listino table was not created. Both reports must notice that beforehand, since a
    // failed query would leave a "Db error" in the log.
    void withoutPriceListOnlyHeaderAndTotal()
    {
        PricingFixture f;
        f.addNode("N1", 0, 0, "", 4);
        LogCapture log;
        QCOMPARE(summary(f.model->calcPrezzoNodo("N1", false)), QStringLiteral("Totale:0:0.00"));
        QCOMPARE(summary(f.model->calcPrezzoTratta("R1", false)), QStringLiteral("Totale:0:0.00"));
        QVERIFY(log.matching("Db error").isEmpty());
    }

    void routeReport()
    {
        ListinoFixture f;
        // 1000 cm, so metre items count 10. The infrastructure below has type 1 and category 3,
        // with one tube of type 11 that holds a cable of type 21.
        f.addRoute("R1", "0 0, 10 0", 1000);
        f.addInfra("R1_I", "R1", 0, 0, 1, 3);
        f.addTube("R1_I", "T1", 11);
        f.addCable("C1", 21);
        f.cableInTube("C1", "T1");
        f.addListino({{"capitolato", "B-2.3"}, {"unita", "mq"}, {"prezzo", "1"}, {"idtipologia", "1;2"}});
        f.addListino({{"capitolato", "B-2.4"}, {"unita", "mq"}, {"prezzo", "1"}, {"idcategoria", "3"}});
        // 10 m from this row and one piece from the next make 11 at 0,0125, which is 0.1375 and
        // shows as 0.14. The second row's own price of 5 is ignored because the code's first price
        // counts.
        f.addListino({{"capitolato", "C-1"}, {"unita", "m"}, {"prezzo", "0,0125"}, {"idtubo", "11"}});
        f.addListino({{"capitolato", "C-1"}, {"unita", "n."}, {"prezzo", "5"}, {"idcavo", "21"},
                      {"Lunghezza", "<11"}}); // adds 1 piece to C-1 at C-1's first price
        f.addListino({{"capitolato", "D-1"}, {"unita", "m"}, {"prezzo", "1"}, {"idcavo", "22"}});
        // The route is exactly 10 m and the comparison is strict, so "<10" does not match.
        f.addListino({{"capitolato", "E-1"}, {"unita", "m"}, {"prezzo", "1"}, {"Lunghezza", "<10"}});
        f.addListino({{"capitolato", "F-1"}, {"unita", "m"}, {"prezzo", "1"}}); // no criterion
        f.addListino({{"capitolato", "G-1"}, {"unita", "m"}, {"prezzo", "1"}, {"idnodo", "1"}}); // a node row
        const QVariantList report = f.model->calcPrezzoTratta("R1", false);
        // 24 + 20 + 0.14 = 44.14. D-1 to G-1 are missing because of a cable type that is absent, a
        // length that is too great, no criterion at all and a criterion meant for nodes.
        QCOMPARE(summary(report), QStringLiteral("B-2.3:24:24.00,B-2.4:20:20.00,C-1:11:0.14,Totale:0:44.14"));
        QCOMPARE(report.at(1).toMap().value("misura").userType(), int(QMetaType::Double));
        // The total is always the sum of the rows shown.
        double sum = 0;
        // The bounds leave out the header at 0 and the total at the end, so only item rows are
        // added.
        for (int i = 1; i + 1 < report.size(); ++i)
            sum += report.at(i).toMap().value("prezzo").toDouble();
        QCOMPARE(report.last().toMap().value("prezzo").toDouble(), sum);

        // A selection of one route must price exactly like that route asked for by its code.
        f.model->selRoutesSet = {f.model->getNttId(1, "R1")};
        QCOMPARE(summary(f.model->calcPrezzoTratta("all", false)), summary(report));
    }

    // No length in centimetres is stored for these routes, so it has to come from the geometry.
    void routeLengthFromItsLine()
    {
        ListinoFixture f;
        // 10 m east along the equator in web mercator, about 10 m on UTM 32N too.
        f.addRoute("R1", "1000000 0, 1000010 0");
        f.addInfra("R1_I", "R1");
        f.addRoute("R2", "0 0, 1 0");
        // One zero byte is no readable geometry. R2 then keeps its matching row with quantity 0
        // and logs one message, so the report does not fail.
        QVERIFY(f.exec({"update tratte_ln set geom=x'00' where code='R2'"}));
        f.addInfra("R2_I", "R2");
        f.addListino({{"capitolato", "M"}, {"unita", "m"}, {"prezzo", "1"}, {"idcategoria", "none"}});
        const QVariantList report = f.model->calcPrezzoTratta("R1", false);
        const double metres = report.at(1).toMap().value("misura").toDouble();
        QVERIFY2(metres > 9.9 && metres < 10.1, qPrintable(QString::number(metres)));
        LogCapture log;
        QCOMPARE(summary(f.model->calcPrezzoTratta("R2", false)), QStringLiteral("M:0:0.00,Totale:0:0.00"));
        QCOMPARE(log.matching("has no length and no readable line").size(), 1);
    }

    void importReplacesThePriceListAtOnce()
    {
        ListinoFixture f;
        f.addListino({{"capitolato", "OLD"}, {"unita", "n."}, {"prezzo", "1"}, {"idnodo", "4"}});
        f.addNode("N1", 0, 0, "", 4);
        QSqlDatabase& db = f.db();
        int rows = -1;
        QString error;
        // Packs several cases into one file: a byte order mark, columns in another order, an
        // unknown column that is ignored, separators and commas inside quotes, a row shorter than
        // the header and a blank line that is not counted.
        const QByteArray csv = "\xEF\xBB\xBF" "capitolato;ignota;prezzo;unita;idnodo\r\n"
                               "A-1;x;\"12,50\";n.;\"4;5\"\r\n"
                               "A-2;;0,10;n.\r\n"
                               "\r\n";
        QVERIFY2(importListino(db, csv, &rows, &error), qPrintable(error));
        QCOMPARE(rows, 2);
        // Columns the file does not fill are stored as empty text, not NULL. That matters to the
        // node report, which skips a row whose length is NULL.
        QCOMPARE(f.dump("select capitolato,prezzo,unita,idnodo,typeof(idmateriale),Lunghezza is null from listino"
                        " order by capitolato"),
                 QStringLiteral("A-1|12,50|n.|4;5|text|0;A-2|0,10|n.||text|0"));
        QCOMPARE(summary(f.model->calcPrezzoNodo("N1", false)), QStringLiteral("A-1:1:12.50,Totale:0:12.50"));

        // A failing row leaves the old rows in place.
        QVERIFY(f.exec({"create temp trigger fail_b before insert on listino when new.capitolato='B-2' "
                        "begin select raise(abort, 'injected failure'); end"}));
        QVERIFY(!importListino(db, "capitolato;prezzo\nB-1;1\nB-2;2\n", &rows, &error));
        QVERIFY(error.contains("injected failure"));
        QCOMPARE(f.dump("select capitolato from listino order by capitolato"), QStringLiteral("A-1;A-2"));
        // A header without one known column and an empty file are refused before the list is
        // touched; otherwise they would replace it with nothing.
        QVERIFY(!importListino(db, "nothing;known\n1;2\n", &rows, &error));
        QVERIFY(!importListino(db, "", &rows, &error));
        QCOMPARE(f.count("listino"), 2);
    }

    void amountThatDoesNotFitFailsItsRowAndTheTotal()
    {
        ListinoFixture f;
        f.addRoute("R1", "0 0, 10 0", 100000); // 1 km
        f.addInfra("R1_I", "R1", 0, 0, 1, 3);
        // 1000 m are 1000000 thousandths, and at this price the product is about 1e21, past 64
        // bits. The price alone is still accepted.
        f.addListino({{"capitolato", "A-1"}, {"unita", "m"}, {"prezzo", "99999999999"}, {"idcategoria", "3"}});
        f.addListino({{"capitolato", "B-1"}, {"unita", "m"}, {"prezzo", "0,10"}, {"idcategoria", "3"}});
        LogCapture log;
        const QVariantList report = f.model->calcPrezzoTratta("R1", false);
        QCOMPARE(report.size(), 4);
        const QVariantMap huge = report.at(1).toMap();
        const QVariantMap sound = report.at(2).toMap();
        const QVariantMap total = report.at(3).toMap();
        QCOMPARE(huge.value("capitolato").toString(), QStringLiteral("A-1"));
        // The row stays in the report with an error and price 0, so the user sees which item
        // failed. The total carries the same error because a sum without that item would be
        // misleading.
        QCOMPARE(huge.value("errore").toString(), amountTooLargeText());
        QCOMPARE(huge.value("prezzo").toDouble(), 0.0);
        QVERIFY(!sound.contains("errore"));
        QCOMPARE(sound.value("prezzo").toDouble(), 100.0);
        QCOMPARE(total.value("errore").toString(), amountTooLargeText());
        QCOMPARE(log.matching("amount of A-1 does not fit").size(), 1);
        // Without it the total is the sum again.
        QVERIFY(f.exec({"delete from listino where capitolato='A-1'"}));
        QCOMPARE(summary(f.model->calcPrezzoTratta("R1", false)), QStringLiteral("B-1:1000:100.00,Totale:0:100.00"));
    }

    void importReadsQuotedLineBreaksAndQuotes()
    {
        ListinoFixture f;
        int rows = -1;
        QString error;
        // A spreadsheet's multi-line cell, a quoted quote and a CRLF inside quotes.
        const QByteArray csv = "capitolato;descrizione;prezzo;unita\r\n"
                               "A-1;\"Pozzetto\n40x40\";\"12,50\";n.\r\n"
                               "A-2;\"Tubo 2\"\" \"\"rosso\"\"\";1;m\n"
                               "A-3;\"due\r\nrighe\";;mq\n"
                               "A-4;Tubo 12\" nero;2;m";
        QVERIFY2(importListino(f.db(), csv, &rows, &error), qPrintable(error));
        QCOMPARE(rows, 4);
        // The line breaks are replaced by visible marks so that the dump shows whether a CRLF
        // inside quotes was kept whole.
        QCOMPARE(f.dump("select capitolato,replace(replace(descrizione,char(13),'<CR>'),char(10),'<LF>'),prezzo,"
                        "unita from listino order by capitolato"),
                 QStringLiteral("A-1|Pozzetto<LF>40x40|12,50|n.;A-2|Tubo 2\" \"rosso\"|1|m;A-3|due<CR><LF>righe||mq;"
                                "A-4|Tubo 12\" nero|2|m"));
    }

    void importRefusesAMalformedFileNamingItsLine_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("line");
        QTest::newRow("quote never closed") << QByteArray("capitolato;prezzo\nA-1;1\nA-2;\"2\nA-3;3\n")
                                            << QStringLiteral("riga 3:");
        QTest::newRow("text after the closing quote") << QByteArray("capitolato;prezzo\nA-1;\"1\"0\n")
                                                      << QStringLiteral("riga 2:");
        QTest::newRow("malformed header") << QByteArray("\"capitolato\"x;prezzo\nA-1;1\n") << QStringLiteral("riga 1:");
    }
    void importRefusesAMalformedFileNamingItsLine()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, line);
        ListinoFixture f;
        f.addListino({{"capitolato", "OLD"}, {"prezzo", "1"}});
        // Starts at -1 so that the later check for 0 proves that a refused import sets the count
        // itself.
        int rows = -1;
        QString error;
        QVERIFY(!importListino(f.db(), csv, &rows, &error));
        QVERIFY2(error.startsWith(line), qPrintable(error));
        QCOMPARE(rows, 0);
        QCOMPARE(f.dump("select capitolato from listino"), QStringLiteral("OLD"));
    }

    void originalModeReadsTheOriginalCopies()
    {
        ListinoFixture f;
        f.addRoute("R1", "0 0, 10 0", 1000);
        f.addInfra("R1_I", "R1", 0, 0, 1, 3);
        // The original has half the length and another category. The criterion "3;4" accepts both,
        // so the two reports differ only in quantity: 10 m now and 5 m in the original.
        QVERIFY(f.exec({"insert into tratte_ln_orig(code,lunghezza_cm) values('R1',500)",
                        "insert into tratte_inf_orig(code,code_tratta,fk_categoria_inf) values('R1_I','R1',4)"}));
        f.addListino({{"capitolato", "M"}, {"unita", "m"}, {"prezzo", "1"}, {"idcategoria", "3;4"}});
        QCOMPARE(summary(f.model->calcPrezzoTratta("R1", false)), QStringLiteral("M:10:10.00,Totale:0:10.00"));
        QCOMPARE(summary(f.model->calcPrezzoTratta("R1", true)), QStringLiteral("M:5:5.00,Totale:0:5.00"));
    }
};

KV_TEST_GUILESS_MAIN(TestPriceList)
#include "tst_pricelist.moc"
