import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

// The as-built route pages and the cable pages of a format-1 project inside the real main
// window: summaries, copy and paste, details left unchanged, laying states moving the
// route's progress, the search and the refusals without rights.
Item {
    id: root
    width: 1000
    height: 800

    property var mainComponent: Qt.createComponent("qrc:/main.qml")

    TestCase {
        id: tc
        name: "SheathForms"
        when: windowShown

        property var win: null

        function createWindow(priv) {
            ediDb.setMetadata_i("edit_ses", 1);
            ediDb.setMetadata("edit_dt", "2024-01-01 10:00:00");
            compare(root.mainComponent.status, Component.Ready, root.mainComponent.errorString());
            win = createTemporaryObject(root.mainComponent, root);
            verify(win !== null);
            findChild(win, "timerEdits").running = false;
            win.userPriv = priv === undefined ? 128 : priv;
            win.trattaCopiata = "";
            win.selectedCavoForMap = 0;
            waitForRendering(win.contentItem);
            return win;
        }

        function settle() { tryCompare(findChild(win, "stackView"), "busy", false, 10000); }

        // A failure injected by a test that stopped halfway must not reach the next one.
        function cleanup() {
            fixture.exec("drop trigger if exists fail_link");
            fixture.exec("drop trigger if exists fail_unlink");
        }

        function open(qml, param) {
            var page = param === undefined ? win.pushStackView(qml) : win.pushStackViewId(qml, param);
            settle();
            verify(page !== null, qml);
            return page;
        }

        function leave() {
            var depth = findChild(win, "stackView").depth;
            var left = win.popStackView();
            settle();
            return left && findChild(win, "stackView").depth === depth - 1;
        }

        function sql(text) { return fixture.value(text); }

        // A format-1 project with the decode rows the pages show.
        function project() {
            verify(fixture.loadProject(1));
            verify(fixture.exec("insert or replace into idsheath_id(pkid,descr,num_fibre) values"
                                + "(1,'Cavo 12','12'),(2,'Cavo 24','24'),(3,'Cavo 48','48'),(4,'Cavo 96','96')"));
            verify(fixture.exec("insert or replace into IDMAN_BH(pkid,descr,sigla) values(1,'Rete A','RA'),"
                                + "(2,'Rete B','RB')"));
            verify(fixture.exec("insert or replace into IDSHEATH_POSATO(pkid,descr,sigla) values(0,'Non posato','NP'),"
                                + "(1,'Posato','P')"));
            verify(fixture.exec("insert or replace into IDSPEC_TUBO(pkid,descr) values(1,'10x14'),(2,'7x10')"));
            verify(fixture.exec("insert or replace into IDAVANZA(pkid,descr) values(3,'CIVILE IN CORSO'),"
                                + "(4,'REALIZZATO CIVILE'),(5,'REALIZZATO CAVI')"));
        }

        // An underground route with an infrastructure row and at least two live sheath links.
        function cabledRoute() {
            return sql("select l.code from tratte_ln l join tratte_inf_ab i on i.code_tratta=l.code and i.scheda=0 "
                       + "join tratte_sheath s on s.code_tratta=l.code and s.source<>3 "
                       + "join sheath c on c.code=s.code_sheath and c.source<>3 "
                       + "where l.source<>3 group by l.code having count(*)>=1 order by count(*) desc, l.code limit 1");
        }

        function test_routeLineTextsAndPaste() {
            project();
            var code = cabledRoute();
            verify(code !== "");
            verify(fixture.exec("update tratte_inf_ab set fk_avanza=4 where code_tratta='" + code + "'"));
            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLnAb.qml");
            compare(page.title, "Tratta: " + code);
            verify(page.found);
            var links = "from tratte_sheath s join sheath c on c.code=s.code_sheath and c.source<>3 "
                + "where s.code_tratta='" + code + "' and s.source<>3";
            compare(findChild(page, "numCavi").text, sql("select count(*) " + links) + " (posati: "
                    + sql("select count(*) " + links + " and s.fk_sheath_posato<>0") + ")");
            compare(findChild(page, "numTubi").text,
                    sql("select total(num_tubi) from tratte_tubi_ab where source<>3 and code_tratta='" + code + "'")
                        .replace(".0", ""));
            verify(findChild(page, "tipoTubi").text.indexOf("10x14: ") >= 0
                   || findChild(page, "tipoTubi").text.indexOf("7x10: ") >= 0);
            verify(/^\d+: (12|24|48|96)(, \d+: (12|24|48|96))*$/.test(findChild(page, "numFibre").text),
                   findChild(page, "numFibre").text);
            compare(findChild(page, "avanzaValue").text, "REALIZZATO CIVILE");
            compare(findChild(page, "schedaValue").text.indexOf("N.D. - "), 0); // no IDSCHEDA_TRATTE rows
            verify(findChild(page, "tipoTubi").visible);

            // Paste is refused until a route has been copied in this run.
            var clip = findChild(page, "clipboard");
            verify(win.pageHas("hasClipboard"));
            compare(clip.menu.itemAt(1).text, "Incolla proprietà tratta");
            verify(!clip.menu.itemAt(1).enabled);
            clip.menu.itemAt(0).triggered();
            compare(win.trattaCopiata, code);
            verify(clip.menu.itemAt(1).enabled);

            // Neighbours: the details and the cables of the route.
            findChild(page, "editInf").clicked();
            settle();
            compare(win.currentPage.title, "Tratta dettagli: " + code);
            verify(leave());
            findChild(page, "editCavi").clicked();
            settle();
            compare(win.currentPage.title, "Cavi tratta: " + code);
            verify(leave());
        }

        function infState(code) {
            return sql("select source||'|'||ifnull(dt_local,'')||'|'||ebw_flag_o||'|'||utilizzabile||'|'||fk_avanza"
                       + "||'|'||ripristino_acc from tratte_inf_ab where code_tratta='" + code + "'");
        }

        // Odd stored values the page cannot show survive a visit; a real edit keeps them too.
        function test_detailsLeftUnchangedWriteNothing() {
            project();
            var code = cabledRoute();
            verify(fixture.exec("update tratte_inf_ab set ebw_flag_o=2, utilizzabile=7, fk_avanza=99, "
                                + "ripristino_acc=16, source=0, dt_local='2020-01-01 00:00:00' where code_tratta='"
                                + code + "'"));
            var before = infState(code);
            createWindow();
            var page = open("dataforms/TratteInfAb.qml", code);
            verify(page.found);
            verify(findChild(page, "chkAddu").checked);
            verify(leave());
            compare(infState(code), before);

            page = open("dataforms/TratteInfAb.qml", code);
            findChild(page, "notesField").text = "visto";
            verify(leave());
            compare(sql("select notes||'|'||source||'|'||ebw_flag_o||'|'||utilizzabile||'|'||fk_avanza||'|'||"
                        + "ripristino_acc from tratte_inf_ab where code_tratta='" + code + "'"),
                    "visto|2|2|7|99|16");

            // Unchecked by the user, the connection flag becomes 0.
            page = open("dataforms/TratteInfAb.qml", code);
            findChild(page, "chkAddu").checked = false;
            verify(leave());
            compare(sql("select ebw_flag_o from tratte_inf_ab where code_tratta='" + code + "'"), "0");
        }

        function posaIndex(combo, pkid) {
            for (var i = 0; i < combo.model.length; ++i) {
                if (Number(combo.model[i].pkid) === pkid)
                    return i;
            }
            return -1;
        }

        function test_linkLaidMovesRouteProgress() {
            project();
            var code = cabledRoute();
            verify(fixture.exec("update tratte_sheath set fk_sheath_posato=1 where code_tratta='" + code + "'"));
            var sheath = sql("select code_sheath from tratte_sheath where code_tratta='" + code
                             + "' and source<>3 order by pkid limit 1");
            verify(fixture.exec("update tratte_sheath set fk_sheath_posato=0 where code_tratta='" + code
                                + "' and code_sheath='" + sheath + "'"));
            verify(fixture.exec("update tratte_inf_ab set fk_avanza=3 where code_tratta='" + code + "'"));
            createWindow();
            var page = open("dataforms/TratteSheathAb.qml", code);
            var panel = findChild(page, "panel");
            page.openPanel(sheath);
            var combo = findChild(panel, "cmbPosa");
            combo.currentIndex = posaIndex(combo, 1);
            verify(panel.save());
            compare(sql("select fk_avanza from tratte_inf_ab where code_tratta='" + code + "'"), "5");
            tryCompare(findChild(page, "panelPopup"), "visible", false);

            page.openPanel(sheath);
            combo.currentIndex = posaIndex(combo, 0);
            verify(panel.save());
            compare(sql("select fk_avanza from tratte_inf_ab where code_tratta='" + code + "'"), "4");
            compare(sql("select fk_sheath_posato from tratte_sheath where code_tratta='" + code + "' and code_sheath='"
                        + sheath + "'"), "0");
        }

        // A new cable is made with its link to the route or not at all, and the listed links
        // are taken away all together or not at all; a failure is shown.
        function test_cableListWritesAreWhole() {
            project();
            var code = cabledRoute();
            var links = "select count(*) from tratte_sheath where code_tratta='" + code + "' and source<>3";
            var linked = Number(sql(links));
            verify(linked >= 1);
            var sheaths = sql("select count(*) from sheath");
            createWindow();
            var page = open("dataforms/TratteSheathAb.qml", code);
            var msg = findChild(page, "msgDlg");
            verify(fixture.exec("create temp trigger fail_link before insert on tratte_sheath "
                                + "begin select raise(abort, 'injected failure'); end"));
            page.createCable();
            compare(sql("select count(*) from sheath"), sheaths);
            tryCompare(msg, "opened", true);
            compare(msg.text, "Impossibile continuare\nErrore in fase di salvataggio");
            msg.close();
            verify(fixture.exec("drop trigger fail_link"));

            verify(fixture.exec("create temp trigger fail_unlink before update on tratte_sheath when old.pkid=("
                                + "select max(pkid) from tratte_sheath where code_tratta='" + code + "' and source<>3) "
                                + "begin select raise(abort, 'injected failure'); end"));
            page.unlinkListed();
            compare(Number(sql(links)), linked);
            tryCompare(msg, "opened", true);
            msg.close();
            verify(fixture.exec("drop trigger fail_unlink"));
            page.unlinkListed();
            compare(Number(sql(links)), 0);

            page.createCable();
            settle();
            var made = sql("select code from sheath where source=1 order by pkid desc limit 1");
            compare(win.currentPage.title, "Cavo dettagli: " + made);
            compare(Number(sql(links)), 1);
            verify(leave());
            verify(leave());
        }

        // A slack type other than 0 hides the placement and stores it as 0.
        function test_slackPanelPlacement() {
            project();
            verify(fixture.exec("insert or replace into IDSCORTA_TIPO(pkid,descr) values(0,'Anello'),(1,'Ricciolo')"));
            verify(fixture.exec("insert or replace into IDSCORTA_POSA(pkid,descr) values(1,'Parete'),(2,'Fondo')"));
            var slack = sql("select n.code from nodi_sheath n join sheath s on s.code=n.code_sheath and s.source<>3 "
                            + "where n.source<>3 and n.fk_scorta_tipo=0 order by n.pkid limit 1");
            verify(slack !== "");
            verify(fixture.exec("update nodi_sheath set fk_scorta_posa=2 where code='" + slack + "'"));
            var sheath = sql("select code_sheath from nodi_sheath where code='" + slack + "'");
            createWindow();
            var page = open("dataforms/SheathAbItem.qml", sheath);
            compare(page.title, "Cavo dettagli: " + sheath);
            verify(findChild(page, "slackGrid").rows() > 0);
            page.openSlack(slack);
            var panel = findChild(page, "slackPanel");
            verify(findChild(panel, "cmbPosa").visible);
            findChild(panel, "cmbTipo").currentIndex = 1;
            verify(!findChild(panel, "cmbPosa").visible);
            findChild(panel, "scortaField").text = "12,5";
            verify(panel.save());
            compare(sql("select scorta_cm||'|'||fk_scorta_tipo||'|'||fk_scorta_posa||'|'||source from nodi_sheath "
                        + "where code='" + slack + "'"), "1250|1|0|2");
            tryCompare(findChild(page, "slackPopup"), "visible", false);
        }

        function test_searchWithAQuote() {
            project();
            verify(fixture.exec("update sheath set label='Dell''Acqua' where code=(select min(code) from sheath)"));
            createWindow();
            var page = open("dataforms/SheathAbAll.qml");
            var grid = findChild(page, "grid");
            tryVerify(function() { return grid.rows() > 1; }, 10000);
            findChild(page, "searchField").text = "l'a";
            findChild(page, "searchButton").clicked();
            compare(grid.rows(), 1);
            compare(grid.cellValue(0, 4), "Dell'Acqua");
            // The type filter narrows the whole list to one type.
            findChild(page, "clearSearch").clicked();
            var box = findChild(page, "typeBox");
            box.currentIndex = 1;
            findChild(page, "searchButton").clicked();
            compare(String(grid.rows()), sql("select count(*) from sheath where source<>3 and fk_sheath_id="
                                             + box.model[1].pkid + " and fk_man_bh in (1,2)"));
        }

        function test_refusedWithoutRights() {
            project();
            var code = cabledRoute();
            var count = sql("select count(*) from sheath where source<>3");
            createWindow(0);
            var page = open("dataforms/SheathAbAll.qml");
            verify(!findChild(page, "createButton").parent.visible);
            page.askDelete(Number(sql("select min(pkid) from sheath where source<>3")));
            var msg = findChild(page, "msgDlg");
            tryCompare(msg, "opened", true);
            compare(msg.title, "Autorizzazione");
            compare(msg.text, "Non hai i diritti per questa operazione");
            verify(!findChild(page, "questionDlg").opened);
            compare(sql("select count(*) from sheath where source<>3"), count);
            msg.close();
            verify(leave());

            page = open("dataforms/TratteSheathAb.qml", code);
            page.askUnlink(Number(sql("select min(pkid) from tratte_sheath where code_tratta='" + code + "'")));
            msg = findChild(page, "msgDlg");
            tryCompare(msg, "opened", true);
            compare(msg.title, "Autorizzazione");
            verify(!findChild(page, "linkCopied").enabled);
        }
    }
}
