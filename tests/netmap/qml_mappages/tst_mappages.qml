import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/"
import "qrc:/vrelt"
import "qrc:/vrelt/vykcomponents"

Item {
    id: root
    width: 900
    height: 700

    // The window's back step, as the pages call it.
    Item {
        id: mainWindow
        property int pops: 0
        function popStackView() { pops++; return true; }
    }

    // The map item as the options, the coordinate panel and the POI page use it.
    QtObject {
        id: fakeMap
        property var calls: []
        property int notes: 1
        property int snapping: 0
        property bool poiResult: true
        function getThemeId() { return 0; }
        function setThemeId(id) { calls.push(["theme", id]); }
        function getShowAllNotes() { return notes; }
        function setShowAllNotes(v) { calls.push(["notes", v]); notes = v; }
        function getSnapTratteNodi() { return snapping; }
        function setSnapTratteNodi(v) { calls.push(["snap", v]); snapping = v; }
        function getCenter() { return Qt.point(10, 20); }
        function getFormattedCoords(p, f) { return f === 4 ? "" : "F" + f + ":" + p.x + "," + p.y; }
        function gotoFormattedCoords(text, f) { calls.push(["goto", text, f]); }
        function addPoi(text) { calls.push(["poi", text]); return poiResult; }
    }

    Component { id: configComponent; GisConfigForm { generalMap: fakeMap } }
    Component { id: coordComponent; CompLocalization { generalMap: fakeMap; visible: false } }
    Component { id: poiComponent; PoiListForm { anchors.fill: parent } }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "MapPages"
        when: windowShown

        function init() {
            fakeMap.calls = [];
            fakeMap.notes = 1;
            fakeMap.snapping = 0;
            fakeMap.poiResult = true;
            mainWindow.pops = 0;
        }

        function test_optionsReadTheMapAndOnlyNotesReload() {
            var form = createTemporaryObject(configComponent, root);
            var reload = createTemporaryObject(spyComponent, root, { target: form, signalName: "reloadMap" });
            verify(form.showNotes.checked);
            verify(!form.snap.checked);
            compare(fakeMap.calls, []); // loading sets nothing
            mouseClick(findChild(form, "optionsTab"));
            mouseClick(form.snap);
            compare(fakeMap.calls, [["snap", 1]]);
            compare(reload.count, 0);
            mouseClick(form.showNotes);
            compare(fakeMap.calls, [["snap", 1], ["notes", 0]]);
            compare(reload.count, 1);
        }

        function test_coordinatesFollowTheFormatAndWaitForWords() {
            var panel = createTemporaryObject(coordComponent, root);
            compare(panel.coordText, "");
            panel.visible = true; // showing the panel writes the centre
            compare(panel.coordText, "F0:10,20");
            panel.formatBox.currentIndex = 1;
            panel.formatBox.activated(1);
            compare(panel.coordText, "F1:10,20");
            panel.formatBox.currentIndex = 4;
            panel.formatBox.activated(4);
            compare(panel.coordText, "F1:10,20"); // the words come later
            panel.coordText = "tavolo.sedia.lampada";
            mouseClick(findChild(panel, "gotoButton"));
            compare(fakeMap.calls, [["goto", "tavolo.sedia.lampada", 4]]);
        }

        function test_pointsOfInterestAreListedLocatedDeletedAndAdded() {
            verify(fixture.reset(0));
            verify(fixture.createPoi(100.5, 200.25, "Pozzetto"));
            verify(fixture.createPoi(5, 6, ""));
            var page = createTemporaryObject(poiComponent, root);
            page.setGeneralMap(fakeMap);
            page.loadData();
            compare(page.pois.length, 2);
            compare(page.title, "Punti di interesse");
            tryVerify(function() { return findChild(page, "descr0") !== null; });
            compare(findChild(page, "descr0").text, "<nessuna descrizione>"); // "" sorts first
            compare(findChild(page, "descr1").text, "Pozzetto");
            // The date and time in the Italian short form, whatever the machine's locale.
            var stored = ediDb.getPoiList()[1].dt_local;
            compare(findChild(page, "date1").text, Qt.formatDateTime(stored, "dd/MM/yy HH:mm"));

            mouseClick(findChild(page, "locate1"));
            compare(fixture.takeMapZoom(), [true, 100.5, 200.25]);
            compare(mainWindow.pops, 1);

            mouseClick(findChild(page, "delete0"));
            compare(page.pois.length, 1);
            compare(ediDb.getPoiList().length, 1);

            page.newPoiField.text = "   ";
            verify(!page.add()); // blank: ignored
            fakeMap.poiResult = false;
            page.newPoiField.text = "  Cabina ";
            verify(!page.add());
            compare(mainWindow.pops, 1); // a failed add keeps the page
            fakeMap.poiResult = true;
            verify(page.add());
            compare(fakeMap.calls, [["poi", "Cabina"], ["poi", "Cabina"]]);
            compare(mainWindow.pops, 2);
        }
    }
}
