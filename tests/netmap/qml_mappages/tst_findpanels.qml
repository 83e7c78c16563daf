import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/dataforms"

Item {
    id: root
    width: 900
    height: 700

    // The map item as the pop-ups use it.
    QtObject {
        id: fakeMap
        property var calls: []
        function zoomFitNtt(table, pkid) { calls.push(["zoom", table, pkid]); }
        function setSelectedGrafo(pkid) { calls.push(["grafo", pkid]); }
    }

    Component { id: trattaComponent; FindTrattePanel { generalMap: fakeMap } }
    Component { id: civicoComponent; FindCivicoPanel { generalMap: fakeMap } }
    Component { id: grafoComponent; FindGrafoPanel { generalMap: fakeMap } }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "FindPanels"
        when: windowShown

        function init() {
            fakeMap.calls = [];
        }

        function open(component, format) {
            verify(fixture.reset(format));
            return shown(createTemporaryObject(component, root));
        }

        function shown(panel) {
            panel.open();
            tryCompare(panel, "opened", true);
            return panel;
        }

        function column(grid, col) {
            var values = [];
            for (var r = 0; r < grid.rows(); ++r)
                values.push(grid.cellValue(r, col));
            return values;
        }

        function putRoute(pkid, code, inf) {
            verify(fixture.put("tratte_ln", code, { pkid: pkid, source: 0 }));
            verify(fixture.put(inf.table, "I" + code, inf.values));
        }

        function test_routeCodeInLowerCaseIsFound() {
            var panel = open(trattaComponent, 0);
            putRoute(1, "T1", { table: "tratte_inf", values: { code_tratta: "T1", lun_tratto_cm: 1250, source: 0 } });
            putRoute(2, "T2", { table: "tratte_inf", values: { code_tratta: "T2", source: 0 } });
            panel.codeField.text = "  t1 ";
            verify(panel.search());
            compare(column(panel.grid, 2), ["T1"]);
            compare(panel.grid.cellValue(0, 4), 12.5);

            panel.command("pick", 0);
            compare(fakeMap.calls, [["zoom", "tratte_ln", 1]]);
            var opened = createTemporaryObject(spyComponent, root, { target: panel, signalName: "openTratta" });
            panel.command("open", 0);
            compare(opened.count, 1);
            compare(opened.signalArguments[0][0], "T1");
            verify(!panel.opened);
        }

        function test_formatOneRouteCodeAlsoMatchesShpId() {
            var panel = open(trattaComponent, 1);
            putRoute(1, "T1", { table: "tratte_inf_ab", values: { code_tratta: "T1", shp_id: "SHP9", source: 0 } });
            putRoute(2, "SHP9X", { table: "tratte_inf_ab", values: { code_tratta: "SHP9X", source: 0 } });
            panel.codeField.text = "shp9";
            verify(panel.search());
            compare(column(panel.grid, 2), ["T1"]);
        }

        function test_routeTypeFiltersAndHidesItsColumn() {
            verify(fixture.reset(0));
            verify(fixture.exec("insert into idcategoria_inf(pkid,descr,sigla) values(3,'Canalizzazione','C')"));
            var panel = shown(createTemporaryObject(trattaComponent, root));
            putRoute(1, "T1", { table: "tratte_inf", values: { code_tratta: "T1", fk_categoria_inf: 3, source: 0 } });
            putRoute(2, "T2", { table: "tratte_inf", values: { code_tratta: "T2", fk_categoria_inf: 4, source: 0 } });
            verify(panel.search());
            compare(column(panel.grid, 2), ["T1", "T2"]);
            compare(panel.grid.cellValue(0, 3), "Canalizzazione");
            compare(panel.typeBox.currentText, "<Tipo>");
            panel.typeBox.currentIndex = 1;
            verify(panel.search());
            compare(column(panel.grid, 2), ["T1"]);
            verify(!panel.grid.columns.get(3).visible);
        }

        // "%" and "_" typed into a LIKE field keep their meaning; a quote is plain text.
        function test_nameSearchKeepsWildcardsAndQuotes_data() {
            return [
                { tag: "underscore matches any one character", text: "roe_1", codes: ["N1", "N2"] },
                { tag: "percent matches anything", text: "%", codes: ["N1", "N2", "N3"] },
                { tag: "quote", text: "d'annunzio", codes: ["N3"] },
                { tag: "plain", text: "roex", codes: ["N2"] },
                { tag: "no row", text: "nessuno", codes: [] }
            ];
        }

        function test_nameSearchKeepsWildcardsAndQuotes(data) {
            var panel = open(civicoComponent, 0);
            verify(fixture.put("nodi_pt", "N1", { pkid: 1, source: 0 }));
            verify(fixture.put("nodi_inf", "I1", { code_node: "N1", etichetta: "ROE_1", source: 0 }));
            verify(fixture.put("nodi_pt", "N2", { pkid: 2, source: 0 }));
            verify(fixture.put("nodi_inf", "I2", { code_node: "N2", etichetta: "roeX1", source: 0 }));
            verify(fixture.put("nodi_pt", "N3", { pkid: 3, source: 0 }));
            verify(fixture.put("nodi_inf", "I3", { code_node: "N3", etichetta: "Via D'Annunzio", source: 0 }));
            panel.nameField.text = data.text;
            verify(panel.search());
            compare(column(panel.grid, 2), data.codes);
        }

        function test_formatZeroBuildingTypesRunTheBuildingQuery_data() {
            return [ { tag: "type 27", type: 27 }, { tag: "type 13", type: 13 } ];
        }

        function test_formatZeroBuildingTypesRunTheBuildingQuery(data) {
            verify(fixture.reset(0));
            verify(fixture.exec("insert into idcategoria_nodo(pkid,descr,sigla) values(" + data.type + ",'Edificio','E'),"
                                + "(5,'Pozzetto','P')"));
            var panel = shown(createTemporaryObject(civicoComponent, root));
            verify(fixture.put("nodi_pt", "B1", { pkid: 1, source: 0, indirizzo: "VIA ROMA", civico: "12" }));
            verify(fixture.put("nodi_inf", "I1", { code_node: "B1", fk_categoria_nodo: data.type, etichetta: "E1",
                                                   source: 0 }));
            verify(fixture.put("nodi_pt", "M2", { pkid: 2, source: 0 }));
            verify(fixture.put("nodi_inf", "I2", { code_node: "M2", fk_categoria_nodo: 5, source: 0 }));
            panel.typeBox.currentIndex = 1; // "Edificio"
            verify(panel.codeField.visible && panel.nameField.visible); // the fields stay on code and name
            verify(panel.search());
            verify(panel.buildingRows);
            compare(column(panel.grid, 2), ["B1"]);
            compare(panel.grid.cellValue(0, 4), "VIA ROMA");
            compare(panel.grid.cellValue(0, 5), "12");
            verify(panel.grid.columns.get(4).visible);
            verify(!panel.grid.columns.get(3).visible);
            verify(!panel.grid.columns.get(8).visible);
        }

        function test_formatOneBuildingsBySearchOnAddressAndNumber() {
            verify(fixture.reset(1));
            verify(fixture.exec("insert into idscheda_nodi(pkid,descr) values(0,'Edificio'),(1,'Pozzetto')"));
            var panel = shown(createTemporaryObject(civicoComponent, root));
            verify(fixture.put("nodi_pt", "B1", { pkid: 1, source: 0, indirizzo: "VIA ROMA", civico: "12A" }));
            verify(fixture.put("nodi_inf_ab", "I1", { code_node: "B1", scheda: 0, ebw_totale: 4, source: 0 }));
            verify(fixture.put("nodi_pt", "B2", { pkid: 2, source: 0, indirizzo: "VIA ROMAGNA", civico: "3" }));
            verify(fixture.put("nodi_inf_ab", "I2", { code_node: "B2", scheda: 0, source: 0 }));
            for (var i = 0; i < panel.typeBox.count; ++i) {
                if (panel.typeBox.model[i].value === 0)
                    panel.typeBox.currentIndex = i;
            }
            verify(panel.addressField.visible && panel.numberField.visible);
            verify(!panel.codeField.visible);
            panel.codeField.text = "B2"; // hidden fields do not filter
            panel.addressField.text = "via roma";
            verify(panel.search());
            compare(column(panel.grid, 2), ["B1", "B2"]);
            panel.numberField.text = "12";
            verify(panel.search());
            compare(column(panel.grid, 2), ["B1"]);
            compare(String(panel.grid.cellValue(0, 6)), "4");
        }

        function test_clearResetsWithoutQuerying() {
            var panel = open(trattaComponent, 0);
            putRoute(1, "T1", { table: "tratte_inf", values: { code_tratta: "T1", source: 0 } });
            panel.codeField.text = "T1";
            verify(panel.search());
            compare(panel.grid.rows(), 1);
            panel.codeField.text = "XX";
            mouseClick(findChild(panel.contentItem, "clearButton"));
            compare(panel.codeField.text, "");
            compare(panel.typeBox.currentIndex, 0);
            compare(panel.ownerBox.currentIndex, 0);
            compare(panel.grid.rows(), 0); // an empty filter would list T1: nothing ran
        }

        function test_grafoCodeSearchPicksAndSelects() {
            var panel = open(grafoComponent, 0);
            verify(fixture.put("grafo", "G_10", { pkid: 7, source: 0, notes: "strada", stato: "ok" }));
            verify(fixture.put("grafo", "GX10", { pkid: 8, source: 0 }));
            verify(fixture.put("grafo", "G_11", { pkid: 9, source: 3 }));
            panel.codeField.text = "g_1";
            verify(panel.search());
            compare(column(panel.grid, 1), ["GX10", "G_10"]); // by code: "X" sorts before "_"
            compare(panel.grid.cellValue(1, 2), "strada");
            panel.command("pick", 1);
            compare(fakeMap.calls, [["zoom", "grafo", 7], ["grafo", 7]]);
        }
    }
}
