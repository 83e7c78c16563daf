// Route records of format-0 projects: route infrastructure and sub-routes, route lengths,
// the route form with its ends and contents, ducts and cables with their priorities.
#include <QtTest>
#include "kvtestmain.h"
#include "recordsmodel.h"

#include <QSignalSpy>

#include <cmath>
#include <ctime>
#include <limits>

#include <geos/io/WKBReader.h>

#include "routefixture.h"

namespace {

// Takes one column of a list of record maps as text, so that a whole list can be compared in one
// QCOMPARE. Numbers are turned into text too, a priority 1 reading "1", and a row without the key
// gives an empty string rather than being skipped.
QStringList codesOf(const QVariantList& rows, const char* key = "code")
{
    QStringList codes;
    for (const QVariant& row : rows)
        codes << row.toMap().value(QLatin1String(key)).toString();
    return codes;
}

// A route's length as measured before the call for many routes: GEOS reads the line, every
// coordinate is transformed on its own, GEOS measures it.
int pointByPointCm(EdiModel& model, const QByteArray& wkb)
{
    // GEOS reports bytes it cannot read by throwing, and the handler turns that into 0, the length
    // expected from the model for such a route.
    try {
        const auto line = geos::io::WKBReader(*model.geometryFactory())
                              .read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
        vyk::Proj& proj = model.projections();
        // The line is measured in 32632 after a transformation from 3857. The projector remembers
        // a failure in its ok flag, which is why the length is used only after checking it.
        vyk::GeosProjector projector(proj, proj.getProjection(3857), proj.getProjection(32632));
        line->apply_rw(projector);
        // Metres become centimetres rounded half up: 10.1251 m gives 1012.51, plus 0.5 is 1013.01,
        // and the floor is 1013.
        return projector.ok ? int(std::floor(line->getLength() * 100.0 + 0.5)) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Rows "key=length" or "key=length/source" of the route infrastructure, in pkid order.
bool addSubRows(RouteFixture& f, const QStringList& rows)
{
    // Numbers the rows as X1, X2 and so on in the order given, so a test can name a row by its
    // place in the list. The first failing insert ends the call with false and leaves the earlier
    // rows in the table.
    int n = 0;
    for (const QString& row : rows) {
        const QStringList keyValue = row.split(QLatin1Char('='));
        // For "R_SUB_1=10/3" the key is R_SUB_1, the length 10 and the source 3. Without a slash
        // the source falls back to 0, a live row.
        const QStringList lengthSource = keyValue.value(1).split(QLatin1Char('/'));
        if (!f.exec(QStringLiteral("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm) values('X%1','%2',%3,%4)")
                        .arg(++n)
                        .arg(keyValue.value(0), lengthSource.value(1, QStringLiteral("0")), lengthSource.value(0))))
            return false;
    }
    return true;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot named
// before the suffix. Every test builds its own RouteFixture, so no test depends on another having
// run. The checks read the source column the same way throughout: 0 is a row as stored, 2 one
// changed here and 3 one deleted but kept. The repeated lockHeldByCurrentThread checks hold that a
// call gives the database lock back before returning.
class TestRouteRecords : public QObject
{
    Q_OBJECT

private slots:
    // --- route infrastructure

    void infrastructureReadCreatesInNormalModeOnly()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.exec("insert into tratte_ln(code,source,created) values('R1',0,0),('R2',0,0)")); // the live routes
        // In original mode a missing sub-route is only reported as missing: is_sub stays false
        // although the code has the form of a sub-route, and the table is still empty afterwards.
        QVariantMap orig = m.getFormTratteInf(QStringLiteral("R1_SUB_2"), true);
        QCOMPARE(orig.value("rec_found"), QVariant(false));
        QCOMPARE(orig.value("is_sub"), QVariant(false));
        QCOMPARE(orig.value("is_addu"), QVariant(false));
        QCOMPARE(f.count("select count(*) from tratte_inf"), 0);

        // The second argument is the length in centimetres and the third the number of sub-routes
        // held by the route's own row.
        QVERIFY(f.addInf("R1", 100, 2) && f.addInf("R2", 100, 3));
        // The same read in normal mode inserts the missing row and returns it as found. The flags
        // then tell a sub-route from an added piece by the ending of the code.
        const QVariantMap sub = m.getFormTratteInf(QStringLiteral("R1_SUB_2"), false);
        QCOMPARE(sub.value("rec_found"), QVariant(true));
        QCOMPARE(sub.value("is_sub"), QVariant(true));
        QCOMPARE(sub.value("is_addu"), QVariant(false));
        QCOMPARE(sub.value("code_tratta").toString(), QStringLiteral("R1_SUB_2"));
        QCOMPARE(sub.value("fk_stato"), QVariant(1)); // stored 0 reads 1
        const QVariantMap addu = m.getFormTratteInf(QStringLiteral("R1_ADDU"), false);
        QCOMPARE(addu.value("is_sub"), QVariant(false));
        QCOMPARE(addu.value("is_addu"), QVariant(true));
        QVERIFY(!m.lockHeldByCurrentThread());

        // The sub-route list: nothing for 0, three in order for 3.
        const int rows = f.count("select count(*) from tratte_inf");
        QVERIFY(m.getFormTratteInfSub(QStringLiteral("R2"), 0, false).isEmpty());
        QCOMPARE(f.count("select count(*) from tratte_inf"), rows);
        // None of R2's three sub-routes had a row before this call, so their codes show both that
        // the rows were made and that they come in number order.
        QCOMPARE(codesOf(m.getFormTratteInfSub(QStringLiteral("R2"), 3, false), "code_tratta"),
                 QStringList({"R2_SUB_1", "R2_SUB_2", "R2_SUB_3"}));
    }

    void infrastructureValues()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addInf("R1", 1000));
        // The live row and its server copy get different states, and only the live one a date. A
        // read that took the wrong table would therefore show in fk_stato and in the date.
        QVERIFY(f.exec("update tratte_inf set fk_stato=3,data_messa_esercizio='2021-03-05 12:00:00' where code='IR1'"));
        QVERIFY(f.exec("insert into tratte_inf_orig(code,code_tratta,source,fk_stato) values('IR1','R1',0,0)"));
        QVERIFY(f.exec("insert into tratte_inf_orig(code,code_tratta,source) values('IR1A','R1_ADDU',0)"));
        const QVariantMap local = f.model->getFormTratteInf(QStringLiteral("R1"), false);
        QCOMPARE(local.value("fk_stato"), QVariant(3));
        QCOMPARE(local.value("data_messa_esercizio").toString(), QStringLiteral("05/03/2021"));
        // R1_ADDU exists only in the server copy, so the live record counts no added piece while
        // the original one counts 1.
        QCOMPARE(local.value("num_addu"), QVariant(0));
        // Comparing two QVariants converts between number types, so the type has to be checked on
        // its own to hold the form to a plain int.
        QCOMPARE(local.value("pkid").type(), QVariant::Int);
        // The added-piece count comes from the server copy in original mode.
        const QVariantMap orig = f.model->getFormTratteInf(QStringLiteral("R1"), true);
        QCOMPARE(orig.value("num_addu"), QVariant(1));
        QCOMPARE(orig.value("fk_stato"), QVariant(1));
        // A date that is null in the table reaches the form as an empty string.
        QCOMPARE(orig.value("data_messa_esercizio").toString(), QString());
    }

    void readOnlyProjectCreatesNothing()
    {
        // The first argument is the project format and the second opens the project read-only.
        RouteFixture f(0, 1);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addInf("R1", 1000, 2));
        // R1 is cut into 2, so in a writable project this read would create R1_SUB_1. Here it must
        // report the row as missing, and the lengths of both sub-routes must add up to 0.
        QCOMPARE(m.getFormTratteInf(QStringLiteral("R1_SUB_1"), false).value("rec_found"), QVariant(false));
        QCOMPARE(m.getLenTratti(QStringLiteral("R1"), 2, false).value("lun"), QVariant(0));
        QCOMPARE(f.count("select count(*) from tratte_inf"), 1);
        QVariantMap rec = m.getFormTratteInf(QStringLiteral("R1"), false);
        rec["notes"] = QStringLiteral("x");
        // The save is refused as a whole: it returns false and the notes column is still null,
        // shown as "~".
        QVERIFY(!m.setFormTratteInf(rec));
        QCOMPARE(f.one("select ifnull(notes,'~') from tratte_inf"), QStringLiteral("~"));
    }

    // --- route lengths and sub-routes

    void savingFewerSubRoutesPrunes()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        // The route's length is its own row plus its sub-routes, 1000 + 250 + 300 + 50 = 1600. The
        // added piece of 500 is not part of the sum.
        QVERIFY(f.addInf("R", 1000, 3) && f.addInf("R_SUB_1", 250) && f.addInf("R_SUB_2", 300)
                && f.addInf("R_SUB_3", 50) && f.addInf("R_ADDU", 500));
        // The ducts hang on the codes of the infrastructure rows, one on a sub-route that stays
        // and one on a sub-route that goes, so that the effect on links can be told apart.
        QVERIFY(f.addDuct("IR_SUB_2", "T2") && f.addDuct("IR_SUB_1", "T1"));
        QVERIFY(m.updFormTratteLn(QStringLiteral("R")));
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln where code='R'"), QStringLiteral("1600"));

        // Both listeners have to be in place before the save, since they see only what is
        // announced after they are connected. The save must emit the signal once and mark the
        // route layer as one to redraw.
        QSignalSpy reload(&m, &EdiModel::mapNeedRelead);
        const auto layers = m.reloadNotice().subscribe();
        QVariantMap rec = m.getFormTratteInf(QStringLiteral("R"), false);
        rec["num_tratti"] = 1;
        QVERIFY(m.setFormTratteInf(rec));
        QCOMPARE(reload.count(), 1);
        QVERIFY(*layers & ReloadNotice::Routes);
        // Only the rows that change get a new source: R is 2 for its new count, sub-routes 2 and 3
        // are marked 3, and R_SUB_1 and the added piece stay 0. The inner ordered select fixes the
        // order in which group_concat sees the rows.
        QCOMPARE(f.one("select group_concat(code_tratta||':'||source) from (select * from tratte_inf order by code)"),
                 QStringLiteral("R:2,R_ADDU:0,R_SUB_1:0,R_SUB_2:3,R_SUB_3:3"));
        // The duct link on the removed sub-route is marked deleted together with it, while the
        // link on R_SUB_1 is left alone.
        QCOMPARE(f.one("select group_concat(code_tubo||':'||source) from (select * from tubi_in_tratte order by code)"),
                 QStringLiteral("T1:0,T2:3"));
        // Saving the record also recomputes the route: 1000 + 250 = 1250, with the route row
        // marked as changed.
        QCOMPARE(f.one("select lunghezza_cm||':'||source from tratte_ln where code='R'"), QStringLiteral("1250:2"));
    }

    // A sub-route read above the stored count is one being added: its row stays until the
    // route is recomputed, and goes then only when the count does not reach it.
    void addedSubRouteLastsUntilTheCountIsSaved()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // Leaves out rows marked deleted, so a row that was marked and a row that was really
        // removed look the same here. The count further down tells them apart.
        const QString live = QStringLiteral("select group_concat(code_tratta) from (select code_tratta from tratte_inf "
                                            "where source<>3 order by code_tratta)");
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        // The stored count is 1, which makes R_SUB_7 a leftover above it, while the call below
        // asks for three sub-routes and so adds numbers 2 and 3.
        QVERIFY(f.addInf("R", 1000, 1) && f.addInf("R_SUB_1", 250) && f.addInf("R_SUB_7", 5));
        QVariantList subs = m.getFormTratteInfSub(QStringLiteral("R"), 3, false);
        QCOMPARE(subs.at(1).toMap().value("rec_found"), QVariant(true));
        QCOMPARE(subs.at(2).toMap().value("rec_found"), QVariant(true));
        // The new rows are spared, a stale one is not.
        QCOMPARE(f.one(live), QStringLiteral("R,R_SUB_1,R_SUB_2,R_SUB_3"));
        // Left without saving the count: the next recomputation removes the row made here.
        QVERIFY(m.updFormTratteLn(QStringLiteral("R")));
        QCOMPARE(f.one(live), QStringLiteral("R,R_SUB_1"));
        // This counts rows of every source: a row made here that never became part of the route is
        // removed outright, not marked 3 as a stored one would be.
        QCOMPARE(f.count("select count(*) from tratte_inf where code_tratta='R_SUB_2'"), 0);

        subs = m.getFormTratteInfSub(QStringLiteral("R"), 2, false);
        // The length is written straight to the table so that the row made by the read above adds
        // something to the sum.
        QVERIFY(f.exec("update tratte_inf set lun_tratto_cm=40 where code_tratta='R_SUB_2'"));
        QVariantMap rec = m.getFormTratteInf(QStringLiteral("R"), false);
        // Raising the count before the route is recomputed is what keeps R_SUB_2: with the count
        // at 2 the row is part of the route, and the length becomes 1000 + 250 + 40 = 1290.
        rec["num_tratti"] = 2;
        QVERIFY(m.setFormTratteInf(rec));
        QCOMPARE(f.one(live), QStringLiteral("R,R_SUB_1,R_SUB_2"));
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln"), QStringLiteral("1290"));
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void recomputeFromASubRouteOrTheAddedPiece()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        // R_SUB_5 lies above the count of 2 and must go. Its 9 and the 500 of the added piece must
        // not enter the length.
        QVERIFY(f.addInf("R", 1000, 2) && f.addInf("R_SUB_1", 250) && f.addInf("R_SUB_2", 300)
                && f.addInf("R_SUB_5", 9) && f.addInf("R_ADDU", 500));
        // From the added piece: prunes only; the length stays.
        QVERIFY(m.updFormTratteLn(QStringLiteral("R_ADDU")));
        // The length has never been computed, so a null here, shown as "~", proves that the call
        // for the added piece did not touch it.
        QCOMPARE(f.one("select ifnull(lunghezza_cm,'~') from tratte_ln"), QStringLiteral("~"));
        QCOMPARE(f.count("select count(*) from tratte_inf where code_tratta='R_SUB_5' and source=3"), 1);
        // From a sub-route: the whole route.
        QVERIFY(m.updFormTratteLn(QStringLiteral("R_SUB_2")));
        // The code of a sub-route leads back to its route: 1000 + 250 + 300 = 1550.
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln"), QStringLiteral("1550"));
        // The same sum again writes nothing at all.
        const int before = f.totalChanges();
        QVERIFY(m.updFormTratteLn(QStringLiteral("R")));
        QCOMPARE(f.totalChanges(), before);
    }

    void staleListingReadsTheRouteOnly()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // "_" in a code must not act as a wildcard, nor may a longer route's rows be taken.
        QVERIFY(f.addInf("A_1", 100) && f.addInf("A_1_SUB_1", 10) && f.addInf("AX1_SUB_1", 10)
                && f.addInf("A_10_SUB_1", 10) && f.addInf("A_1_SUBX", 10));
        QStringList codes;
        // The result is kept in a variable and checked only after the unlock, because a failing
        // QVERIFY returns from the test at once and would leave the lock held.
        m.lockDb();
        const bool ok = m.records().getTratteInfCodes(QStringLiteral("A_1"), codes);
        m.unlockDb();
        QVERIFY(ok);
        QCOMPARE(codes, QStringList({"IA_1", "IA_1_SUB_1"}));
        // A_1 was added without a count, so none of its sub-routes is wanted and the recomputation
        // retires A_1_SUB_1. The rows that only look similar keep their source.
        QVERIFY(m.updFormTratteLn(QStringLiteral("A_1")));
        QCOMPARE(f.count("select count(*) from tratte_inf where source=3"), 1); // A_1_SUB_1 only
    }

    void routeWithoutMainRowAndFormatOne()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        // A stored length that no longer has anything behind it must be replaced by 0, not kept.
        QVERIFY(f.exec("update tratte_ln set lunghezza_cm=700"));
        QVERIFY(f.addInf("R_SUB_1", 250));
        QVERIFY(f.model->updFormTratteLn(QStringLiteral("R")));
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln"), QStringLiteral("0"));
        // Without a row for the route itself there is no count that could keep a sub-route, so
        // R_SUB_1 is retired as well.
        QCOMPARE(f.count("select count(*) from tratte_inf where source<>3"), 0);

        // As-built sub-routes above the count are summed up to it and never deleted.
        RouteFixture g(1);
        QVERIFY(g.ok);
        QVERIFY(g.addRoute("S", {{0, 0}, {10, 0}}));
        QVERIFY(g.addInf("S", 100, 1) && g.addInf("S_SUB_1", 20) && g.addInf("S_SUB_2", 30));
        QVERIFY(g.model->updFormTratteLn(QStringLiteral("S")));
        QCOMPARE(g.one("select lunghezza_cm from tratte_ln"), QStringLiteral("120"));
        QCOMPARE(g.count("select count(*) from tratte_inf_ab where source=3"), 0);
    }

    void gisLengths_data()
    {
        QTest::addColumn<double>("metres");
        QTest::addColumn<int>("cm");
        // The first two rows sit on either side of a half centimetre: 1012.51 rounds to 1013 and
        // 1012.49 to 1012. The tiny line of 0.4 cm becomes 0.
        QTest::newRow("half up") << 10.1251 << 1013;
        QTest::newRow("below half") << 10.1249 << 1012;
        QTest::newRow("tiny") << 0.004 << 0;
        QTest::newRow("123.456") << 123.456 << 12346;
    }
    void gisLengths()
    {
        QFETCH(double, metres);
        QFETCH(int, cm);
        RouteFixture f;
        QVERIFY(f.ok);
        // The line runs straight east in 32632, so its length in metres is known beforehand.
        // Measured in 3857 instead, it would come out about 1.4 times as long at this latitude.
        QVERIFY(f.addRoute("R", f.from32632({{500000, 5000000}, {500000 + metres, 5000000}})));
        QCOMPARE(f.model->records().getTratteLnGisLun(QStringLiteral("R"), true), cm);
        // The form has to show the same figure as the direct call, for the two use the same route.
        QCOMPARE(f.model->getFormTratteLn(QStringLiteral("R"), false).value("lunghezza_gis"), QVariant(cm));
    }

    void unreadableGeometries()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        // Three bytes are too few for any geometry, so reading fails. The point below reads well
        // but is no line, and so has neither a length nor ends.
        QVERIFY(f.addRouteWkb("BAD", QByteArray("\x01\x05\x00", 3)));
        QVERIFY(f.addRouteWkb("PT", vyk::pointToWkb(vyk::GPoint(1, 2), f.model->geometryFactory())));
        // Qt Test fails a test whose announced message never arrives, so this line also requires
        // the call to log the unreadable route by its code.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("getTratteLnGisLun.*BAD.*not readable"));
        QCOMPARE(f.model->records().getTratteLnGisLun(QStringLiteral("BAD"), true), 0);
        for (const char* code : {"BAD", "PT"}) {
            const QVariantMap rec = f.model->getFormTratteLn(QLatin1String(code), false);
            // A route whose geometry is unusable still opens: the record is found, the length is
            // 0, and no end gets a node or a position.
            QCOMPARE(rec.value("rec_found"), QVariant(true));
            QCOMPARE(rec.value("lunghezza_gis"), QVariant(0));
            QCOMPARE(rec.value("nodo_a"), QVariant(0));
            QVERIFY(!rec.contains("nodo_a_posx"));
        }
    }

    // The call for many routes gives what the call for one gives, in the order asked (a code
    // twice measured twice, missing and unreadable routes 0), to the length the line had when
    // it was transformed point by point; with most of the table asked, read in one pass.
    void gisLengthsOfManyRoutesInOneCall()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QStringList all;
        // One transaction around all the inserts avoids a commit for each of the 1200 routes,
        // which would make up most of the test's time.
        QVERIFY(f.exec("begin"));
        for (int i = 0; i < 1200; ++i) {
            all << QStringLiteral("R%1").arg(i);
            // The end of the line's first stretch moves with i, so the lengths vary from route to
            // route and a result placed at the wrong index can be noticed.
            QVERIFY(f.addRoute(all.last(), f.from32632({{500000, 5000000.0 + i}, {500010.37 + i, 5000000.0 + i},
                                                        {500100, 5000050.5}})));
        }
        QVERIFY(f.addRouteWkb("BAD", QByteArray("\x01\x05\x00", 3)));
        QVERIFY(f.exec("commit"));
        QHash<QString, int> before;
        {
            // The block closes the query before the model is asked, so no half-read statement is
            // left open on the connection.
            QSqlQuery q(f.db());
            QVERIFY(q.exec("select code,geom from tratte_ln"));
            while (q.next())
                before.insert(q.value(0).toString(), pointByPointCm(*f.model, q.value(1).toByteArray()));
        }
        // The reference helper returns 0 on failure. Without this check a reference that failed
        // for every route would agree with a model that returned only zeros.
        QVERIFY(before.value("R5") > 1000);

        // The short list holds a repeated code, a missing one and an unreadable one, so results
        // must be placed by position in the request, not by position in the table.
        const QStringList few{"R7", "NONE", "BAD", "R7", "R1199"};
        QVector<int> lengths;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("getTratteLnGisLun.*BAD.*not readable"));
        QVERIFY(f.model->records().getTratteLnGisLuns(few, lengths, true));
        QCOMPARE(lengths, (QVector<int>{before["R7"], 0, 0, before["R7"], before["R1199"]}));

        // This asks 1205 codes of a table with 1201 routes, nearly all of them, which leads to the
        // single pass over the table. The message has to be announced again because each
        // announcement covers one occurrence.
        const QStringList many = all + few;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("getTratteLnGisLun.*BAD.*not readable"));
        QVERIFY(f.model->records().getTratteLnGisLuns(many, lengths, true));
        QCOMPARE(lengths.size(), many.size());
        // QHash::value gives 0 for a code it does not hold, which is the expected length of NONE,
        // and BAD was stored as 0 by the reference helper.
        for (int i = 0; i < many.size(); ++i)
            QCOMPARE(lengths[i], before.value(many[i]));
        QCOMPARE(f.model->records().getTratteLnGisLun(QStringLiteral("R600"), true), before["R600"]);
    }

    // A route's length sums the rows of its sub-routes 1 to its count that exist, read in one
    // step whatever the count; the recount of every route and the recomputation of one agree,
    // and both retire the same live rows that name no sub-route of the count.
    void subRouteRowsSummed_data()
    {
        // The route's own row always has length 100, so the expected length is 100 plus the
        // sub-routes that count. The retired column names rows by their place in the list, X1
        // being the first.
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("retired");
        QTest::newRow("up to the count") << "R" << 2 << QStringList{"R_SUB_1=10", "R_SUB_2=20"} << 130 << "";
        // 100 + 10 + 30 = 140: the gap at number 2 neither ends the sum nor creates a row.
        QTest::newRow("a missing one counts 0") << "R" << 3 << QStringList{"R_SUB_1=10", "R_SUB_3=30"} << 140 << "";
        // The work must depend on the rows that exist and not on the count, as a loop to two
        // thousand million would hardly end. R_SUB_5 lies within the count, so the sum is 130.
        QTest::newRow("a huge count") << "R" << 2000000000 << QStringList{"R_SUB_1=10", "R_SUB_5=20"} << 130 << "";
        // Of two rows with the same key only the one with the lower pkid counts, 10 and not 99,
        // yet the second is not retired.
        QTest::newRow("the first row of a key") << "R" << 1 << QStringList{"R_SUB_1=10", "R_SUB_1=99"} << 110 << "";
        // The row enters already marked 3 and its 10 is still added. It appears under retired
        // because that column lists every X row with source 3, not only those marked by the call.
        QTest::newRow("a deleted row counts") << "R" << 1 << QStringList{"R_SUB_1=10/3"} << 110 << "X1";
        QTest::newRow("beyond the count") << "R" << 1 << QStringList{"R_SUB_1=10", "R_SUB_2=20"} << 110 << "X2";
        // "01" is not how sub-route 1 is written, so the row names no sub-route: its 10 is left
        // out and it is retired.
        QTest::newRow("a leading zero") << "R" << 1 << QStringList{"R_SUB_01=10"} << 100 << "X1";
        QTest::newRow("no number") << "R" << 1 << QStringList{"R_SUB_x=10", "R_SUB_1=5"} << 105 << "X1";
        // The route's own code ends like the start of a sub-route ending. Cutting the key at the
        // first "_SUB" would give the wrong route; the right one is R_SUB, with 100 + 7 = 107.
        QTest::newRow("code ending in _SUB") << "R_SUB" << 1 << QStringList{"R_SUB_SUB_1=7"} << 107 << "";
        // Rows of routes with a similar code are neither added nor retired when R is recomputed.
        QTest::newRow("other routes' rows") << "R" << 1 << QStringList{"R2_SUB_1=50", "RR_SUB_1=60"} << 100 << "";
    }
    void subRouteRowsSummed()
    {
        QFETCH(QString, route);
        QFETCH(int, count);
        QFETCH(QStringList, rows);
        QFETCH(int, length);
        QFETCH(QString, retired);
        // The recount of all routes and the recomputation of one each run on a fresh project,
        // since the first run would already have retired the rows the second must find.
        for (const bool all : {true, false}) {
            RouteFixture f;
            QVERIFY(f.ok);
            QVERIFY(f.addRoute(route, {{0, 0}, {10, 0}}));
            QVERIFY(f.addInf(route, 100, count) && addSubRows(f, rows));
            if (all) {
                // The recount is called on the records directly, so the test takes the lock for
                // it. The model's own call in the other branch needs no lock from the caller.
                DbLocker locker(f.model.get());
                QVERIFY(f.model->records().recalcAllRouteLengths());
            } else {
                QVERIFY(f.model->updFormTratteLn(route));
            }
            QCOMPARE(f.count("select lunghezza_cm from tratte_ln"), length);
            // The filter on X leaves out the route's own row, whose code starts with I, and an
            // empty result is turned from null into an empty string.
            QCOMPARE(f.one("select ifnull(group_concat(code),'') from tratte_inf where source=3 and code like 'X%'"), retired);
        }
    }

    // The route page's summary and sub-route forms take the count the route's row holds: the
    // summary reads only the sub-routes that exist, and the forms, which make the rows they
    // show, refuse a count no route is cut into.
    void subRouteSummaryReadsTheRowsThatExist_data()
    {
        // The rows in the table are sub-routes 1, 5 and 7 with lengths 10, 30 and 40. Count 2
        // reaches only the first, while count 8 reaches all three, 80 in length and 8 in
        // restoration.
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("restoration");
        QTest::addColumn<int>("forms");
        QTest::newRow("within the rows") << 2 << qint64(10) << qint64(1) << 2;
        QTest::newRow("past the rows") << 8 << qint64(80) << qint64(8) << 8;
        QTest::newRow("none") << 0 << qint64(0) << qint64(0) << 0;
        QTest::newRow("negative") << -1 << qint64(0) << qint64(0) << 0;
        // The summary still works at 1001, because it reads only rows that exist. The forms would
        // have to make a row for each missing number, so they return nothing instead.
        QTest::newRow("one too many to show") << 1001 << qint64(80) << qint64(8) << 0;
        // With the largest int as the count, a loop that steps past it would overflow, so the
        // upper end itself must be handled.
        QTest::newRow("largest int") << std::numeric_limits<int>::max() << qint64(80) << qint64(8) << 0;
    }
    void subRouteSummaryReadsTheRowsThatExist()
    {
        QFETCH(int, count);
        QFETCH(qint64, length);
        QFETCH(qint64, restoration);
        QFETCH(int, forms);
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}) && f.addInf("R", 100, count));
        QVERIFY(f.exec("insert into tratte_inf(code,code_tratta,source,lun_tratto_cm,ripristino_cm) values"
                       "('X1','R_SUB_1',0,10,1),('X2','R_SUB_5',0,30,3),('X3','R_SUB_7',0,40,4)"));
        const QVariantMap lens = m.getLenTratti(QStringLiteral("R"), count, false);
        QCOMPARE(lens.value("lun").toLongLong(), length);
        QCOMPARE(lens.value("rip").toLongLong(), restoration);
        // Counted after the summary and before the forms, so a growth can only come from the
        // forms. Rows are added for counts 2 and 8, where numbers are missing, and none where the
        // list is refused or empty.
        const int rows = f.count("select count(*) from tratte_inf");
        QCOMPARE(m.getFormTratteInfSub(QStringLiteral("R"), count, false).size(), forms);
        QCOMPARE(f.count("select count(*) from tratte_inf") > rows, forms > 0);
    }

    void lengthFromAGeometry()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        QVERIFY(f.addInf("R", 100, 1) && f.addInf("R_SUB_1", 20));
        const int pkid = f.count("select pkid from tratte_ln");
        // The call takes the pkid of the route on the map, not that of its infrastructure row. It
        // replaces the 100 stored in that row, marks it 2 and carries the change into the route's
        // length, 4321 + 20 = 4341.
        QVERIFY(f.model->records().updateTratteInfLen(pkid, 4321, true));
        QCOMPARE(f.one("select lun_tratto_cm||':'||source from tratte_inf where code_tratta='R'"),
                 QStringLiteral("4321:2"));
        QCOMPARE(f.one("select lunghezza_cm from tratte_ln"), QStringLiteral("4341"));
        QVERIFY(!f.model->lockHeldByCurrentThread());
    }

    // --- route form

    void routeFormWithoutInfrastructure()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        const QVariantMap rec = f.model->getFormTratteLn(QStringLiteral("R"), false);
        QCOMPARE(rec.value("has_inf"), QVariant(false));
        QCOMPARE(rec.value("code_tratta_inf").toString(), QString());
        QCOMPARE(rec.value("fk_proprietario").toString(), QString());
        // Without an infrastructure row the numeric fields are still present as 0, and only
        // num_cavi is text and reads "N.D.".
        for (const char* key : {"num_tratti", "lun_tratto_cm", "ripristino_cm", "rl_num_tubi", "rl_num_cavi", "num_tubi"})
            QCOMPARE(rec.value(key), QVariant(0));
        QCOMPARE(rec.value("num_cavi").toString(), QStringLiteral("N.D."));
        const QVariantMap none = f.model->getFormTratteLn(QStringLiteral("NOPE"), false);
        // The whole map is compared, so an unknown code may give these two keys and no others.
        QCOMPARE(none, QVariantMap({{"rec_found", false}, {"has_inf", false}}));
    }

    void routeFormEndsAndContents()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{1000, 1000}, {1050, 1000}, {1100, 1000}}));
        // The two nodes lie on either side of the distance within which a node counts as the
        // route's end: 0.8 is joined, 1.2 is not.
        const int near = f.addNode("NA", {1000.8, 1000});   // 0.8 from the start
        QVERIFY(f.addNode("NB", {1101.2, 1000}) > 0);     // 1.2 from the end
        QVERIFY(near > 0);
        QVERIFY(f.addInf("R", 1000, 2) && f.addInf("R_SUB_1", 1000) && f.addInf("R_SUB_2", 500));
        // T3 hangs on a deleted link, so the form counts 2 ducts, and cable C4, which lies in T3,
        // must not appear among the fibres.
        QVERIFY(f.addDuct("IR", "T1") && f.addDuct("IR", "T2") && f.addDuct("IR", "T3", QString(), 3));
        // C3 is itself deleted, though it lies in a live duct. What remains is C1 with 24 fibres
        // and C2 with 144, hence "24; 144".
        QVERIFY(f.addCable("C1", 24, "T1") && f.addCable("C2", 144, "T2") && f.addCable("C3", 12, "T2", 3)
                && f.addCable("C4", 48, "T3"));
        // The live attachments are one of each type 0, 1 and 2, which the form splits into 2
        // photos and 1 audio. P2 is deleted and enters neither number.
        for (const auto& [code, type, source] : {std::tuple{"P1", 0, 0}, {"P2", 0, 3}, {"P3", 1, 0}, {"P4", 2, 0}})
            QVERIFY(f.addPhoto("segment_photos", code, "R", source, 0) && f.exec(QStringLiteral(
                "update segment_photos set attach_type=%1 where code='%2'").arg(type).arg(code)));

        const QVariantMap rec = m.getFormTratteLn(QStringLiteral("R"), false);
        QCOMPARE(rec.value("nodo_a"), QVariant(near));
        // An end joined to a node gives only the node's pkid. An end without one gives 0 and the
        // position of the line's last point instead.
        QVERIFY(!rec.contains("nodo_a_posx"));
        QCOMPARE(rec.value("nodo_b"), QVariant(0));
        QCOMPARE(rec.value("nodo_b_posx").toDouble(), 1100.0);
        QCOMPARE(rec.value("nodo_b_posy").toDouble(), 1000.0);
        QCOMPARE(rec.value("num_cavi").toString(), QStringLiteral("24; 144"));
        QCOMPARE(rec.value("num_tubi"), QVariant(2));
        QCOMPARE(rec.value("num_foto"), QVariant(2));
        QCOMPARE(rec.value("num_audio"), QVariant(1));
        QCOMPARE(rec.value("has_inf"), QVariant(true));
        QVERIFY(!rec.contains("geom"));
        QVERIFY(!m.lockHeldByCurrentThread());

        const QVariantMap lens = m.getLenTratti(QStringLiteral("R"), 2, false);
        // Only the sub-routes are summed here, 1000 + 500, without the 1000 of the route's own
        // row.
        QCOMPARE(lens.value("lun"), QVariant(1500));
        QCOMPARE(m.getLenTratti(QStringLiteral("R"), 0, false),
                 QVariantMap({{"lun", 0}, {"rip", 0}}));

        // Original mode: no ends, but the GIS length.
        QVERIFY(f.exec("insert into tratte_ln_orig select * from tratte_ln"));
        const QVariantMap orig = m.getFormTratteLn(QStringLiteral("R"), true);
        QCOMPARE(orig.value("nodo_a"), QVariant(0));
        QVERIFY(!orig.contains("nodo_b_posx"));
        QVERIFY(orig.value("lunghezza_gis").toInt() > 0);
        QCOMPARE(orig.value("lunghezza_gis"), rec.value("lunghezza_gis"));
    }

    // Looking at a route writes nothing: sub-routes without a row count 0 in the lengths and
    // are made only when the sub-routes themselves are read. The route's groups come along.
    void routeFormGroupsAndNoWrites()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        QVERIFY(f.addInf("R", 1000, 3) && f.addInf("R_SUB_2", 400));
        QVERIFY(m.updFormTratteLn(QStringLiteral("R")));
        // The route is recomputed first, so nothing is left to correct, and then reset to look
        // untouched. Any write made by the reads below would bring source away from 0 again.
        QVERIFY(f.exec("update tratte_ln set source=0, id_master=5"));
        const QString before = f.one("select group_concat(code_tratta||source) from tratte_inf");
        const QVariantMap bare = m.getFormTratteLn(QStringLiteral("R"), false);
        QCOMPARE(bare.value("gruppi_num"), QVariant(0));
        QCOMPARE(bare.value("gruppi_descr").toString(), QString());
        // Only R_SUB_2 has a row, so three sub-routes add up to 400. The comparison after it shows
        // that numbers 1 and 3 were not created.
        QCOMPARE(m.getLenTratti(QStringLiteral("R"), 3, false).value("lun"), QVariant(400));
        QCOMPARE(f.one("select group_concat(code_tratta||source) from tratte_inf"), before);
        QCOMPARE(f.one("select source from tratte_ln"), QStringLiteral("0"));
        QVERIFY(!m.lockHeldByCurrentThread());

        // Two groups, one of them the session group, which is never listed.
        for (const char* title : {"ZETA", "ALFA"}) {
            const QString code = m.createGruppo(QLatin1String(title));
            QVERIFY(!code.isEmpty());
            QVERIFY(m.addNttGruppo(m.getNttIdTbl(QStringLiteral("ntt_gr_master"), code), QStringLiteral("R"),
                                   QStringLiteral("ntt_gr_tratte")));
        }
        // The route is now in three groups, but TMP is left out, so the form counts 2.
        QVERIFY(m.addNttGruppo(m.getNttIdTbl(QStringLiteral("ntt_gr_master"), QStringLiteral("TMP")),
                               QStringLiteral("R"), QStringLiteral("ntt_gr_tratte")));
        const QVariantMap rec = m.getFormTratteLn(QStringLiteral("R"), false);
        QCOMPARE(rec.value("gruppi_num"), QVariant(2));
        QCOMPARE(rec.value("gruppi_descr").toString(), QStringLiteral("ALFA e ZETA"));
        QCOMPARE(rec.value("gruppi_first").toString(), f.one("select code from ntt_gr_master where titolo='ALFA'"));
        // The route was never copied to the server table, so in original mode it does not exist,
        // whatever the live table holds.
        QCOMPARE(m.getFormTratteLn(QStringLiteral("R"), true).value("rec_found"), QVariant(false));
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void routeNotes()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        QVERIFY(f.exec("update tratte_ln set notes='old', lunghezza_cm=77"));
        QVariantMap rec = f.model->getFormTratteLn(QStringLiteral("R"), false);
        // An empty note is stored as null. The expected "~277" reads as a null note, source 2 and
        // the untouched length 77.
        rec["notes"] = QString();
        QVERIFY(f.model->setFormTratteLn(rec));
        QCOMPARE(f.one("select ifnull(notes,'~')||source||lunghezza_cm from tratte_ln"), QStringLiteral("~277"));
        // Without the pkid the save has no row to go to and must return false.
        rec.remove("pkid");
        QVERIFY(!f.model->setFormTratteLn(rec));
    }

    // --- ducts

    void ductListFiltersAndCounters()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // The third argument is the duct this one lies in and the fourth the source of the link. B
        // lies in A, Z carries "0" for no outer duct, D has a deleted link, and E belongs to other
        // infrastructure.
        QVERIFY(f.addDuct("I1", "A") && f.addDuct("I1", "B", "A") && f.addDuct("I1", "Z", "0")
                && f.addDuct("I1", "D", QString(), 3) && f.addDuct("I2", "E"));
        QVERIFY(f.addCable("C12", 12, "A") && f.addCable("C24", 24, "A") && f.addCable("C48", 48, "A", 0, 3));
        const struct
        {
            const char* filter;
            QStringList ducts;
        } cases[] = {{"0", {"A", "B", "Z"}}, {"MAIN", {"A", "Z"}}, {"A", {"A", "B"}}, {"B", {"B"}}};
        for (const auto& c : cases) {
            QStringList got = codesOf(m.getFormTratteTubi(QStringLiteral("I1"), false, QLatin1String(c.filter)),
                                      "code_tubo");
            // Sorting keeps the test independent of the order in which the list returns the ducts.
            got.sort();
            QCOMPARE(got, c.ducts);
        }
        const QVariantList all = m.getFormTratteTubi(QStringLiteral("I1"), false, QStringLiteral("0"));
        for (const QVariant& v : all) {
            const QVariantMap row = v.toMap();
            const QString duct = row.value("code_tubo").toString();
            // C48's link is deleted, so duct A holds C12 and C24: 2 cables with 12 + 24 = 36
            // fibres.
            QCOMPARE(row.value("ncavi").toInt(), duct == "A" ? 2 : 0);
            QCOMPARE(row.value("nfibre").toInt(), duct == "A" ? 36 : 0);
            QCOMPARE(row.value("nsottotubi").toInt(), duct == "A" ? 1 : 0);
            QCOMPARE(row.value("code_sotto_tubo").toString(), duct == "B" ? "A" : duct == "Z" ? "0" : "");
            QCOMPARE(row.value("d_id_tubo").toString(), QStringLiteral("ND"));
        }
    }

    void ductItemAndLinks()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addDuct("I1", "A") && f.addDuct("I1", "B") && f.addDuct("I2", "G", QString(), 3));
        QVariantMap duct = m.getformTratteTubiItem(QStringLiteral("A"), false);
        QCOMPARE(duct.value("occupation").toInt(), -1);
        // An occupation of 0 is a real value and must not turn into -1, which is what a duct
        // without one shows. Reading the duct back after each save gives the next round the record
        // as it now stands.
        for (int occupation : {0, -1, 35}) {
            duct["occupation"] = occupation;
            duct["notes"] = QString();
            QVERIFY(m.setformTratteTubiItem(duct));
            duct = m.getformTratteTubiItem(QStringLiteral("A"), false);
            QCOMPARE(duct.value("occupation").toInt(), occupation);
            QCOMPARE(duct.value("source").toInt(), 2);
        }
        QCOMPARE(m.getformTratteTubiItem(QStringLiteral("NONE"), false), QVariantMap({{"rec_found", false}}));

        const int link = f.count("select pkid from tubi_in_tratte where code_tubo='B'");
        QVERIFY(m.setTubiInTratteSottotubo(link, QStringLiteral("A")));
        // Setting the outer duct to what it already is returns false, so callers can't take false
        // as a sign of a failed write alone.
        QVERIFY(!m.setTubiInTratteSottotubo(link, QStringLiteral("A"))); // already so
        // An empty code takes the duct out of the other one: the column becomes null, and the link
        // is marked as changed.
        QVERIFY(m.setTubiInTratteSottotubo(link, QString()));
        QCOMPARE(f.one(QStringLiteral("select ifnull(code_sotto_tubo,'~')||source from tubi_in_tratte where pkid=%1")
                           .arg(link)),
                 QStringLiteral("~2"));

        // The state goes to the live ducts of live links only; dead links change nothing.
        QVERIFY(m.setStatoTubi(QStringLiteral("I2"), 4));
        QCOMPARE(f.one("select fk_stato from tratte_tubi where code='G'"), QStringLiteral("0"));
        QVERIFY(m.setStatoTubi(QStringLiteral("I1"), 4));
        QCOMPARE(f.one("select group_concat(fk_stato) from tratte_tubi where code in ('A','B')"), QStringLiteral("4,4"));
    }

    void asBuiltDuctCreatedAndFilledInOneCall()
    {
        RouteFixture f(1);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addRoute("R", {{0, 0}, {10, 0}}));
        QVERIFY(f.exec("insert into IDSPEC_TUBO(pkid,descr) values(7,'10x14')"));
        // Unlike a sub-route, an as-built duct is not created by reading it: the answer carries
        // pkid 0, and saving a record with pkid 0 is what creates the row.
        QVariantMap rec = m.getformTratteTubiAbItem(QStringLiteral("X"), false);
        QCOMPARE(rec.value("rec_found"), QVariant(false));
        QCOMPARE(rec.value("pkid"), QVariant(0));
        rec = {{"pkid", 0}, {"code_tratta", "R"}, {"notes", ""}, {"fk_spec_tubo", 7}, {"num_tubi", 3},
               {"len_cm", 1250}, {"fk_man_bh", 0}, {"occupation", -1}};
        QVERIFY(m.setformTratteTubiAbItem(rec));
        QCOMPARE(f.one("select code_tratta||'|'||fk_spec_tubo||'|'||num_tubi||'|'||len_cm||'|'||ifnull(notes,'~') "
                       "from tratte_tubi_ab"),
                 QStringLiteral("R|7|3|1250|~"));
        // Saving the duct also fills the duct summary kept on the route's own row.
        QVERIFY(!f.one("select ifnull(cache_tubi,'') from tratte_ln").isEmpty());

        // A failing update leaves no half-made row.
        QVERIFY(f.failOn("tratte_tubi_ab", "update"));
        // The record still has pkid 0 and so asks for a second row. The count of 1 afterwards is
        // the row from the first save, and the lock is released on this failing path as well.
        QVERIFY(!m.setformTratteTubiAbItem(rec));
        QCOMPARE(f.count("select count(*) from tratte_tubi_ab"), 1);
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    // --- cables

    // Colliding priorities are shown renumbered; looking writes nothing, and the first move
    // stores the shown numbers where they differ before it swaps.
    void priorityCollisionsShownThenStoredByAMove()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addCable("A", 12, QString(), 0, 0, 1) && f.addCable("B", 12, QString(), 0, 0, 2)
                && f.addCable("C", 12, QString(), 0, 0, 2) && f.addCable("D", 12, QString(), 0, 0, 5));
        // Every row gets a value in id_master that a write clears, so the stored text shows
        // exactly which rows were touched.
        QVERIFY(f.exec("update collcavo set id_master=9"));
        const int before = f.totalChanges();
        // Looking twice proves that the first look did not store the renumbering, as the second
        // would otherwise start from other values.
        for (int look = 0; look < 2; ++look) {
            const QVariantList list = m.getFormCollCavo();
            QCOMPARE(codesOf(list), QStringList({"A", "B", "C", "D"}));
            QCOMPARE(codesOf(list, "priorita"), QStringList({"1", "2", "3", "4"}));
        }
        QCOMPARE(f.totalChanges(), before);
        const QString stored = "select group_concat(code||priorita||source||ifnull(id_master,'~')) from "
                               "(select * from collcavo order by code)";
        // Each entry is code, priority, source and id_master, so "C209" is cable C with priority
        // 2, source 0 and id_master 9.
        QCOMPARE(f.one(stored), QStringLiteral("A109,B209,C209,D509"));

        // C, shown third, goes up one place: C and D take their shown numbers, then C and B swap.
        QVERIFY(m.moveCavoPriority(f.count("select pkid from collcavo where code='C'"), -1));
        // Shown as 1, 2, 3, 4, C and D are stored with 3 and 4 first, and then C and B exchange 3
        // and 2. A keeps its 9 because its number was right all along, while the others have
        // theirs cleared. The source stays 0 in all four.
        QCOMPARE(f.one(stored), QStringLiteral("A109,B30~,C20~,D40~"));
        QCOMPARE(codesOf(m.getFormCollCavo()), QStringList({"A", "C", "B", "D"}));
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void priorityMovesAndSort()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addCable("A", 12, QString(), 0, 0, 1) && f.addCable("B", 24, QString(), 0, 0, 3)
                && f.addCable("X", 48, QString(), 3, 0, 2));
        // A cable without a type row: in no list, but it counts for collisions.
        QVERIFY(f.exec("insert into collcavo(code,source,id_cavo,priorita) values('N',0,999,3)"));
        // The pkid of B is taken for the move below. N shares B's priority 3 until the next
        // statement moves it to 4, so that no collision is left and the numbers can be shown as
        // stored.
        const int b = f.count("select pkid from collcavo where code='B'");
        QVERIFY(f.exec("update collcavo set priorita=4 where code='N'"));
        QCOMPARE(codesOf(m.getFormCollCavo(), "priorita"), QStringList({"1", "3"})); // gaps stay
        // B swaps with A, the row shown above it, across the gap; the deleted X keeps 2.
        QVERIFY(m.moveCavoPriority(b, -1));
        QCOMPARE(f.one("select group_concat(code||priorita) from (select * from collcavo order by code)"),
                 QStringLiteral("A3,B1,N4,X2"));
        QCOMPARE(codesOf(m.getFormCollCavo()), QStringList({"B", "A"}));

        // Fibres highest first, a tie broken by the code.
        QVERIFY(f.addCable("AA", 24, QString(), 0, 0, 7));
        QVERIFY(m.sortCaviByFibre());
        QCOMPARE(codesOf(m.getFormCollCavo()), QStringList({"AA", "B", "A"}));
        // The sort leaves cables that are not in the list with the priority they had.
        QCOMPARE(f.one("select priorita from collcavo where code='N'"), QStringLiteral("4"));
    }

    // The list hides cables without a type row: a move swaps with the row shown next to it,
    // leaves the hidden cable as it was, and refuses where the list has no neighbour.
    void moveSwapsWithTheNeighbourTheListShows()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addCable("A", 12, QString(), 0, 0, 1) && f.addCable("B", 24, QString(), 0, 0, 3));
        // H sits between A and B with priority 2 and a fixed old timestamp, so any write to it
        // would change the text compared below.
        QVERIFY(f.exec("insert into collcavo(code,source,id_cavo,priorita,id_master,dt_local) "
                       "values('H',0,999,2,5,'2000-01-01 00:00:00')"));
        const QString hidden = "select priorita||'|'||ifnull(id_master,'~')||'|'||dt_local from collcavo where code='H'";
        const int a = f.count("select pkid from collcavo where code='A'");
        // A moves down and exchanges 1 and 3 with B, the next row shown, and not with H, whose 2
        // lies directly after it.
        QVERIFY(m.moveCavoPriority(a, 1));
        QCOMPARE(codesOf(m.getFormCollCavo()), QStringList({"B", "A"}));
        QCOMPARE(f.one(hidden), QStringLiteral("2|5|2000-01-01 00:00:00"));

        const int before = f.totalChanges();
        QVERIFY(!m.moveCavoPriority(a, 1)); // the last row
        QVERIFY(!m.moveCavoPriority(f.count("select pkid from collcavo where code='B'"), -1)); // the first
        QVERIFY(!m.moveCavoPriority(f.count("select pkid from collcavo where code='H'"), -1)); // not listed
        // A is now second of two rows, so two places up would be before the first. The move is
        // refused as a whole, not shortened to one step.
        QVERIFY(!m.moveCavoPriority(a, -2)); // two places up: past the first row
        QCOMPARE(f.totalChanges(), before);
        QCOMPARE(codesOf(m.getFormCollCavo()), QStringList({"B", "A"}));
        QVERIFY(!m.lockHeldByCurrentThread());
    }

    void cableListsForADuct()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        // C3's link into T1 is deleted while the cable itself is live, so it stays in the list but
        // counts no links.
        QVERIFY(f.addCable("C1", 12, "T1") && f.addCable("C2", 24, "T2") && f.addCable("C3", 48, "T1", 0, 3));
        // This gives C1 a second link, in another duct, so that links inside and outside T1 can be
        // counted apart.
        QVERIFY(f.exec("insert into tratte_cavo(code,code_tubo,code_collcavo,source) values('K9','T2','C1',0)"));
        // Per cable of duct T1's list: "used_tubo/used_tubi".
        const auto countsInT1 = [&m](bool originalMode) {
            QMap<QString, QString> counts;
            for (const QVariant& v : m.getFormCollCavoTubo(QStringLiteral("T1"), originalMode)) {
                const QVariantMap row = v.toMap();
                counts[row.value("code").toString()] =
                    QStringLiteral("%1/%2").arg(row.value("used_tubo").toInt()).arg(row.value("used_tubi").toInt());
            }
            return counts;
        };
        // The first number counts live links in T1 and the second those in other ducts: C1 has one
        // of each, C2 only one elsewhere.
        QCOMPARE(countsInT1(false), (QMap<QString, QString>{{"C1", "1/1"}, {"C2", "0/1"}, {"C3", "0/0"}}));
        // In the list without a duct the same key counts the links in all ducts, so C1 shows 2.
        QCOMPARE(codesOf(m.getFormCollCavo(), "used_tubi"), QStringList({"2", "1", "0"}));
        // The server's copies, without the link K9: the original mode reads them alone.
        QVERIFY(f.exec("insert into collcavo_orig select * from collcavo")
                && f.exec("insert into tratte_cavo_orig select * from tratte_cavo where code<>'K9'"));
        // Without K9 in the server copy C1 has no link outside T1, so its "1/1" becomes "1/0".
        QCOMPARE(countsInT1(true), (QMap<QString, QString>{{"C1", "1/0"}, {"C2", "0/1"}, {"C3", "0/0"}}));
        const QVariantList inDuct = m.getFormTratteCavo(QStringLiteral("T1"), false);
        QCOMPARE(codesOf(inDuct, "code_collcavo"), QStringList({"C1"}));
        QCOMPARE(inDuct.first().toMap().value("d_id_cavo").toString(), QStringLiteral("CAVO 12"));
        QCOMPARE(inDuct.first().toMap().value("d_fk_proprietario").toString(), QStringLiteral("ND"));
    }

    // The link counts of both cable lists come from one pass over the links: counted cable by
    // cable, 2,000 cables over 40,000 links took seconds of processor time. Cable i's 20 links
    // all lie in duct T(i % 500); those of a cable with i % 20 == 19 are deleted.
    void cableListsCountTheLinksInOnePass()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.exec("insert into idcavo(pkid,descr,nfibre) values(12,'CAVO 12',12)"));
        QVERIFY(f.exec("with recursive n(i) as (select 0 union all select i+1 from n where i<1999) "
                       "insert into collcavo(code,source,id_cavo,priorita) select printf('C%04d',i),0,12,i+1 from n"));
        // Link i belongs to cable i % 2000 and duct i % 500. As 500 and 20 both divide 2000, the
        // links of one cable share a duct and are either all live or all deleted. Cable 2007 does
        // not exist, but links 7, 2007, 4007 and so on all join C0007 to T7.
        QVERIFY(f.exec("with recursive n(i) as (select 0 union all select i+1 from n where i<39999) "
                       "insert into tratte_cavo(code,code_tubo,code_collcavo,source) select printf('K%05d',i),"
                       "printf('T%d',i%500),printf('C%04d',i%2000),case when i%20=19 then 3 else 0 end from n"));
        // std::clock measures the processor time of the process, so waiting for other programs
        // does not count against the limit.
        const std::clock_t start = std::clock();
        const QVariantList all = m.getFormCollCavo();
        const QVariantList forDuct = m.getFormCollCavoTubo(QStringLiteral("T7"), false);
        const double cpuMs = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
        QCOMPARE(all.size(), 2000);
        QCOMPARE(forDuct.size(), 2000);
        for (int i = 0; i < 2000; ++i) {
            // C0007 has 20 live links in T7, so its counts are 20 and 0 for that duct. C0019 has
            // only deleted links and shows 0 in both.
            const int links = i % 20 == 19 ? 0 : 20;
            const bool inT7 = i % 500 == 7;
            const QVariantMap row = all.at(i).toMap(), duct = forDuct.at(i).toMap();
            // Priorities were given as i + 1, so row i of the list is cable i, and its code is
            // padded to four digits as in the insert.
            QCOMPARE(row.value("code").toString(), QStringLiteral("C%1").arg(i, 4, 10, QLatin1Char('0')));
            QCOMPARE(row.value("used_tubi").toInt(), links);
            QCOMPARE(duct.value("used_tubo").toInt(), inT7 ? links : 0);
            QCOMPARE(duct.value("used_tubi").toInt(), inT7 ? 0 : links);
        }
        QVERIFY2(cpuMs < 1000, qPrintable(QStringLiteral("%1 ms").arg(cpuMs)));
    }

    void cableRecord()
    {
        RouteFixture f;
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addCable("C1", 12));
        QVERIFY(f.exec("update collcavo set notes='n', node_start='NA'"));
        const int pkid = f.count("select pkid from collcavo");
        QVariantMap rec = m.getFormCavoId(pkid, false);
        QCOMPARE(rec.value("node_start").toString(), QStringLiteral("NA"));
        // The record leaves the priority out, so saving this form can't write back an old place in
        // the list.
        QVERIFY(!rec.contains("priorita"));
        rec["notes"] = QString();
        // Swapping the two ends moves an empty value into node_start. The expected "~||NA|2" reads
        // as a null note, no start node, end node NA and source 2.
        std::swap(rec["node_start"], rec["node_end"]);
        QVERIFY(m.setFormCavo(rec));
        QCOMPARE(f.one("select ifnull(notes,'~')||'|'||ifnull(node_start,'')||'|'||node_end||'|'||source "
                       "from collcavo"),
                 QStringLiteral("~||NA|2"));
    }

    void readOnlyProjectWritesNoPriorities()
    {
        RouteFixture f(0, 1);
        QVERIFY(f.ok);
        EdiModel& m = *f.model;
        QVERIFY(f.addCable("A", 12, QString(), 0, 0, 1) && f.addCable("B", 12, QString(), 0, 0, 1));
        const int before = f.totalChanges();
        // Both cables are stored with priority 1 and still shown as 1 and 2: the renumbering
        // happens in what is returned, so it works where nothing may be written.
        QCOMPARE(codesOf(m.getFormCollCavo(), "priorita"), QStringList({"1", "2"}));
        QVERIFY(!m.sortCaviByFibre());
        QVERIFY(!m.moveCavoPriority(f.count("select pkid from collcavo where code='B'"), 1));
        QCOMPARE(f.totalChanges(), before);
    }
};

// The include that follows is needed because the class with Q_OBJECT is declared in a .cpp file,
// and its generated code has to be compiled together with it.
KV_TEST_GUILESS_MAIN(TestRouteRecords)
#include "tst_routerecords.moc"
