import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

// The format-1 drop panels of the project map page: the new-drop panel a link from a
// building opens, and the drops panel drawing a node's drop chains, in the real main window
// over the real model and project map item on a generated format-1 project.
Item {
    id: root
    width: 1000
    height: 800

    MapTestCase {
        name: "DropPanels"

        // Node keys by their as-built sheet: buildings (scheda 0) with and without drops,
        // and a node that is not a building.
        function nodeWhere(condition) {
            return Number(sql("select p.pkid from nodi_pt p join nodi_inf_ab b on b.code_node=p.code and b.source<>3 "
                              + "where p.source<>3 and " + condition + " order by p.pkid limit 1"));
        }
        function buildingWithDrops() {
            return nodeWhere("b.scheda=0 and p.code in (select code_building from terminazione_drop where source<>3)");
        }
        function buildingWithoutDrops() {
            return nodeWhere("b.scheda=0 and p.code not in (select code_building from terminazione_drop "
                             + "where source<>3 and code_building is not null)");
        }
        function notBuilding(other) { return nodeWhere("b.scheda>=1 and p.pkid<>" + other); }

        // The lines the drops panel draws for a building: one per live drop with a live chain.
        function liveDrops(buildingCode) {
            return Number(sql("select count(*) from terminazione_drop d where d.source<>3 and d.code_building='"
                              + buildingCode + "' and exists (select 1 from terminazione_nodi n "
                              + "where n.code_drop=d.code and n.source<>3)"));
        }
        function termLines() { return map().countFeatures("termLine", false); }

        // The decode tables the panels read: a download fills them, the generated project not.
        function fillDecodes() {
            verify(fixture.exec("insert or replace into idscheda_nodi(pkid,descr) values(0,'EDIFICIO'),(1,'POZZETTO'),"
                                + "(2,'ARMADIO')"));
            verify(fixture.exec("delete from idterm_tipo_nodo"));
            verify(fixture.exec("insert into idterm_tipo_nodo(pkid,descr) values(1,'Primo'),(2,'Intermedio')"));
            verify(fixture.exec("delete from idsheath_id"));
            verify(fixture.exec("insert into idsheath_id(pkid,descr) values(4,'A'),(0,'B'),(7,'C')"));
            verify(fixture.exec("delete from idimpianto"));
            verify(fixture.exec("insert into idimpianto(pkid,descr) values(5,'X'),(6,'Y')"));
        }

        function button(panel, name) { return findChild(panel, name); }

        // Where a map position is on the map item, in the current (unrotated) view.
        function screenOf(p) {
            var cx = map().width / 2;
            var cy = map().height / 2;
            var c = map().screenToWorld(cx, cy);
            var right = map().screenToWorld(cx + 100, cy);
            var down = map().screenToWorld(cx, cy + 100);
            return Qt.point(cx + (p.x - c.x) * 100 / (right.x - c.x), cy + (p.y - c.y) * 100 / (down.y - c.y));
        }

        // The drops panel open on a node selected on the map: the command opens it, and while
        // open it follows the selection.
        function openDrops(pkid) {
            page.setMode(0);
            selectNodeOnMap(pkid);
            var panel = page.terminazioniPanel;
            if (!panel.visible)
                page.runCommand(7);
            verify(panel.visible);
            compare(panel.codeText, "Cod: " + ediDb.getNttCode(0, pkid));
            return panel;
        }

        // A link from the start node to the target, as the user makes it on the map.
        function link(start, target) {
            page.setMode(0);
            selectNodeOnMap(start);
            page.runCommand(4);
            compare(page.title, "Collega nodi");
            selectNodeOnMap(target);
            page.runCommand(0);
        }

        function test_linkFromNode_data() {
            return [
                { tag: "building, empty name", building: true, name: "", stored: "Nuovo" },
                { tag: "building, named", building: true, name: "Drop nord", stored: "Drop nord" },
                { tag: "not a building", building: false }
            ];
        }

        // A format-1 link from a building opens the new-drop panel instead of linking a route;
        // its save writes one drop and its first node row, and the building's drawing shows it.
        function test_linkFromNode(data) {
            openMap(1);
            fillDecodes();
            var building = buildingWithDrops();
            var start = data.building ? building : notBuilding(0);
            var feeder = notBuilding(start);
            verify(start > 0 && feeder > 0);
            var buildingCode = ediDb.getNttCode(0, building);
            var lines = 0;
            if (data.building) {
                openDrops(building);
                mouseClick(button(page.terminazioniPanel, "inButton"));
                lines = termLines();
                compare(lines, liveDrops(buildingCode));
            }
            var routes = count("tratte_ln");
            var drops = count("terminazione_drop");
            var chains = count("terminazione_nodi");

            link(start, feeder);
            var panel = page.newTermPanel;
            if (!data.building) {
                verify(!panel.visible);
                compare(count("tratte_ln"), routes + 1);
                compare(count("terminazione_drop"), drops);
                return;
            }
            tryCompare(panel, "visible", true);
            compare(page.title, "Seleziona nodo");
            compare(count("tratte_ln"), routes);
            // The combos (sorted by text) start on the entry with pkid 0, else on the first; the
            // cable chosen here is stored.
            compare(panel.cavoBox.currentText, "B");
            compare(panel.impiantoBox.currentText, "X");
            compare(panel.tipoBox.currentText, "Intermedio");
            panel.cavoBox.currentIndex = 2;
            panel.nameField.text = data.name;
            mouseClick(button(panel, "salvaButton"));
            verify(!panel.visible);
            compare(takeMessage(), "");

            compare(count("terminazione_drop"), drops + 1);
            compare(count("terminazione_nodi"), chains + 1);
            var drop = sql("select code from terminazione_drop where source<>3 order by pkid desc limit 1");
            compare(sql("select nome||'|'||code_building||'|'||fk_sheath_id||'|'||fk_impianto from terminazione_drop "
                        + "where code='" + drop + "'"),
                    [data.stored, buildingCode, 7, 5].join("|"));
            compare(sql("select code_node||'|'||orderid||'|'||fk_term_tipo_nodo from terminazione_nodi "
                        + "where source<>3 and code_drop='" + drop + "'"),
                    [ediDb.getNttCode(0, feeder), 0, 2].join("|"));

            // The building's drops now include the new one.
            openDrops(building);
            mouseClick(button(page.terminazioniPanel, "inButton"));
            compare(termLines(), lines + 1);
            // And the feeder's buildings view has the new drop's role.
            openDrops(feeder);
            mouseClick(button(page.terminazioniPanel, "homeButton"));
            verify(termLines() >= 1);
            verify(page.terminazioniPanel.roleText.indexOf("Intermedio") >= 0, page.terminazioniPanel.roleText);
        }

        // The drops panel: buttons by the node's sheet, roles, selection only from a building's
        // incoming lines with the right to edit, and the selected line deleted.
        function test_dropRoles() {
            openMap(1);
            fillDecodes();
            var building = buildingWithDrops();
            var code = ediDb.getNttCode(0, building);
            var panel = openDrops(building);
            compare(panel.typeText, "EDIFICIO");
            verify(button(panel, "inButton").enabled);
            verify(!button(panel, "outButton").enabled);
            verify(!button(panel, "homeButton").enabled);
            var select = button(panel, "selectButton");
            verify(!select.enabled);

            mouseClick(button(panel, "inButton"));
            compare(panel.roleText, "Ruolo: EDIFICIO");
            var drawn = termLines();
            verify(drawn > 0);
            compare(drawn, liveDrops(code));
            verify(select.enabled);
            // Selecting needs the right to edit.
            win.userPriv = 8;
            verify(!select.enabled);
            win.userPriv = 128;
            verify(select.enabled);
            mouseClick(button(panel, "hideButton"));
            compare(panel.roleText, "");
            compare(termLines(), 0);
            verify(!select.enabled);

            // A node that is not a building: its outgoing chain and its buildings.
            var feeder = Number(sql("select p.pkid from nodi_pt p join terminazione_nodi n on n.code_node=p.code "
                                    + "join terminazione_drop d on d.code=n.code_drop where d.code_building='" + code
                                    + "' and n.orderid=0 and n.source<>3 order by n.pkid limit 1"));
            verify(feeder > 0);
            openDrops(feeder);
            verify(panel.typeText !== "EDIFICIO" && panel.typeText !== "N.D.", panel.typeText);
            verify(button(panel, "outButton").enabled);
            verify(button(panel, "homeButton").enabled);
            mouseClick(button(panel, "homeButton"));
            verify(panel.roleText.indexOf("Primo") >= 0, panel.roleText);
            verify(termLines() >= 1);
            verify(!select.enabled);
            mouseClick(button(panel, "inButton"));
            verify(!select.enabled);

            // Back on the building: a tap on one of its lines selects it, and it is deleted.
            var row = Number(sql("select n.pkid from terminazione_nodi n join terminazione_drop d on d.code=n.code_drop "
                                 + "where d.code_building='" + code + "' and n.source<>3 and d.source<>3 "
                                 + "order by n.orderid, n.pkid limit 1"));
            var to = showNode(Number(sql("select p.pkid from nodi_pt p join terminazione_nodi n on n.code_node=p.code "
                                         + "where n.pkid=" + row)));
            openDrops(building);
            var from = map().getCenter();
            mouseClick(button(panel, "inButton"));
            mouseClick(select);
            compare(page.title, "Cancella terminazione");
            verify(panel.visible);
            // Near the building, clear of the panels.
            var a = screenOf(from);
            var b = screenOf(to);
            var f = Math.min(0.5, 120 / Math.sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y)));
            mouseClick(map(), a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
            tryCompare(map(), "selTerm", row);
            page.runCommand(0);
            compare(takeMessage(), "");
            compare(page.title, "Seleziona nodo");
            compare(termLines(), 0);
            compare(sql("select source from terminazione_nodi where pkid=" + row), "3");
            compare(liveDrops(code), drawn - 1);
        }

        // Nothing to draw from: a building without drops says there is nothing to select; a
        // node whose form cannot be read leaves no earlier node's buttons behind.
        function test_nothingToDraw() {
            openMap(1);
            var building = buildingWithoutDrops();
            var panel = openDrops(building);
            mouseClick(button(panel, "inButton"));
            compare(panel.roleText, "Ruolo: EDIFICIO");
            compare(termLines(), 0);
            mouseClick(button(panel, "selectButton"));
            compare(takeMessage(), "Terminazioni|Nessuna terminazione in mappa");
            compare(page.title, "Seleziona nodo");

            verify(fixture.exec("alter table nodi_inf_ab rename to nodi_inf_ab_away"));
            try {
                panel.setNode(ediDb.getNttCode(0, building));
            } finally {
                verify(fixture.exec("alter table nodi_inf_ab_away rename to nodi_inf_ab"));
            }
            compare(panel.notesText, "Selezionare nodo");
            compare(panel.scheda, -1);
            verify(!button(panel, "inButton").enabled);
        }

        // A read-only project: the save is refused by the page and, past it, by the model;
        // nothing is written and the panel stays open.
        function test_readOnlyWritesNothing() {
            openMap(1, 128, 1);
            var panel = page.newTermPanel;
            var building = buildingWithDrops();
            panel.setNode(building, notBuilding(building));
            panel.show();
            var drops = count("terminazione_drop");
            var chains = count("terminazione_nodi");
            mouseClick(button(panel, "salvaButton"));
            compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione");
            verify(panel.visible);
            win.prjIsReadOnly = false;
            mouseClick(button(panel, "salvaButton"));
            compare(takeMessage(), "");
            verify(panel.visible);
            compare(count("terminazione_drop"), drops);
            compare(count("terminazione_nodi"), chains);
            mouseClick(button(panel, "annullaButton"));
            verify(!panel.visible);
        }
    }
}
