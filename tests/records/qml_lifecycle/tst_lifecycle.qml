import QtQuick 2.15
import QtTest 1.2

TestCase {
    id: tc
    name: "Lifecycle"
    when: windowShown
    width: 800
    height: 600

    Component {
        id: sceneComponent
        LifecycleScene {}
    }

    function scene(format) {
        testSupport.reset(format);
        return createTemporaryObject(sceneComponent, tc);
    }

    function box(s, name) {
        return findChild(s.inspection, name);
    }

    function test_noTickWritesNothing() {
        var s = scene(1);
        s.inspection.load();
        s.inspection.save(false);
        compare(testSupport.dump("select count(*) from zaruruza_nodi"), "0");
    }

    function test_anomalyAloneCreatesRecord() {
        var s = scene(1);
        s.inspection.load();
        box(s, "anomalia").checked = true;
        s.inspection.save(false);
        compare(testSupport.dump("select fl_da_coll,fl_zaruruza,fl_anomalia,ifnull(notes,'~'),source,created from zaruruza_nodi"),
                "0|0|1|~|1|1");
        s.inspection.load();
        verify(box(s, "anomalia").checked);
        verify(!box(s, "collaudato").checked);
    }

    function test_changeOfServerRecordAndOriginalMode() {
        var s = scene(1);
        testSupport.exec("insert into zaruruza_nodi(code,source,created,id_master,fl_da_coll,notes) values('N1',0,0,9,1,'n')");
        s.inspection.load();
        verify(box(s, "daColl").checked);
        box(s, "collaudato").checked = true;
        s.inspection.save(true);
        compare(testSupport.dump("select source,fl_zaruruza from zaruruza_nodi"), "0|0");
        s.inspection.save(false);
        compare(testSupport.dump("select source,ifnull(id_master,'~'),fl_da_coll,fl_zaruruza,notes from zaruruza_nodi"),
                "2|~|1|1|n");
        // Unchanged boxes write nothing; clearing all keeps the record with zero marks.
        testSupport.exec("update zaruruza_nodi set dt_local='2000-01-01 00:00:00'");
        s.inspection.load();
        s.inspection.save(false);
        compare(testSupport.dump("select dt_local from zaruruza_nodi"), "2000-01-01 00:00:00");
        box(s, "daColl").checked = false;
        box(s, "collaudato").checked = false;
        s.inspection.save(false);
        compare(testSupport.dump("select count(*),fl_da_coll+fl_zaruruza+fl_anomalia from zaruruza_nodi"), "1|0");
    }

    function test_deletedRecordShowsNothingAndTickReplacesIt() {
        var s = scene(1);
        testSupport.exec("insert into zaruruza_nodi(code,source,created,fl_zaruruza) values('N1',3,0,1)");
        s.inspection.load();
        verify(!box(s, "collaudato").checked);
        box(s, "daColl").checked = true;
        s.inspection.save(false);
        compare(testSupport.dump("select count(*),source,fl_da_coll,fl_zaruruza from zaruruza_nodi"), "1|2|1|0");
    }

    function test_rightsAndVariant() {
        var s = scene(1);
        s.userPriv = 16;
        verify(!s.inspection.enabled);
        s.userPriv = 8;
        verify(s.inspection.enabled);
        testSupport.reset(1, "V1");
        var v = createTemporaryObject(sceneComponent, tc);
        verify(!v.inspection.inspectable);
        verify(s.inspection.inspectable);
        v.inspection.load();
        box(v, "anomalia").checked = true;
        v.inspection.save(false);
        compare(testSupport.dump("select count(*) from zaruruza_nodi"), "0");
    }

    function test_copyThenPasteAfterSave() {
        var s = scene(1);
        testSupport.exec("insert into nodi_pt(code,source) values('S',0),('D',0)");
        testSupport.exec("insert into nodi_items(code,code_node,num_items,source) values('S.i','S',5,0)");
        var paste = findChild(s.clipboard.menu, "pasteItem");
        verify(!paste.enabled);
        s.clipboard.code = "S";
        findChild(s.clipboard.menu, "copyItem").triggered();
        compare(s.nodoCopiato, "S");
        s.clipboard.code = "D";
        verify(paste.enabled);
        // A failed save stops the paste.
        s.page.saveOk = false;
        s.clipboard.question.accept();
        compare(testSupport.dump("select count(*) from nodi_items where code_node='D'"), "0");
        s.page.saveOk = true;
        s.clipboard.question.accept();
        compare(testSupport.dump("select num_items from nodi_items where code_node='D'"), "5");
        compare(s.page.loads, 1);
        compare(s.nodoCopiato, "S");
    }

    function test_routeClipboard() {
        var s = scene(1);
        s.clipboard.isRoute = true;
        testSupport.exec("insert into tratte_ln(code,source) values('S',0),('D',0)");
        testSupport.exec("insert into tratte_inf_ab(code,code_tratta,scheda,source) values('S.i','S',4,0),('D.i','D',1,0)");
        s.clipboard.code = "S";
        findChild(s.clipboard.menu, "copyItem").triggered();
        compare(s.trattaCopiata, "S");
        compare(s.nodoCopiato, "");
        s.clipboard.code = "D";
        s.clipboard.question.accept();
        compare(testSupport.dump("select code,scheda,source from tratte_inf_ab where code_tratta='D'"), "D.i|4|2");
    }
}
