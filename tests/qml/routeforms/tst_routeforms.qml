import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "../FormEnd.js" as FormEnd

// The route and cable pages inside the real main window: load, difference marking, save
// on leaving (checked in the database), neighbours, and the refusals.
Item {
    id: root
    width: 1000
    height: 800

    property var mainComponent: Qt.createComponent("qrc:/main.qml")

    TestCase {
        id: tc
        name: "RouteForms"
        when: windowShown

        property var win: null

        // An edit session is open unless the test says otherwise: the home page reads it.
        function createWindow(consultOnly) {
            ediDb.setMetadata_i("edit_ses", consultOnly ? 0 : 1);
            ediDb.setMetadata("edit_dt", "2024-01-01 10:00:00");
            compare(root.mainComponent.status, Component.Ready, root.mainComponent.errorString());
            win = createTemporaryObject(root.mainComponent, root);
            verify(win !== null);
            findChild(win, "timerEdits").running = false;
            win.userPriv = 128;
            waitForRendering(win.contentItem);
            return win;
        }

        function settle() { tryCompare(findChild(win, "stackView"), "busy", false, 10000); }

        // A failure injected by a test that stopped halfway must not reach the next one.
        function cleanup() {
            fixture.exec("drop trigger if exists fail_qa");
            fixture.exec("drop trigger if exists fail_place");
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

        // A live route with an infrastructure row and ducts holding cables.
        function routeWithDucts() {
            return sql("select l.code from tratte_ln l join tratte_inf i on i.code_tratta=l.code "
                       + "join tubi_in_tratte t on t.code_tratta_inf=i.code and t.source<>3 "
                       + "where l.source<>3 group by l.code order by count(*) desc, l.code limit 1");
        }

        function decodes() {
            verify(fixture.exec("insert or replace into idcategoria_inf(pkid,descr) values(1,'SCAVO'),(2,'AEREA')"));
            verify(fixture.exec("insert or replace into idtipologia(pkid,descr) values(1,'TRADIZIONALE'),(2,'MINI')"));
        }

        function indexOfPkid(combo, pkid) {
            for (var i = 0; i < combo.model.length; ++i) {
                if (Number(combo.model[i].pkid) === pkid)
                    return i;
            }
            return -1;
        }

        function test_routeLine() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            verify(code !== "");
            verify(fixture.exec("update tratte_ln set notes='locale' where code='" + code + "'"));
            verify(fixture.exec("update tratte_ln_orig set notes='server' where code='" + code + "'"));
            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLn.qml");
            compare(page.title, "Tratta: " + code);
            verify(page.found);
            compare(findChild(page, "notesField").text, "locale");
            verify(findChild(page, "zaruruza").visible);
            var rec = ediDb.getFormTratteLn(code, false);
            var nodeA = ediDb.getNttCode(0, rec.nodo_a);
            compare(findChild(page, "nodeAText").text, rec.nodo_a > 0
                    ? nodeA + " - " + ediDb.decoValue("idcategoria_nodo", ediDb.getFormNodiPt(nodeA, false).fk_categoria_nodo,
                                                      "N.D.", true)
                    : "Assente");
            // The end node's line sits under the start node's, whichever buttons are shown.
            compare(findChild(page, "nodeBText").x, findChild(page, "nodeAText").x);
            verify(findChild(page, "nodeBText").y > findChild(page, "nodeAText").y);

            // Original mode marks the notes, which differ there.
            page.openOptions();
            compare(page.title, "Tratta: " + code + " (Originale)");
            compare(findChild(page, "notesField").text, "server");
            compare(findChild(page, "notesLabel").color, Qt.rgba(1, 0, 0, 1));
            verify(!findChild(page, "notesField").enabled);
            page.openOptions();
            compare(findChild(page, "notesField").text, "locale");

            // Neighbours, then the notes saved on leaving.
            mouseClick(findChild(page, "editInf"));
            settle();
            compare(win.currentPage.title, "Tratta dettagli: " + code);
            verify(leave());
            findChild(page, "editTubi").clicked(); // below the fold of the page
            settle();
            compare(win.currentPage.title, "Tubi tratta: " + rec.code_tratta_inf);
            verify(leave());
            findChild(page, "notesField").text = "nuova";
            verify(leave());
            compare(sql("select notes||'|'||source from tratte_ln where code='" + code + "'"), "nuova|2");
        }

        // The text of every label-like item under an item.
        function texts(item, out) {
            if (typeof item.text === "string" && item.visible)
                out.push(item.text);
            for (var i = 0; i < item.children.length; ++i)
                texts(item.children[i], out);
            return out;
        }

        function routeState(code) {
            return sql("select count(*)||'|'||total(source)||'|'||max(ifnull(dt_local,'')) from tratte_inf "
                       + "where code_tratta like '" + code + "%'")
                + "/" + sql("select source||'|'||ifnull(lunghezza_cm,'')||'|'||ifnull(dt_local,'') from tratte_ln "
                            + "where code='" + code + "'");
        }

        // Opening a route looks and writes nothing, even with sub-routes that have no row yet;
        // the page shows the decoded characteristics and the route's groups, and a new group
        // made from the route shows at once.
        // The end of a long route form is reachable through its scroll bar; the groups and
        // inspection rows sit inside a frame like the other rows.
        function test_endOfRouteFormReachable_data() {
            return [{ tag: "format 0", format: 0, qml: "dataforms/TratteLn.qml" },
                    { tag: "as-built", format: 1, qml: "dataforms/TratteLnAb.qml" }];
        }
        function test_endOfRouteFormReachable(data) {
            verify(fixture.loadProject(data.format));
            var code = data.format === 0 ? routeWithDucts()
                                         : sql("select l.code from tratte_ln l join tratte_inf_ab i on i.code_tratta=l.code"
                                               + " and i.scheda=0 where l.source<>3 order by l.pkid limit 1");
            verify(code !== "");
            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open(data.qml);
            FormEnd.reachAttachments(tc, page);
            var box = findChild(page, "gruppiBox");
            var rows = [findChild(page, "gruppiRow"), findChild(page, "zaruruza")];
            for (var i = 0; i < rows.length; ++i) {
                var at = rows[i].mapToItem(box, 0, 0);
                verify(at.x >= 0 && at.y >= 0 && at.x + rows[i].width <= box.width && at.y + rows[i].height <= box.height,
                       rows[i].objectName + " inside its frame");
            }
        }

        function test_routeLineGroupsWithoutWrites() {
            verify(fixture.loadProject(0));
            decodes();
            var code = routeWithDucts();
            verify(fixture.exec("delete from tratte_inf where code_tratta like '" + code + "\\_SUB\\_%' escape '\\'"));
            verify(fixture.exec("update tratte_inf set num_tratti=3, fk_categoria_inf=2 where code_tratta='" + code + "'"));
            var before = routeState(code);
            // Nothing to send, so the reminder "Hai modificato" has nothing to remind of.
            verify(!ediDb.hasUpdates(true));
            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLn.qml");
            verify(page.found);
            compare(routeState(code), before);
            verify(!ediDb.hasUpdates(true));
            verify(texts(page, []).indexOf("AEREA") >= 0);
            verify(leave());
            compare(routeState(code), before);

            page = open("dataforms/TratteLn.qml");
            var row = findChild(page, "gruppiRow");
            var rec = ediDb.getFormTratteLn(code, false);
            compare(findChild(row, "groupsDescr").text, rec.gruppi_descr !== "" ? rec.gruppi_descr : "Nessuno");
            row.startCreate();
            compare(row.newTitle, "TRATTA " + code);
            row.newTitle = "TRATTA PROVA";
            mouseClick(findChild(row, "saveNewGroup"));
            compare(page.loadedRec.gruppi_num, rec.gruppi_num + 1);
            verify(findChild(row, "groupsDescr").text.indexOf("TRATTA PROVA") >= 0);
            compare(sql("select count(*) from ntt_gr_tratte m join ntt_gr_master g on g.code=m.code_gr_master "
                        + "where g.titolo='TRATTA PROVA' and m.code_ntt='" + code + "' and m.source<>3"), "1");
            // The group list is opened over the page after its notes are saved.
            findChild(page, "notesField").text = "prima dei gruppi";
            mouseClick(findChild(row, "groupList"));
            settle();
            compare(win.currentPage.title, "Elenco gruppi");
            compare(sql("select notes from tratte_ln where code='" + code + "'"), "prima dei gruppi");
            verify(leave());
        }

        function test_routeLineEndsWithoutNodes() {
            verify(fixture.loadProject(0, 0, "V1"));
            var code = routeWithDucts();
            verify(fixture.exec("delete from nodi_pt"));
            verify(ediDb.refreshSpatialIndex());
            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLn.qml");
            compare(findChild(page, "nodeAText").text, "Assente");
            compare(findChild(page, "nodeBText").text, "Assente");
            verify(findChild(page, "createNodeA").visible);
            // Inspection marks belong to the main project: hidden under a variant.
            verify(!findChild(page, "zaruruza").visible);
            verify(leave());
        }

        // A server node that ended the route and was deleted is no end any more: the page
        // offers "Crea nodo inizio", and the node made with it at the same place is the start.
        function test_routeLineEndAtDeletedNode() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            verify(fixture.exec("delete from nodi_pt"));
            verify(ediDb.refreshSpatialIndex());
            var free = ediDb.getFormTratteLn(code, false);
            compare(free.nodo_a, 0);
            var old = ediDb.createNode(free.nodo_a_posx, free.nodo_a_posy, false);
            verify(fixture.exec("update nodi_pt set source=0, created=0 where code='" + old + "'"));
            var oldPkid = ediDb.getNttId(0, old);
            compare(ediDb.getFormTratteLn(code, false).nodo_a, oldPkid);
            verify(ediDb.deleteNode(oldPkid, true));
            compare(sql("select source from nodi_pt where code='" + old + "'"), "3");

            createWindow();
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLn.qml");
            compare(findChild(page, "nodeAText").text, "Assente");
            verify(findChild(page, "createNodeA").visible);
            findChild(page, "createNodeA").clicked();
            settle();
            verify(leave());
            var made = sql("select code from nodi_pt where source=1");
            verify(made !== "" && made !== old);
            page.loadData();
            compare(page.loadedRec.nodo_a, ediDb.getNttId(0, made));
            compare(findChild(page, "nodeAText").text.indexOf(made), 0);
            verify(leave());
        }

        function test_readOnlyProject() {
            verify(fixture.loadProject(0, 1));
            var code = routeWithDucts();
            createWindow(true);
            verify(win.prjIsReadOnly);
            ediDb.setCurrentSegment(code);
            var page = open("dataforms/TratteLn.qml");
            verify(!findChild(page, "notesField").enabled);
            verify(!findChild(page, "createNodeA").visible);
            var inf = open("dataforms/TratteInf.qml", code);
            verify(!findChild(inf, "txtLun").enabled);
            var before = sql("select count(*) from tratte_inf");
            open("dataforms/TratteTratti.qml", code);
            verify(!findChild(win.currentPage, "plusButton").enabled);
            compare(sql("select count(*) from tratte_inf"), before);
        }

        function test_routeInfrastructure() {
            verify(fixture.loadProject(0));
            decodes();
            var code = routeWithDucts();
            var where = " from tratte_inf where code_tratta='" + code + "'";
            verify(fixture.exec("update tratte_inf set fk_categoria_inf=1, fk_tipologia=2, source=0, "
                                + "dt_local='2000-01-01 00:00:00' where code_tratta='" + code + "'"));
            createWindow();
            var page = open("dataforms/TratteInf.qml", code);
            compare(page.title, "Tratta dettagli: " + code);
            var category = findChild(page, "cmbCategoria");
            verify(findChild(page, "cmbTipo").visible);
            // Leaving unchanged writes nothing.
            verify(leave());
            compare(sql("select dt_local||source" + where), "2000-01-01 00:00:000");

            page = open("dataforms/TratteInf.qml", code);
            category = findChild(page, "cmbCategoria");
            category.currentIndex = indexOfPkid(category, 2);
            verify(!findChild(page, "cmbTipo").visible);
            findChild(page, "txtLun").text = "1,15";
            verify(leave());
            compare(sql("select fk_categoria_inf||'|'||fk_tipologia||'|'||lun_tratto_cm||'|'||source" + where),
                    "2|0|115|2");
        }

        function test_deletedRecordIsNotSaved() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            verify(fixture.exec("update tratte_inf set source=3, lun_tratto_cm=500 where code_tratta='" + code + "'"));
            createWindow();
            var page = open("dataforms/TratteInf.qml", code);
            verify(page.found);
            verify(!findChild(page, "txtLun").enabled);
            findChild(page, "txtLun").text = "9";
            verify(leave()); // a refused save cannot hold the page
            compare(sql("select lun_tratto_cm||source from tratte_inf where code_tratta='" + code + "'"), "5003");
        }

        function test_subRoutes() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            verify(fixture.exec("update tratte_inf set num_tratti=0 where code_tratta='" + code + "'"));
            createWindow();
            var page = open("dataforms/TratteTratti.qml", code);
            var count = findChild(page, "numTratti");
            mouseClick(findChild(page, "minusButton"));
            compare(count.text, "0");
            for (var i = 0; i < 3; ++i)
                mouseClick(findChild(page, "plusButton"));
            compare(count.text, "3");
            verify(leave());
            compare(sql("select num_tratti from tratte_inf where code_tratta='" + code + "'"), "3");
            // Opened again, the page reads (and so makes) the three sub-routes; two go again.
            page = open("dataforms/TratteTratti.qml", code);
            compare(page.subs.length, 3);
            compare(sql("select count(*) from tratte_inf where source<>3 and code_tratta like '" + code
                        + "\\_SUB\\_%' escape '\\'"), "3");
            mouseClick(findChild(page, "minusButton"));
            mouseClick(findChild(page, "minusButton"));
            verify(leave());
            compare(sql("select num_tratti from tratte_inf where code_tratta='" + code + "'"), "1");
            compare(sql("select count(*) from tratte_inf where source<>3 and code_tratta like '" + code
                        + "\\_SUB\\_%' escape '\\'"), "1");

            // "+" makes a sub-route that lasts while the page is open; taken away again
            // before leaving, it goes when the page is left.
            page = open("dataforms/TratteTratti.qml", code);
            mouseClick(findChild(page, "plusButton"));
            mouseClick(findChild(page, "plusButton"));
            compare(page.subs.length, 3);
            verify(page.subs[1].rec_found && page.subs[2].rec_found);
            compare(sql("select count(*) from tratte_inf where source<>3 and code_tratta like '" + code
                        + "\\_SUB\\_%' escape '\\'"), "3");
            mouseClick(findChild(page, "minusButton"));
            mouseClick(findChild(page, "minusButton"));
            verify(leave());
            compare(sql("select num_tratti from tratte_inf where code_tratta='" + code + "'"), "1");
            compare(sql("select count(*) from tratte_inf where source<>3 and code_tratta like '" + code
                        + "\\_SUB\\_%' escape '\\'"), "1");
        }

        function test_ducts() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            var inf = sql("select code from tratte_inf where code_tratta='" + code + "'");
            verify(fixture.exec("insert into tratte_tubi(code,source,id_tubo) values('QA',0,1),('QB',0,1),('QZ',0,1)"));
            verify(fixture.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,code_sotto_tubo,source) "
                                + "values('LQA','" + inf + "','QA',NULL,0),('LQB','" + inf + "','QB','QA',0),"
                                + "('LQZ','" + inf + "','QZ',NULL,0)"));
            createWindow();
            var page = open("dataforms/TratteTubi.qml", inf);
            var all = page.ducts.length;
            verify(all >= 3);
            var entries = page.filterEntries.map(function(e) { return e.value; });
            verify(entries.indexOf("QA") >= 0);
            page.setFilter("QA");
            compare(page.ducts.map(function(d) { return d.code_tubo; }).sort().join(","), "QA,QB");
            page.setFilter("MAIN");
            verify(page.ducts.every(function(d) { return !page.isSub(d); }));
            verify(page.ducts.length < all);

            // A duct cannot be its own parent.
            var z = page.ducts.filter(function(d) { return d.code_tubo === "QZ"; })[0];
            page.startChoice(z);
            compare(findChild(page, "groupTitle").text.indexOf("(Seleziona tubo padre)") > 0, true);
            page.choose(z);
            compare(findChild(page, "msgDlg").text, "Impossibile continuare\nNon puoi selezionare lo stesso tubo");
            compare(sql("select ifnull(code_sotto_tubo,'~') from tubi_in_tratte where code='LQZ'"), "~");
            var a = page.ducts.filter(function(d) { return d.code_tubo === "QA"; })[0];
            page.choose(a);
            compare(sql("select code_sotto_tubo from tubi_in_tratte where code='LQZ'"), "QA");
            compare(page.filter, "QA");
            compare(page.choosingLink, 0);
            verify(leave());
        }

        // Removing a duct takes its placing and the duct at once: when the duct cannot be
        // marked, the placing stays too and the page says so; "+" makes no duct it cannot
        // place.
        function test_ductRemovalAndCreationAreWhole() {
            verify(fixture.loadProject(0));
            var code = routeWithDucts();
            var inf = sql("select code from tratte_inf where code_tratta='" + code + "'");
            verify(fixture.exec("insert into tratte_tubi(code,source,created,id_tubo) values('QA',0,0,1)"));
            verify(fixture.exec("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,source,created) "
                                + "values('LQA','" + inf + "','QA',0,0)"));
            verify(fixture.exec("insert into tratte_cavo(code,code_tubo,code_collcavo,source,created) "
                                + "values('KQA','QA','EQA',0,0)"));
            ediDb.setMetadata("last_role", "REV");
            createWindow();
            var page = open("dataforms/TratteTubi.qml", inf);
            var msg = findChild(page, "msgDlg");
            var state = "select group_concat(x) from (select source as x from tubi_in_tratte where code='LQA' "
                + "union all select source from tratte_tubi where code='QA' "
                + "union all select source from tratte_cavo where code='KQA')";
            function rowQA() { return page.ducts.filter(function(d) { return d.code_tubo === "QA"; })[0]; }

            verify(fixture.exec("create temp trigger fail_qa before update on tratte_tubi "
                                + "begin select raise(abort, 'injected failure'); end"));
            page.removeLink(rowQA());
            compare(sql(state), "0,0,0");
            tryCompare(msg, "opened", true);
            compare(msg.text, "Impossibile continuare\nErrore in fase di salvataggio");
            msg.close();
            verify(rowQA() !== undefined);
            verify(fixture.exec("drop trigger fail_qa"));
            page.removeLink(rowQA());
            compare(sql(state), "3,3,3");
            compare(rowQA(), undefined);

            var ducts = sql("select count(*) from tratte_tubi");
            var shown = page.ducts.length;
            verify(fixture.exec("create temp trigger fail_place before insert on tubi_in_tratte "
                                + "begin select raise(abort, 'injected failure'); end"));
            mouseClick(findChild(page, "addButton"));
            compare(sql("select count(*) from tratte_tubi"), ducts);
            tryCompare(msg, "opened", true);
            compare(msg.text, "Impossibile continuare\nErrore in fase di salvataggio");
            msg.close();
            verify(fixture.exec("drop trigger fail_place"));
            mouseClick(findChild(page, "addButton"));
            compare(page.ducts.length, shown + 1);
            compare(Number(sql("select count(*) from tratte_tubi")), Number(ducts) + 1);
            verify(leave());
        }

        function test_asBuiltPanel() {
            verify(fixture.loadProject(1));
            verify(fixture.exec("insert or replace into IDSPEC_TUBO(pkid,descr) values(1,'10x14')"));
            verify(fixture.exec("insert or replace into IDMAN_BH(pkid,descr,sigla) values(0,'Rete','R')"));
            var code = sql("select code from tratte_ln where source<>3 order by code limit 1");
            createWindow();
            var page = open("dataforms/TratteTubiAb.qml", code);
            var before = Number(sql("select count(*) from tratte_tubi_ab where code_tratta='" + code + "'"));
            page.openPanel("X");
            var panel = findChild(page, "panel");
            var msg = findChild(panel, "msgDlg");
            for (var t of ["", "0", "-2"]) {
                findChild(panel, "numField").text = t;
                verify(!panel.save());
                compare(msg.text, "Impossibile continuare\nManca Num tubi");
            }
            findChild(panel, "numField").text = "2";
            findChild(panel, "lenField").text = "1,15";
            verify(panel.save());
            compare(Number(sql("select count(*) from tratte_tubi_ab where code_tratta='" + code + "'")), before + 1);
            compare(sql("select num_tubi||'|'||len_cm from tratte_tubi_ab where code_tratta='" + code
                        + "' order by pkid desc limit 1"), "2|115");
            verify(leave());
        }

        function test_allCablesMoveWithoutReload() {
            verify(fixture.loadProject(0));
            verify(fixture.exec("insert or ignore into idcavo(pkid,descr,nfibre) select distinct id_cavo, "
                                + "'T'||id_cavo, 12 from collcavo"));
            createWindow();
            var page = open("dataforms/CollCavoAll.qml");
            compare(page.title, "Tutti i cavi ");
            verify(page.cables.length >= 2);
            var first = page.cables[0], second = page.cables[1];
            // A note changed behind the page shows up only on a reload.
            verify(fixture.exec("update collcavo set notes='dietro' where pkid=" + first.pkid));
            page.move(0, 1);
            compare(page.cables[0].code, second.code);
            compare(page.cables[1].code, first.code);
            verify(page.cables[1].notes !== "dietro");
            compare(sql("select priorita from collcavo where pkid=" + first.pkid), String(second.priorita));
            compare(sql("select priorita from collcavo where pkid=" + second.pkid), String(first.priorita));
            verify(leave());
        }

        // The header and every row share the columns: the codes start where "Codice" does,
        // and the owner, the last column, is shown whole inside the page (the window is wide
        // enough for the editing commands and the owner).
        function test_allCablesColumnsLineUp() {
            verify(fixture.loadProject(0));
            verify(fixture.exec("insert or ignore into idcavo(pkid,descr,nfibre) select distinct id_cavo, "
                                + "'T'||id_cavo, 12 from collcavo"));
            verify(fixture.exec("insert or replace into idproprietario_all(pkid,descr) "
                                + "select distinct fk_proprietario, 'Proprietà privata 4 – servitù' "
                                + "from collcavo"));
            createWindow();
            var page = open("dataforms/CollCavoAll.qml");
            var list = findChild(page, "cableList");
            var header = null;
            (function find(item) {
                if (item.text === "Codice")
                    header = item;
                for (var i = 0; i < item.children.length; ++i)
                    find(item.children[i]);
            })(page);
            verify(header);
            // Rows are laid out as they are made: the checks wait for the layout to settle.
            var rowsOf = function() {
                var out = [];
                for (var i = 0; i < list.contentItem.children.length; ++i) {
                    var row = list.contentItem.children[i];
                    var code = findChild(row, "codeCell");
                    if (code && row.visible)
                        out.push({ code: code, owner: findChild(row, "ownerCell") });
                }
                return out;
            };
            var rows = rowsOf().length;
            tryVerify(function() {
                var all = rowsOf();
                for (var i = 0; i < all.length; ++i) {
                    if (all[i].code.mapToItem(page, 0, 0).x !== header.mapToItem(page, 0, 0).x)
                        return false;
                }
                return true;
            }, 5000, "codes under their title");
            var ownerShownWhole = function(owner) {
                return owner.width >= owner.implicitWidth
                       && owner.mapToItem(page, owner.implicitWidth, 0).x <= page.width;
            };
            tryVerify(function() { return rowsOf().every(function(r) { return ownerShownWhole(r.owner); }); },
                      5000, "owners shown whole");
            var all = rowsOf();
            for (var i = 0; i < all.length; ++i)
                verify(ownerShownWhole(all[i].owner), all[i].owner.text);
            verify(rows >= 2);
            verify(leave());
        }

        // "Giù" swaps with the row shown below, not with a cable the list hides (no type
        // row): the order shown is the one stored, and the hidden cable keeps its row.
        function test_allCablesMoveOverHiddenCable() {
            verify(fixture.loadProject(0));
            verify(fixture.exec("insert or ignore into idcavo(pkid,descr,nfibre) select distinct id_cavo, "
                                + "'T'||id_cavo, 12 from collcavo"));
            verify(fixture.exec("update collcavo set priorita=pkid")); // no collision to renumber first
            verify(fixture.exec("insert or replace into idcavo(pkid,descr,nfibre) values(9012,'F12',12)"));
            verify(fixture.exec("insert into collcavo(code,source,id_cavo,priorita,id_master) values"
                                + "('QA',0,9012,-10,'1'),('QH',0,987654,-9,'2'),('QB',0,9012,-8,'3')"));
            createWindow();
            var page = open("dataforms/CollCavoAll.qml");
            compare(page.cables[0].code, "QA");
            compare(page.cables[1].code, "QB");
            mouseClick(findChild(page, "down_QA"));
            compare(page.cables[0].code, "QB");
            compare(page.cables[1].code, "QA");
            page.loadData();
            compare(page.cables[0].code, "QB");
            compare(page.cables[1].code, "QA");
            compare(sql("select priorita||'|'||id_master from collcavo where code='QH'"), "-9|2");
            verify(leave());
        }

        function test_cablesInDuctAndCableItem() {
            verify(fixture.loadProject(0));
            verify(fixture.exec("insert or replace into idcavo(pkid,descr,nfibre) values(9012,'F12',12),(9024,'F24',24)"));
            verify(fixture.exec("insert into collcavo(code,source,id_cavo,node_start,node_end) values"
                                + "('X1',0,9012,NULL,'NB'),('X2',0,9012,'',''),('X3',0,9024,'','')"));
            verify(fixture.exec("insert into tratte_cavo(code,code_tubo,code_collcavo,source) values"
                                + "('KX1','TT','X1',0),('KX2','TT','X2',0),('KX3','TT','X3',0)"));
            createWindow();
            var page = open("dataforms/TratteCavo.qml", "TT");
            compare(page.title, "Cavi tubo: TT");
            compare(page.cables.length, 3);
            compare([0, 1, 2].map(function(i) { return page.startsType(i); }).join(","), "true,false,true");
            verify(leave());

            var item = open("dataforms/CollCavoItem.qml", "X1");
            compare(findChild(item, "nodeStart").text, "N.D.");
            compare(findChild(item, "nodeEnd").text, "NB - NON VALIDO"); // no node has that code
            mouseClick(findChild(item, "swapButton"));
            compare(findChild(item, "nodeStart").text, "NB - NON VALIDO");
            compare(findChild(item, "nodeEnd").text, "N.D.");
            verify(leave());
            compare(sql("select node_start||'|'||ifnull(node_end,'~')||'|'||source from collcavo where code='X1'"),
                    "NB||2");

            // An end at a node that was deleted is no valid end any more.
            var node = sql("select p.code from nodi_pt p join nodi_inf i on i.code_node=p.code "
                           + "where p.source<>3 and i.source<>3 order by p.code limit 1");
            verify(fixture.exec("update nodi_inf set etichetta='ETQ' where code_node='" + node + "'"));
            verify(fixture.exec("update collcavo set node_start='" + node + "' where code='X2'"));
            item = open("dataforms/CollCavoItem.qml", "X2");
            compare(findChild(item, "nodeStart").text, node + " - ETQ");
            verify(leave());
            verify(ediDb.deleteNode(ediDb.getNttId(0, node), true));
            item = open("dataforms/CollCavoItem.qml", "X2");
            compare(findChild(item, "nodeStart").text, node + " - NON VALIDO");
            verify(leave());
        }
    }
}
