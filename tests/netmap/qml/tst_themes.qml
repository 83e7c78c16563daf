import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/"
import "qrc:/map_filters"

Item {
    id: root
    width: 800
    height: 600

    // The map item as the panel and the legend see it.
    QtObject {
        id: fakeMap
        property int themeId: 0
        property var calls: []
        function getThemeId() { return themeId; }
        function setThemeId(id) { calls.push(id); themeId = id; }
        function getShowAllNotes() { return 0; }
        function getSnapTratteNodi() { return 0; }
    }

    Component { id: themeListComponent; ModelMapTheme {} }
    Component { id: configComponent; GisConfigForm { generalMap: fakeMap } }
    Component { id: filterComponent; FilterForm {} }
    Component { id: decoComponent; CompDecoForm { anchors.fill: parent } }
    Component { id: legendComponent; GisLegendMainForm { anchors.fill: parent } }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "Themes"
        when: windowShown

        function init() {
            fakeMap.themeId = 0;
            fakeMap.calls = [];
        }

        function test_themeList() {
            var list = createTemporaryObject(themeListComponent, root);
            var names = [], ids = [];
            for (var i = 0; i < list.count; ++i) {
                names.push(list.get(i).text);
                ids.push(list.get(i).pkid);
            }
            compare(ids, [1, 2, 3, 4, 5, 8]);
            compare(names[4], "Permessi (solo necessari)");
        }

        function test_panelAppliesTheme() {
            fakeMap.themeId = 3;
            var panel = createTemporaryObject(configComponent, root);
            verify(panel.applyTheme.checked); // the map's theme is not 0
            compare(fakeMap.calls, []); // nothing applied while loading
            var reload = createTemporaryObject(spyComponent, root, { target: panel, signalName: "reloadMap" });
            panel.themeList.currentIndex = 5;
            compare(fakeMap.calls, [8]);
            panel.applyTheme.toggle();
            panel.applyTheme.toggled();
            compare(fakeMap.calls, [8, 0]);
            compare(reload.count, 2);
        }

        function test_filterTabsByFormat_data() {
            return [
                { tag: "format 1", format: 1, tabs: ["Avanzamento", "Proprietario", "Aeree", "Interrate", "Tipo nodi"] },
                { tag: "format 0", format: 0, tabs: ["Tipo nodi", "Tipo tratte", "Aree marvesta"] }
            ];
        }
        function test_filterTabsByFormat(data) {
            verify(fixture.setFormat(data.format));
            var page = createTemporaryObject(filterComponent, root);
            var titles = [];
            for (var i = 0; i < page.tabTitles.count; ++i)
                titles.push(page.tabTitles.get(i).title);
            compare(titles, data.tabs);
            verify(page.saveData());
        }

        function test_switchTogglesShowInMap() {
            verify(fixture.exec("delete from IDAVANZA"));
            verify(fixture.exec("insert into IDAVANZA(pkid,descr,show_in_map) values(7,'Posato',1),(8,'Da posare',1)"));
            var deco = createTemporaryObject(decoComponent, root, { tableName: "IDAVANZA" });
            compare(deco.grid.rows(), 2);
            compare(deco.grid.cellValue(0, 2), "Da posare"); // ordered by description
            waitForRendering(deco);
            var cell = findChild(deco.grid, "switch0");
            verify(cell);
            mouseClick(cell);
            compare(fixture.value("select show_in_map from IDAVANZA where pkid=8"), 0);
            compare(deco.grid.cellValue(0, 1), 0);

            deco.searchText = "posato";
            verify(deco.loadData());
            compare(deco.grid.rows(), 1);
            deco.setAll(0);
            compare(fixture.value("select count(*) from IDAVANZA where show_in_map=1"), 0);

            var other = createTemporaryObject(decoComponent, root, { tableName: "nodi_pt" });
            verify(!other.loadData()); // not a filter table
        }

        function test_legendRows() {
            verify(fixture.loadNodes(0));
            var legend = createTemporaryObject(legendComponent, root);
            fakeMap.themeId = 0;
            legend.nodesPage.nttTheme = -1; // differs: reloaded
            legend.setGeneralMap(fakeMap);
            var rows = legend.nodesPage.rows;
            compare(rows.count, 2);
            compare(rows.get(0).descr, "Pfs");
            compare(rows.get(1).descr, "Edificio 1-3 UI");
            verify(rows.get(0).src.indexOf("file:///") === 0);
            compare(legend.nodesPage.title, "Legenda: NODI");
            legend.loadDataId(1);
            compare(legend.title, "Legenda: TRATTE");
        }
    }
}
