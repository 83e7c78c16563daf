import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "../FormEnd.js" as FormEnd

// The node pages inside the real main window: load, sections, save on leaving (checked in
// the database), the address picker, the detail pages and the map panel of a node's items.
Item {
    id: root
    width: 1000
    height: 800

    property var mainComponent: Qt.createComponent("qrc:/main.qml")

    // Reads the clipboard back.
    TextEdit { id: clipboardReader; visible: false }

    property var panelComponent: Qt.createComponent("qrc:/dataforms/CompPanelNodoRete.qml")

    SignalSpy { id: clickedSpy; signalName: "reteItemClicked" }
    SignalSpy { id: addSpy; signalName: "reteItemAdd" }
    SignalSpy { id: delSpy; signalName: "reteItemDel" }
    SignalSpy { id: picks; signalName: "doPick" }

    TestCase {
        id: tc
        name: "NodeForms"
        when: windowShown

        property var win: null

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

        // A live node of the generated project, with its infrastructure row made.
        function someNode() {
            var code = sql("select code from nodi_pt where source<>3 order by code limit 1");
            verify(code !== "");
            verify(ediDb.getFormNodiInf(code, false).rec_found);
            return code;
        }

        function decodes() {
            verify(fixture.exec("insert or replace into idcategoria_nodo(pkid,descr) values"
                                + "(5,'POZZETTO'),(13,'EDIFICIO SINGOLO'),(27,'EDIFICIO'),(91,'ROE'),(92,'PTE')"));
            verify(fixture.exec("insert or replace into idebw_partic(pkid,descr) values(1,'VIA'),(2,'PIAZZA')"));
            verify(fixture.exec("insert or replace into idfunzione(pkid,descr,have_ui) values(2,'ROE',1),(5,'GIUNTO',0)"));
        }

        function indexOfPkid(combo, pkid) {
            for (var i = 0; i < combo.model.length; ++i) {
                if (Number(combo.model[i].pkid) === pkid)
                    return i;
            }
            return -1;
        }

        // --- point node

        function test_nodiPt() {
            verify(fixture.loadProject(0));
            decodes();
            var code = someNode();
            var where = " from nodi_pt where code='" + code + "'";
            verify(fixture.exec("update nodi_pt set notes='locale', indirizzo='VIA ROMA', civico='3', source=0" + where.replace(" from nodi_pt", "")));
            verify(fixture.exec("update nodi_inf set etichetta='12', fk_categoria_nodo=27 where code_node='" + code + "'"));
            createWindow();
            ediDb.setCurrentNode(code);
            var page = open("dataforms/NodiPt.qml");
            compare(page.title, "Nodo: " + code);
            verify(page.found);
            var rec = ediDb.getFormNodiPt(code, false);
            compare(findChild(page, "notesField").text, "locale");
            compare(findChild(page, "labelCaption").text, "Num. UI:");
            compare(findChild(page, "labelValue").text, "12");
            compare(findChild(page, "categoria").text, "EDIFICIO");
            compare(findChild(page, "numRete").text, String(rec.num_rete));
            compare(findChild(page, "numUi").text, String(rec.num_ui));
            compare(findChild(page, "roeCivici").text, rec.roe_civici);
            compare(findChild(page, "addressValue").text, "VIA ROMA");

            // The clipboard gets address and house number.
            mouseClick(findChild(page, "copyAddress"));
            clipboardReader.text = "";
            clipboardReader.paste();
            compare(clipboardReader.text, "VIA ROMA, 3");

            // Picker round trip: a number of the same street chosen from the list.
            verify(fixture.exec("insert into civici(code,ebw_indiri,address_nu,geom) values('CV1','VIA ROMA','7',x'00')"));
            page.searchCivico();
            var panel = page.civicoPanel;
            tryCompare(page.civicoPopup, "opened", true, 5000);
            compare(panel.mode, 1);
            var grid = findChild(panel, "numberGrid");
            verify(grid.rows() >= 2);
            compare(grid.cellValue(0, 1), "Crea nuovo civico");
            var row = -1;
            for (var i = 1; i < grid.rows(); ++i) {
                if (grid.cellValue(i, 1) === "7")
                    row = i;
            }
            verify(row > 0);
            panel.pickNumber(row);
            tryCompare(page.civicoPopup, "visible", false, 5000);
            compare(findChild(page, "civicoValue").text, "7");
            compare(ediDb.getSetting("civico_addr", ""), "VIA ROMA");

            // Detail pages save first and open with the node code.
            findChild(page, "notesField").text = "nuove";
            mouseClick(findChild(page, "editInf"));
            settle();
            compare(win.currentPage.title, "Nodo dettagli: " + code);
            compare(sql("select notes||'|'||civico||'|'||source" + where), "nuove|7|2");
            verify(leave());
            mouseClick(findChild(page, "editRete"));
            settle();
            compare(win.currentPage.title, "Infrastruttura di rete: " + code);
            verify(leave());
            findChild(page, "notesField").text = "uscita";
            verify(leave());
            compare(sql("select notes" + where), "uscita");
        }

        // The attachments at the end of a long node form are reachable through its scroll bar.
        function test_endOfNodeFormReachable_data() {
            return [{ tag: "format 0", format: 0, qml: "dataforms/NodiPt.qml" },
                    { tag: "as-built", format: 1, qml: "dataforms/NodiPtAb.qml" }];
        }
        function test_endOfNodeFormReachable(data) {
            verify(fixture.loadProject(data.format));
            createWindow();
            ediDb.setCurrentNode(sql("select code from nodi_pt where source<>3 order by pkid limit 1"));
            FormEnd.reachAttachments(tc, open(data.qml));
        }

        function test_nodiPtReadOnly() {
            verify(fixture.loadProject(0, 1));
            var code = sql("select code from nodi_pt where source<>3 order by code limit 1");
            createWindow(true);
            ediDb.setCurrentNode(code);
            var page = open("dataforms/NodiPt.qml");
            verify(page.found);
            verify(!findChild(page, "notesField").enabled);
            verify(!findChild(page, "searchCivico").enabled);
            verify(leave());
            ediDb.setCurrentNode("NESSUNO");
            page = open("dataforms/NodiPt.qml");
            verify(findChild(page, "notFound").visible);
        }

        // --- address picker

        function test_panelCivico_data() {
            return [{ tag: "empty session lists every street" }, { tag: "stored street" },
                    { tag: "lower case matches" }, { tag: "new street upper-cased" },
                    { tag: "particle refused" }];
        }

        function test_panelCivico(data) {
            verify(fixture.loadProject(0));
            decodes();
            ediDb.setSetting("civico_addr", "");
            verify(fixture.exec("insert into civici(code,ebw_indiri,address_nu,geom) values('CA','VIA ROMAZQ','1',x'00'),"
                                + "('CB','VIA ROMAZQ','2',x'00'),('CC','PIAZZA DUOMOZQ','5',x'00')"));
            var code = someNode();
            verify(fixture.exec("update nodi_pt set indirizzo=NULL, civico=NULL where code='" + code + "'"));
            createWindow();
            ediDb.setCurrentNode(code);
            var page = open("dataforms/NodiPt.qml");
            var panel = page.civicoPanel;
            picks.target = panel;
            picks.clear();
            var streets = findChild(panel, "streetGrid");
            var numbers = findChild(panel, "numberGrid");
            if (data.tag === "empty session lists every street") {
                page.searchCivico();
                compare(panel.mode, 0);
                var streetCount = Number(sql("select count(*) from (select ebw_indiri from civici where ebw_indiri "
                                             + "is not null union select indirizzo from nodi_pt where source<>3 and "
                                             + "indirizzo is not null)"));
                compare(streets.rows(), streetCount);
                verify(streets.cellValue(0, 0) !== "C");
            } else if (data.tag === "stored street") {
                page.searchCivico();
                panel.streetText = "DUOMOZQ";
                panel.search();
                compare(streets.cellValue(0, 1), "Crea nuovo indirizzo");
                compare(streets.cellValue(1, 1), "PIAZZA DUOMOZQ");
                panel.pickStreet(1);
                compare(panel.mode, 1);
                compare(numbers.cellValue(1, 1), "5");
                panel.pickNumber(1);
                compare(picks.count, 1);
                compare(picks.signalArguments[0][0], "PIAZZA DUOMOZQ");
                compare(picks.signalArguments[0][1], "5");
                compare(page.indirizzo, "PIAZZA DUOMOZQ");
                tryCompare(page.civicoPopup, "visible", false, 5000);
                page.indirizzo = "";
                page.searchCivico(); // a later session opens on the stored street
                compare(panel.mode, 1);
                compare(panel.streetText, "PIAZZA DUOMOZQ");
                compare(numbers.rows(), 2);
            } else if (data.tag === "lower case matches") {
                page.searchCivico();
                panel.streetText = "romazq";
                panel.search();
                compare(streets.rows(), 2);
                compare(streets.cellValue(1, 1), "VIA ROMAZQ");
            } else if (data.tag === "new street upper-cased") {
                page.searchCivico();
                panel.streetText = "verdi nuova";
                panel.search();
                panel.pickStreet(0); // the create row
                compare(panel.mode, 2);
                findChild(panel, "newStreetNumber").text = "12b";
                panel.particle.currentIndex = panel.particle.find("VIA");
                verify(panel.saveNewStreet());
                compare(picks.count, 1);
                compare(picks.signalArguments[0][0], "VIA VERDI NUOVA");
                compare(picks.signalArguments[0][1], "12B");
                compare(ediDb.getSetting("civico_addr", ""), ""); // only list picks are remembered
            } else {
                page.searchCivico();
                panel.streetText = "piazza nuova";
                panel.search();
                panel.pickStreet(0);
                findChild(panel, "newStreetNumber").text = "1";
                verify(!panel.saveNewStreet());
                tryCompare(msgDlgOf(), "visible", true, 5000);
                compare(msgDlgOf().text, "L'indirizzo comincia con un tipo: PIAZZA\nPuoi disattivare il controllo");
                msgDlgOf().close();
                compare(picks.count, 0);
                panel.ignoreCheck = true;
                verify(panel.saveNewStreet());
                compare(picks.signalArguments[0][0], "VIA PIAZZA NUOVA");
            }
        }

        function msgDlgOf() { return findChild(win, "msgDlg"); }

        // --- node infrastructure

        function test_nodiInf() {
            verify(fixture.loadProject(0));
            decodes();
            var code = someNode();
            var other = sql("select code from nodi_pt where source<>3 and code<>'" + code + "' order by code limit 1");
            verify(ediDb.getFormNodiInf(other, false).rec_found);
            verify(fixture.exec("update nodi_inf set etichetta='DUP', fk_categoria_nodo=5 where code_node='" + other + "'"));
            verify(fixture.exec("update nodi_inf set etichetta='E1', fk_categoria_nodo=5, ui_res=0, ui_bus=0, ui_com=0, "
                                + "source=0 where code_node='" + code + "'"));
            var where = " from nodi_inf where code_node='" + code + "'";
            createWindow();
            var page = open("dataforms/NodiInf.qml", code);
            compare(page.title, "Nodo dettagli: " + code);
            var category = findChild(page, "cmbCategoria");
            // Three modes by category.
            verify(findChild(page, "groupMisure").visible);
            verify(!findChild(page, "groupEdificio").visible);
            category.currentIndex = indexOfPkid(category, 91);
            verify(findChild(page, "groupPosa").visible);
            verify(!findChild(page, "groupMisure").visible);
            category.currentIndex = indexOfPkid(category, 27);
            verify(findChild(page, "groupEdificio").visible);
            compare(findChild(page, "lblEtichetta").text, "UI dich. tot.:");
            // Counters into the label, which is then locked.
            var res = findChild(page, "uiRes");
            mouseClick(findChild(res, "plus"));
            mouseClick(findChild(res, "plus"));
            mouseClick(findChild(findChild(page, "uiBus"), "plus"));
            compare(findChild(page, "txtEtichetta").text, "3");
            verify(!findChild(page, "txtEtichetta").enabled);
            verify(leave());
            compare(sql("select etichetta||'|'||fk_categoria_nodo||'|'||ui_res||'|'||ui_bus||'|'||source" + where),
                    "3|27|2|1|2");

            // A label another node holds is refused outside a building category.
            page = open("dataforms/NodiInf.qml", code);
            category = findChild(page, "cmbCategoria");
            category.currentIndex = indexOfPkid(category, 5);
            mouseClick(findChild(findChild(page, "uiRes"), "minus"));
            mouseClick(findChild(findChild(page, "uiRes"), "minus"));
            mouseClick(findChild(findChild(page, "uiBus"), "minus"));
            findChild(page, "txtEtichetta").text = "dup";
            verify(!leave());
            tryCompare(msgDlgOf(), "visible", true, 5000);
            compare(msgDlgOf().title, "Salvataggio");
            compare(msgDlgOf().text, "Etichetta duplicata\nEtichetta già utilizzata");
            msgDlgOf().close();
            // Metres: "0,29" is 29 cm.
            findChild(page, "txtEtichetta").text = "E2";
            findChild(page, "txtProf").text = "0,29";
            verify(leave());
            compare(sql("select etichetta||'|'||profondita_cm||'|'||fk_categoria_nodo" + where), "E2|29|5");
        }

        function test_nodiInfAb_data() {
            return [{ tag: "building", scheda: 0, shown: ["cmbCategoria", "uiTot"], hidden: ["cmbTipologia", "cmbPropri", "restorationBoxes"] },
                    { tag: "manhole", scheda: 1, shown: ["cmbTipologia", "chkNuovaPosa", "cmbPropri", "restorationBoxes"], hidden: ["cmbCategoria", "txtSerial"] },
                    { tag: "cabinet", scheda: 2, shown: ["cmbTipologia", "txtSerial", "txtMatric"], hidden: ["chkNuovaPosa", "cmbPosa"] },
                    { tag: "access point", scheda: 4, shown: ["cmbPosa", "cmbEdificioPos", "txtNome"], hidden: ["cmbTipologia"] }];
        }

        function test_nodiInfAb(data) {
            verify(fixture.loadProject(1));
            verify(fixture.exec("insert or replace into idspec_id(pkid,descr,sigla) values(1,'POZZETTO 40','P'),(2,'ARMADIO','A')"));
            var code = sql("select code from nodi_pt where source<>3 order by code limit 1");
            verify(ediDb.getFormNodiInfAb(code, false).rec_found);
            verify(fixture.exec("update nodi_inf_ab set scheda=" + data.scheda + ", ripristino_acc=9, fl_riempimento=1, "
                                + "fk_spec_id=2, source=0 where code_node='" + code + "'"));
            createWindow();
            var page = open("dataforms/NodiInfAb.qml", code);
            verify(page.found);
            for (var i = 0; i < data.shown.length; ++i)
                verify(findChild(page, data.shown[i]).visible, data.shown[i]);
            for (i = 0; i < data.hidden.length; ++i)
                verify(!findChild(page, data.hidden[i]).visible, data.hidden[i]);
            if (data.scheda !== 0) {
                verify(findChild(page, "chkBinder").checked);
                verify(findChild(page, "chkGeogriglia").checked);
                verify(!findChild(page, "chkEntro3").checked);
            }
            findChild(page, "txtNome").text = "NOME " + data.scheda;
            verify(leave());
            // The extras come back as stored; "a riempimento" is kept only for a manhole type.
            compare(sql("select label||'|'||ripristino_acc||'|'||fl_riempimento||'|'||source from nodi_inf_ab "
                        + "where code_node='" + code + "'"), "NOME " + data.scheda + "|9|0|2");
        }

        // Typing into a counter: the building's total follows the digit just typed, on the
        // page and in the row saved (which the synchronisation sends).
        function test_totalFollowsTypedCounters_data() {
            return [{ tag: "as-built building", format: 1, qml: "dataforms/NodiInfAb.qml", table: "nodi_inf_ab",
                      set: "scheda=0, ebw_totale=79", total: "ebw_totale" },
                    { tag: "building", format: 0, qml: "dataforms/NodiInf.qml", table: "nodi_inf",
                      set: "fk_categoria_nodo=27, etichetta='79'", total: "etichetta" }];
        }

        function test_totalFollowsTypedCounters(data) {
            verify(fixture.loadProject(data.format));
            decodes();
            var code = sql("select code from nodi_pt where source<>3 order by code limit 1");
            verify(data.format === 0 ? ediDb.getFormNodiInf(code, false).rec_found
                                     : ediDb.getFormNodiInfAb(code, false).rec_found);
            verify(fixture.exec("update " + data.table + " set " + data.set + ", ui_res=40, ui_bus=0, ui_com=39, "
                                + "source=0 where code_node='" + code + "'"));
            createWindow();
            var page = open(data.qml, code);
            var field = findChild(findChild(page, "uiBus"), "field");
            field.forceActiveFocus();
            field.selectAll();
            keyClick(Qt.Key_5);
            keyClick(Qt.Key_0);
            compare(field.text, "50");
            var shown = data.format === 0 ? findChild(page, "txtEtichetta").text : findChild(page, "uiTot").text;
            compare(shown, "129");
            verify(leave());
            compare(sql("select " + data.total + "||'|'||ui_res||'|'||ui_bus||'|'||ui_com from " + data.table
                        + " where code_node='" + code + "'"), "129|40|50|39");
        }

        // --- house numbers

        function test_roeCivico() {
            verify(fixture.loadProject(0));
            var code = someNode();
            verify(fixture.exec("update nodi_inf set etichetta='roe5' where code_node='" + code + "'"));
            verify(fixture.exec("delete from roe_civici where etichetta_node='ROE5'"));
            verify(fixture.exec("insert into roe_civici(code,etichetta_node,topo,strada,civico,esponente,num_ui_res,"
                                + "num_ui_bus,source) values('CX1','ROE5','VIA','ROMA','9',NULL,2,1,0),"
                                + "('CX2','ROE5','VIA','ROMA','10','B',1,0,0)"));
            createWindow();
            var page = open("dataforms/RoeCivico.qml", code);
            compare(page.title, "Collegamento civici");
            compare(page.rows.length, 2);
            var list = findChild(page, "civiciList");
            tryCompare(list, "count", 2, 5000);
            compare(findChild(list, "number0").text, "10/B");
            compare(findChild(list, "number1").text, "9");

            // A new house number from the template, saved on leaving.
            mouseClick(findChild(page, "newCivico"));
            settle();
            var item = win.currentPage;
            compare(item.title, "Civico dettagli: ");
            compare(findChild(item, "txtTopo").text, "VIA");
            verify(leave()); // unchanged template: nothing made
            compare(sql("select count(*) from roe_civici where etichetta_node='ROE5'"), "2");
            mouseClick(findChild(page, "newCivico"));
            settle();
            item = win.currentPage;
            findChild(item, "txtStrada").text = " verdi ";
            findChild(item, "txtCivico").text = "4";
            mouseClick(findChild(findChild(item, "uiRes"), "plus"));
            verify(leave());
            compare(sql("select topo||'|'||strada||'|'||civico||'|'||num_ui_res||'|'||source from roe_civici "
                        + "where etichetta_node='ROE5' and strada='VERDI'"), "VIA|VERDI|4|1|1");
            compare(page.rows.length, 3);

            // An existing one changed; then deleted.
            page.openItem(page.rows[0].pkid);
            settle();
            item = win.currentPage;
            compare(findChild(item, "txtCivico").text, "10");
            findChild(item, "txtEsponente").text = "  ";
            verify(leave());
            compare(sql("select ifnull(esponente,'~')||'|'||source from roe_civici where code='CX2'"), "~|2");
            verify(page.deleteItem(page.rows[0].pkid));
            compare(page.rows.length, 2);
            compare(sql("select source from roe_civici where code='CX2'"), "3");
        }

        // --- network items and the map panel

        function test_nodiRete() {
            verify(fixture.loadProject(0));
            decodes();
            var code = someNode();
            verify(fixture.exec("delete from nodi_rete where code_node='" + code + "'"));
            verify(fixture.exec("insert into nodi_rete(code,code_node,fk_funzione,etichetta,scorta,source) values"
                                + "('BX1','" + code + "',2,'R1',0,0),('BX2','" + code + "',99,'R2',0,0)"));
            createWindow();
            var page = open("dataforms/NodiRete.qml", code);
            compare(page.title, "Infrastruttura di rete: " + code);
            compare(page.grid.rows(), 2); // an item without a decode row is listed here
            mouseClick(findChild(page, "newItem"));
            settle();
            var item = win.currentPage;
            verify(item.title.indexOf("Nodo rete: ") === 0);
            var newCode = item.code;
            findChild(item, "txtEtichetta").text = "NUOVO";
            findChild(item, "txtScorta").text = "";
            verify(!leave()); // an empty spare cannot be saved
            findChild(item, "txtScorta").text = "150";
            verify(leave());
            compare(sql("select etichetta||'|'||scorta||'|'||source from nodi_rete where code='" + newCode + "'"),
                    "NUOVO|150|1");
            compare(page.grid.rows(), 3);

            // The map panel: " (150 cm)", buttons only where housing units are served.
            verify(fixture.exec("update nodi_rete set fk_funzione=2 where code='" + newCode + "'"));
            verify(fixture.exec("update nodi_rete set fk_funzione=5 where code='BX2'"));
            compare(root.panelComponent.status, Component.Ready, root.panelComponent.errorString());
            var panel = createTemporaryObject(root.panelComponent, root, { width: 600, height: 300 });
            panel.openNode(0);
            verify(findChild(panel, "noNode").visible);
            panel.openNode(ediDb.getNttId(0, code));
            compare(panel.items.length, 3);
            var rows = panel.items.map(function(r) { return r.code; });
            var withSpare = rows.indexOf(newCode);
            tryVerify(function() { return findChild(panel, "function" + withSpare) !== null; }, 5000);
            compare(findChild(panel, "function" + withSpare).text, "ROE (150 cm)");
            compare(findChild(panel, "function" + rows.indexOf("BX1")).text, "ROE");
            verify(!findChild(panel, "ui" + rows.indexOf("BX2")).visible);
            clickedSpy.target = panel; clickedSpy.clear();
            addSpy.target = panel; addSpy.clear();
            delSpy.target = panel; delSpy.clear();
            var b1 = rows.indexOf("BX1");
            mouseClick(findChild(panel, "ui" + b1));
            mouseClick(findChild(panel, "add" + b1));
            mouseClick(findChild(panel, "del" + b1));
            compare(clickedSpy.count, 2);
            compare(addSpy.count, 1);
            compare(delSpy.count, 1);
            compare(delSpy.signalArguments[0][0], panel.items[b1].pkid);
        }

        // --- neighbours: route ends with categories, cable ends with labels

        function test_routeAndCableEnds() {
            verify(fixture.loadProject(0));
            decodes();
            var route = sql("select code from tratte_ln where source<>3 order by code limit 1");
            var rec = ediDb.getFormTratteLn(route, false);
            verify(rec.nodo_a > 0);
            var nodeA = ediDb.getNttCode(0, rec.nodo_a);
            verify(ediDb.getFormNodiInf(nodeA, false).rec_found);
            verify(fixture.exec("update nodi_inf set fk_categoria_nodo=91, etichetta='LBL' where code_node='" + nodeA + "'"));
            createWindow();
            ediDb.setCurrentSegment(route);
            var page = open("dataforms/TratteLn.qml");
            compare(findChild(page, "nodeAText").text, nodeA + " - ROE");
            verify(leave());

            verify(fixture.exec("insert or replace into idcavo(pkid,descr,nfibre) values(9012,'F12',12)"));
            verify(fixture.exec("insert into collcavo(code,source,id_cavo,node_start,node_end) values('XN',0,9012,'"
                                + nodeA + "','NOPE')"));
            var cable = open("dataforms/CollCavoItem.qml", "XN");
            compare(findChild(cable, "nodeStart").text, nodeA + " - LBL");
            compare(findChild(cable, "nodeEnd").text, "NOPE - NON VALIDO");
            verify(leave());
            compare(sql("select count(*) from nodi_inf where code_node='NOPE'"), "0");
        }
    }
}
