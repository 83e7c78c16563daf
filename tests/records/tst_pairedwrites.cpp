// The page actions that write more than one row (a duct and its placing, a sheath and its
// link, a list of links, a group and its member) run as one model operation: done whole, or,
// when any of its statements fails, not at all.
#include <QtTest>
#include "kvtestmain.h"

#include <functional>

#include "lifecyclefixture.h"

namespace {

// The before and after snapshots see these tables alone. A new case that writes elsewhere needs
// its table added here, or a partial write there would go unnoticed.
const QStringList kTables{"tubi_in_tratte", "tratte_tubi", "tratte_cavo", "sheath", "tratte_sheath", "ntt_gr_master",
                          "ntt_gr_nodi"};

// Server rows: two route infrastructure rows sharing a duct, a duct with a cable, a route
// with two sheaths, a node.
bool seed(LifecycleFixture& f)
{
    // Shared tail for source, created and id_master: ('R1'$H) becomes ('R1',0,0,9), a server row.
    const QString h = ",0,0,9";
    const auto ins = [&](const char* sql) { return f.exec(QString::fromLatin1(sql).replace("$H", h)); };
    // The chain stops at the first insert that fails and returns false. T1 has a single placing,
    // P1, and carries cable K1, while TS is placed twice, by PS1 and PS2; the duct cases depend on
    // that difference. The REV role set last is one that may remove server placings.
    return ins("insert into tratte_ln(code,source,created,id_master) values('R1'$H),('R2'$H)")
        && ins("insert into tratte_inf(code,code_tratta,source,created,id_master) values('I1','R1'$H),('I2','R2'$H)")
        && ins("insert into tratte_tubi(code,id_tubo,source,created,id_master) values('T1',4$H),('TS',5$H)")
        && ins("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created,id_master) values"
               "('P1','I1','T1'$H),('PS1','I1','TS'$H),('PS2','I2','TS'$H)")
        && ins("insert into collcavo(code,source,created,id_master) values('E1'$H)")
        && ins("insert into tratte_cavo(code,code_tubo,code_collcavo,source,created,id_master) values('K1','T1','E1'$H)")
        && ins("insert into sheath(code,source,created,id_master) values('C1'$H),('C2'$H)")
        && ins("insert into tratte_sheath(code,code_tratta,code_sheath,source,created,id_master) values"
               "('L1','R1','C1'$H),('L2','R1','C2'$H)")
        && ins("insert into nodi_pt(code,source,created,id_master) values('N1'$H)")
        && f.model->setMetadata("last_role", "REV");
}

int pkid(LifecycleFixture& f, const QString& table, const QString& code)
{
    return f.count(QString("select pkid from %1 where code='%2'").arg(table, code));
}

struct PairedWrite
{
    const char* name;
    // Fails the operation halfway: a statement of its second (or later) write.
    const char* failTable;
    const char* failEvent;
    // A trigger-style condition on the new or old row that narrows the failure. With
    // new.code_sheath='C2' the link for C1 is written first and must then be rolled back.
    const char* failWhen;
    std::function<bool(LifecycleFixture&)> run;
    // What the operation leaves when it succeeds.
    const char* check;
    // Compared as text with the dump of check. Queries that join code and source give values such
    // as P13, which is P1 with source 3.
    const char* expected;
};

// Built once on first use and then unchanged, so an index stored by wholeOrNothing_data still
// points to the same case when the test runs.
const std::vector<PairedWrite>& cases()
{
    // The first two cases run the same operation but break it at different writes, duct and cable.
    // In the third, PS13,PS20,TS0 reads as PS1 marked deleted, PS2 untouched and the duct TS kept,
    // because PS2 still uses it.
    static const std::vector<PairedWrite> all{
        {"duct removed with its cable, failing on the duct", "tratte_tubi", "update", "",
         [](LifecycleFixture& f) { return f.model->deleteTubiInTratteTubo(pkid(f, "tubi_in_tratte", "P1")) == "OK"; },
         "select group_concat(x) from (select code||source as x from tubi_in_tratte where code='P1' union all "
         "select code||source from tratte_tubi where code='T1' union all select code||source from tratte_cavo)",
         "P13,T13,K13"},
        {"duct removed with its cable, failing on the cable", "tratte_cavo", "update", "",
         [](LifecycleFixture& f) { return f.model->deleteTubiInTratteTubo(pkid(f, "tubi_in_tratte", "P1")) == "OK"; },
         "select group_concat(code||source) from tratte_cavo", "K13"},
        {"placing of a shared duct removed", "tubi_in_tratte", "update", "",
         [](LifecycleFixture& f) { return f.model->deleteTubiInTratteTubo(pkid(f, "tubi_in_tratte", "PS1")) == "OK"; },
         "select group_concat(x) from (select code||source as x from tubi_in_tratte where code like 'PS%' union all "
         "select code||source from tratte_tubi where code='TS')",
         "PS13,PS20,TS0"},
        {"new duct placed", "tubi_in_tratte", "insert", "",
         [](LifecycleFixture& f) { return !f.model->createTratteTubiInTratta("I1").isEmpty(); },
         "select count(*) from tubi_in_tratte p join tratte_tubi t on t.code=p.code_tubo and t.source=1 "
         "where p.code_tratta_inf='I1' and p.source=1",
         "1"},
        {"duplicated duct placed", "tubi_in_tratte", "insert", "",
         [](LifecycleFixture& f) { return !f.model->dupTratteTubiInTratta("T1", "I1").isEmpty(); },
         "select group_concat(t.id_tubo) from tubi_in_tratte p join tratte_tubi t on t.code=p.code_tubo "
         "where p.code_tratta_inf='I1' and p.source=1",
         "4"},
        {"new sheath laid in the route", "tratte_sheath", "insert", "",
         [](LifecycleFixture& f) { return !f.model->createSheathInTratta("R2").isEmpty(); },
         "select count(*) from tratte_sheath l join sheath s on s.code=l.code_sheath and s.source=1 "
         "where l.code_tratta='R2' and l.source=1",
         "1"},
        {"copied sheaths linked", "tratte_sheath", "insert", "new.code_sheath='C2'",
         [](LifecycleFixture& f) { return f.model->createTratteSheathList("R2", {"C1", "C2"}); },
         "select group_concat(code_sheath) from tratte_sheath where code_tratta='R2' and source=1", "C1,C2"},
        {"listed sheath links removed", "tratte_sheath", "update", "old.code='L2'",
         [](LifecycleFixture& f) {
             // The failure waits for L2, so L1 is already marked by then and has to return to its
             // earlier source.
             return f.model->deleteTratteSheathList({pkid(f, "tratte_sheath", "L1"), pkid(f, "tratte_sheath", "L2")});
         },
         "select group_concat(code||source) from tratte_sheath", "L13,L23"},
        {"new group with its node", "ntt_gr_nodi", "insert", "",
         [](LifecycleFixture& f) {
             // The title goes in as zona nord and is expected back in capitals, so the save
             // changes its case.
             return f.model->setFormGruppoNtt({{"titolo", "zona nord"}, {"gr_type", 1}}, "N1", "ntt_gr_nodi") > 0;
         },
         "select g.titolo||'|'||g.gr_type from ntt_gr_nodi m join ntt_gr_master g on g.code=m.code_gr_master "
         "where m.code_ntt='N1' and m.source=1",
         "ZONA NORD|1"},
    };
    return all;
}

} // namespace

class TestPairedWrites : public QObject
{
    Q_OBJECT
private slots:
    void wholeOrNothing_data()
    {
        // The row carries an index, since an int needs no metatype registration as PairedWrite
        // would.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[i].name) << i;
    }

    void wholeOrNothing()
    {
        QFETCH(int, index);
        const PairedWrite& c = cases()[index];
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seed(f));
        // Taken after seeding and before the failure is set, so a difference later can come from
        // the operation alone.
        const QString before = f.everything(kTables);
        QVERIFY(f.failOn(c.failTable, c.failEvent, QLatin1String(c.failWhen)));
        QVERIFY(!c.run(f));
        QCOMPARE(f.everything(kTables), before);
        // The failing path has to give the lock back as well.
        QVERIFY(!f.model->lockHeldByCurrentThread());

        QVERIFY(f.stopFailing(c.failTable, c.failEvent));
        // The failed run must leave nothing that changes this one: check also counts rows, so a
        // leftover from the first attempt would alter the result.
        QVERIFY(c.run(f));
        QCOMPARE(f.dump(c.check), QString::fromLatin1(c.expected));
    }

    // Without the right to delete a server placing nothing goes, the duct neither.
    void ductRemovalRefusedForAnEditor()
    {
        LifecycleFixture f(0);
        QVERIFY(f.ok);
        QVERIFY(seed(f));
        // Has to follow seed, which sets the role to REV.
        QVERIFY(f.model->setMetadata("last_role", "EDIT"));
        const QString before = f.everything(kTables);
        QCOMPARE(f.model->deleteTubiInTratteTubo(pkid(f, "tubi_in_tratte", "P1")), QString("NOT_CREATED"));
        // No row has this pkid, and the answer is the same as for a refused one.
        QCOMPARE(f.model->deleteTubiInTratteTubo(99999), QString("NOT_CREATED"));
        QCOMPARE(f.everything(kTables), before);
    }
};

KV_TEST_GUILESS_MAIN(TestPairedWrites)
#include "tst_pairedwrites.moc"
