import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

// The as-built node pages inside the real main window: the node form by sheet kind, its
// summaries and detail pages, bays and splices, and the accessories with their editor.
Item {
    id: root
    width: 1000
    height: 800

    property var mainComponent: Qt.createComponent("qrc:/main.qml")

    TestCase {
        id: tc
        name: "NodeAbForms"
        when: windowShown

        property var win: null

        function createWindow(priv) {
            ediDb.setMetadata_i("edit_ses", 1);
            ediDb.setMetadata("edit_dt", "2024-01-01 10:00:00");
            // The home page reads the rights again whenever the stack comes back to it.
            ediDb.setMetadata_i("priv", priv === undefined ? 128 : priv);
            compare(root.mainComponent.status, Component.Ready, root.mainComponent.errorString());
            win = createTemporaryObject(root.mainComponent, root);
            verify(win !== null);
            findChild(win, "timerEdits").running = false;
            win.userPriv = priv === undefined ? 128 : priv;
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
        function msgDlg() { return findChild(win, "msgDlg"); }

        function expectMessage(title, text) {
            tryCompare(msgDlg(), "visible", true, 5000);
            compare(msgDlg().title, title);
            compare(msgDlg().text, text);
            msgDlg().close();
            tryCompare(msgDlg(), "visible", false, 5000);
        }

        // A generated format-1 project with named decode rows of the node's tables.
        function loadProject() {
            verify(fixture.loadProject(1));
            var rows = {
                IDSCHEDA_NODI: "(0,'EDIFICIO'),(1,'POZZETTO'),(2,'COLONNINA'),(3,'PUNTO DELIVERY'),(4,'ACCESS POINT'),(5,'POP')",
                IDMAN_BH: "(0,'ND','ND'),(1,'Rete FTTH','FTTH'),(2,'Rete MAN','MAN'),(3,'Backhaul','BH')",
                IDBAY: "(0,'N.D.'),(1,'Telaio A'),(2,'Telaio B'),(3,'Telaio C')",
                IDSPEC_ID_SPLICE: "(0,'N.D.'),(1,'Muffola 1'),(2,'Muffola 2'),(3,'Muffola 3'),(4,'Muffola 4')",
                IDTIPO_POSA: "(0,'N.D.'),(1,'Interrata'),(2,'Aerea')",
                IDNODO_ITEM: "(0,'N.D.','A'),(1,'Staffa','A'),(2,'Scala','E'),(3,'Palo','N'),(4,'Targa','N'),(5,'Chiusino','A')",
                IDPROPRI: "(1,'Comune')", IDSPEC_ID: "(1,'Pozzetto 40','P')", IDBUILDING_TYPE: "(1,'Villetta')",
                IDAVANZA: "(1,'Posato')", IDCANTIERE: "(1,'Cantiere 1')", IDRIPRISTINO: "(1,'Asfalto')"
            };
            for (var table in rows) {
                var columns = rows[table].split("),(")[0].split(",").length === 3 ? "(pkid,descr,sigla)" : "(pkid,descr)";
                verify(fixture.exec("insert or replace into " + table + columns + " values" + rows[table]), table);
            }
        }

        // A live node of the sheet kind with network elements or accessories as asked.
        function nodeOf(where) {
            var code = sql("select n.code from nodi_pt n join nodi_inf_ab i on i.code_node=n.code where n.source<>3 and "
                           + where + " order by n.code limit 1");
            verify(code !== "", where);
            return code;
        }

        // --- node form

        function test_nodiPtAbSheetKinds_data() {
            return [{ tag: "0 building", scheda: 0, text: "EDIFICIO - FTTH", shown: ["buildingTypeValue", "numUiValue"],
                      hidden: ["nomeValue", "proprietarioValue", "categoriaValue", "ripristinoValue"] },
                    { tag: "1 manhole", scheda: 1, text: "POZZETTO - FTTH",
                      shown: ["proprietarioValue", "categoriaValue", "ripristinoValue"], hidden: ["nomeValue", "numUiValue"] },
                    { tag: "2 cabinet", scheda: 2, text: "COLONNINA - FTTH", shown: ["nomeValue", "categoriaValue"],
                      hidden: ["proprietarioValue", "buildingTypeValue"] },
                    { tag: "3 delivery point", scheda: 3, text: "PUNTO DELIVERY - FTTH", shown: ["proprietarioValue"],
                      hidden: ["nomeValue", "categoriaValue"] },
                    { tag: "4 access point", scheda: 4, text: "ACCESS POINT - FTTH", shown: ["proprietarioValue", "ripristinoValue"],
                      hidden: ["categoriaValue", "numUiValue"] },
                    { tag: "5 point of presence", scheda: 5, text: "POP - FTTH", shown: ["nomeValue"],
                      hidden: ["proprietarioValue", "categoriaValue", "buildingTypeValue"] }];
        }

        function test_nodiPtAbSheetKinds(data) {
            loadProject();
            var code = nodeOf("1=1");
            verify(fixture.exec("update nodi_inf_ab set scheda=" + data.scheda + ", fk_man_bh=1, label='Armadio 7', "
                                + "fk_propri=1, fk_spec_id=1, fl_riempimento=1, ebw_totale=6, fk_building_type=1, "
                                + "ripristino_lun_cm=150, ripristino_cm=40, fk_ripristino=1, fk_avanza=1, "
                                + "fk_cantiere=9 " // a site the decode table does not know
                                + "where code_node='" + code + "'"));
            createWindow();
            ediDb.setCurrentNode(code);
            var page = open("dataforms/NodiPtAb.qml");
            compare(page.title, "Nodo: " + code);
            verify(page.found);
            compare(findChild(page, "schedaValue").text, data.text);
            for (var i = 0; i < data.shown.length; ++i)
                verify(findChild(page, data.shown[i]).visible, data.shown[i]);
            for (i = 0; i < data.hidden.length; ++i)
                verify(!findChild(page, data.hidden[i]).visible, data.hidden[i]);
            compare(findChild(page, "avanzaValue").text, "Posato");
            compare(findChild(page, "cantiereValue").text, "N.D.");
            if (data.scheda === 2)
                compare(findChild(page, "nomeValue").text, "Armadio 7");
            if (data.scheda === 1)
                compare(findChild(page, "categoriaValue").text, "Pozzetto 40 a riempimento");
            if (data.scheda === 4)
                compare(findChild(page, "ripristinoValue").text, "1.50 x 0.40 m Asfalto");
            if (data.scheda === 0)
                compare(findChild(page, "numUiValue").text, "6");
        }

        function test_nodiPtAbSummariesAndPages() {
            loadProject();
            // A manhole with bays of two types, splices and two accessories.
            var code = nodeOf("i.scheda=1 and exists(select 1 from nodi_rete_ab r where r.code_node=n.code and r.scheda=0 "
                              + "and r.source<>3 group by r.code_node having count(distinct r.fk_bay)=2)");
            verify(fixture.exec("delete from nodi_items where code_node='" + code + "'"));
            verify(fixture.exec("insert into nodi_items(code,code_node,fk_nodo_item,num_items,source) values"
                                + "('IX1','" + code + "',1,3,0),('IX2','" + code + "',3,2,0)"));
            verify(fixture.exec("update nodi_pt set indirizzo='VIA ROMA', civico='3', source=0 where code='" + code + "'"));
            var rec = ediDb.getFormNodiPtAb(code, false);
            createWindow();
            ediDb.setCurrentNode(code);
            var page = open("dataforms/NodiPtAb.qml");
            compare(findChild(page, "numRete0").text, "2");
            compare(findChild(page, "rete0").text, rec.rete_0);
            verify(rec.rete_0.indexOf("; ") > 0);
            compare(findChild(page, "numRete1").text, String(rec.num_rete_1));
            compare(findChild(page, "accValue").text, "5 Tipo: Staffa; Palo");
            compare(findChild(page, "addressField").text, "VIA ROMA");

            // The address is typed in and saved when a detail page opens.
            findChild(page, "civicoField").text = "5A";
            mouseClick(findChild(page, "openRete"));
            settle();
            compare(win.currentPage.title, "Infrastruttura di rete: " + code);
            compare(sql("select civico||'|'||source from nodi_pt where code='" + code + "'"), "5A|2");
            var reti = win.currentPage;
            compare(reti.bayGrid.rows(), 2);
            compare(reti.spliceGrid.rows(), rec.num_rete_1);
            verify(leave());
            mouseClick(findChild(page, "openItems"));
            settle();
            compare(win.currentPage.title, "Accessori nodo: " + code);
            compare(win.currentPage.nodoTipo, "N");
            compare(win.currentPage.grid.rows(), 2);
            verify(leave());

            // Copy and paste of the node's properties.
            var clipboard = page.clipboard;
            verify(!findChild(clipboard.menu, "pasteItem").enabled);
            findChild(clipboard.menu, "copyItem").triggered();
            compare(win.nodoCopiato, code);
        }

        function test_nodiPtAbUnknownCodeWithQuote() {
            loadProject();
            createWindow();
            var before = sql("select count(*) from nodi_inf_ab");
            ediDb.setCurrentNode("N'1 or '1'='1");
            var page = open("dataforms/NodiPtAb.qml");
            verify(!page.found);
            verify(findChild(page, "notFound").visible);
            compare(sql("select count(*) from nodi_inf_ab"), before);
        }

        // --- bays and splices

        function test_bayPageLeftUnchangedWritesNothing() {
            loadProject();
            var bay = sql("select code from nodi_rete_ab where scheda=0 and source<>3 order by code limit 1");
            // A type without a decode row and a hidden splice type stay as stored.
            verify(fixture.exec("update nodi_rete_ab set fk_bay=99, fk_spec_id_splice=3, pta_enel=2, source=0, "
                                + "dt_local='2000-01-01 00:00:00' where code='" + bay + "'"));
            createWindow();
            var page = open("dataforms/NodiBayItem.qml", bay);
            compare(page.title, "Dettagli elemento: " + bay);
            verify(findChild(page, "cmbBay").visible);
            verify(!findChild(page, "cmbSplice").visible);
            verify(findChild(page, "txtAcceptance").visible);
            verify(leave());
            compare(sql("select dt_local||'|'||source from nodi_rete_ab where code='" + bay + "'"), "2000-01-01 00:00:00|0");

            page = open("dataforms/NodiBayItem.qml", bay);
            var man4 = Number(sql("select man_4 from nodi_rete_ab where code='" + bay + "'"));
            findChild(page, "man4").step(1); // below the fold: no click reaches it
            verify(leave());
            compare(sql("select fk_bay||'|'||fk_spec_id_splice||'|'||pta_enel||'|'||man_4||'|'||source from nodi_rete_ab "
                        + "where code='" + bay + "'"), "99|3|2|" + (man4 + 1) + "|2");
        }

        function test_newSpliceAndRights() {
            loadProject();
            var code = nodeOf("i.scheda=1");
            createWindow();
            var page = open("dataforms/NodiReteAb.qml", code);
            var splices = page.spliceGrid.rows();
            mouseClick(findChild(page, "newSplice"));
            settle();
            var item = win.currentPage;
            verify(item.title.indexOf("Dettagli elemento: ") === 0);
            verify(!findChild(item, "cmbBay").visible);
            verify(findChild(item, "cmbSplice").visible);
            verify(leave());
            compare(page.spliceGrid.rows(), splices + 1);

            // Without the right a deletion is refused with its message.
            win.userPriv = 0;
            page.askDelete(Number(sql("select pkid from nodi_rete_ab where code_node='" + code + "' and source<>3 limit 1")));
            expectMessage("Autorizzazione", "Non hai i diritti per questa operazione");
            compare(page.spliceGrid.rows(), splices + 1);
        }

        // --- accessories

        function test_itemEditor_data() {
            return [{ tag: "building node", tipo: "E", types: ["Chiusino", "N.D.", "Scala", "Staffa"] },
                    { tag: "other node", tipo: "N", types: ["Chiusino", "N.D.", "Palo", "Staffa", "Targa"] },
                    { tag: "a quote in the node type", tipo: "E' or '1'='1", types: ["Chiusino", "N.D.", "Palo", "Staffa", "Targa"] }];
        }

        function test_itemEditor(data) {
            loadProject();
            var code = nodeOf("1=1");
            verify(fixture.exec("delete from nodi_items where code_node='" + code + "'"));
            createWindow();
            var page = open("dataforms/NodiItems.qml", { nodoCode: code, nodoTipo: data.tipo });
            compare(page.grid.rows(), 0);
            mouseClick(findChild(page, "addItem"));
            tryCompare(page.editorPopup, "opened", true, 5000);
            var editor = page.editor;
            var combo = findChild(editor, "cmbTipo");
            var listed = [];
            for (var i = 0; i < combo.model.length; ++i)
                listed.push(combo.model[i].descr);
            compare(listed, data.types);
            compare(combo.model[combo.currentIndex].pkid, 0);
            compare(findChild(editor, "numField").text, "1");

            // Refusals: no type, then no pieces.
            verify(!editor.save());
            expectMessage("Salvataggio", "Impossibile continuare\nManca Tipo");
            combo.currentIndex = combo.find("Staffa");
            findChild(editor, "numField").text = " 0 ";
            verify(!editor.save());
            expectMessage("Salvataggio", "Impossibile continuare\nManca Pezzi");
            compare(sql("select count(*) from nodi_items where code_node='" + code + "'"), "0");

            mouseClick(findChild(editor, "plus"));
            mouseClick(findChild(editor, "plus"));
            findChild(editor, "notesField").text = "due staffe";
            mouseClick(findChild(editor, "saveButton"));
            tryCompare(page.editorPopup, "visible", false, 5000);
            compare(page.grid.rows(), 1);
            compare(sql("select num_items||'|'||notes||'|'||(select descr from idnodo_item where pkid=fk_nodo_item) "
                        + "from nodi_items where code_node='" + code + "'"), "2|due staffe|Staffa");
        }
    }
}
