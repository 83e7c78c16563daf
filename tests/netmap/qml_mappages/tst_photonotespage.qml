import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

Item {
    id: root
    width: 800
    height: 700

    Component { id: sceneComponent; PhotoNotesScene {} }

    TestCase {
        name: "PhotoNotesPage"
        when: windowShown

        property var scene: null
        property var page: null
        property var map: null

        function openPage(notes) {
            var path = fixture.addPhoto(notes);
            verify(path !== "");
            scene = createTemporaryObject(sceneComponent, root);
            page = scene.pushStackViewId("vrelt/AttachPhotoNotes.qml",
                                         { tname: "node_photos", code: "T1_P1", file: "file://" + path });
            verify(page);
            map = findChild(page, "notesMap");
            verify(map);
        }

        function labels() {
            return page.commands.map(function(c) { return c.label; });
        }

        // The command's button in the toolbar, as the user presses it.
        function press(label) {
            var bar = findChild(page, "commandBar");
            var subs = page.commands.filter(function(c) { return c.label === label; });
            verify(subs.length === 1, "no command " + label + " in " + labels());
            waitForRendering(bar); // the toolbar laid out for the current mode
            var button = findChild(bar, "command_" + subs[0].sub);
            verify(button && button.visible);
            compare(button.text, label);
            mouseClick(button);
        }

        function panel(name) {
            return findChild(page, name);
        }

        function test_photoIsShownAndModesStartWithPoints() {
            openPage("");
            compare(map.countFeatures("background", false), 1);
            verify(page.photoLoaded);
            compare(page.title, "Punti");
            compare(map.getCurrentPickSource(), "nodes");
            page.loadDataId({ tname: "node_photos", code: "T1_P1", file: "/elsewhere.png" });
            compare(map.countFeatures("background", false), 1); // loaded once for the page's life
        }

        function test_modes_data() {
            return [
                { tag: "points", op: 0, title: "Punti", pick: "nodes", click: 0, commands: ["Crea"] },
                { tag: "lines", op: 1, title: "Linee", pick: "routes", click: 0, commands: ["Crea"] },
                { tag: "new line", op: 5, title: "Nuova tratta", pick: "", click: 1,
                  commands: ["Aggiungi punto", "Undo punto", "Salva", "Annulla"] },
                { tag: "edit vertices", op: 7, title: "Modifica vertici", pick: "", click: 0, commands: ["Salva", "Annulla"] }
            ];
        }

        function test_modes(data) {
            openPage("");
            page.setMode(data.op);
            compare(page.title, data.title);
            compare(map.getCurrentPickSource(), data.pick);
            compare(map.clickMode, data.click);
            compare(labels(), data.commands);
            verify(!findChild(page, "notePanel").visible);
        }

        function test_modeButtonsAndDrawer() {
            openPage("");
            mouseClick(findChild(page, "modeButton_1"));
            compare(page.title, "Linee");
            page.openOptions();
            var drawer = findChild(page, "modeDrawer");
            tryCompare(drawer, "position", 1.0);
            mouseClick(findChild(page, "modeButton_0"));
            compare(page.title, "Punti");
        }

        function test_commandsWithoutSelectionExplain_data() {
            return [
                { tag: "points", op: 0, sub: 0, text: "Impossibile continuare\nDevi selezionare un punto" },
                { tag: "move point", op: 0, sub: 2, text: "Impossibile continuare\nDevi selezionare un punto" },
                { tag: "lines", op: 1, sub: 3, text: "Impossibile continuare\nDevi selezionare una linea" }
            ];
        }

        function test_commandsWithoutSelectionExplain(data) {
            openPage("");
            page.setMode(data.op);
            page.runCommand(data.sub);
            var dlg = findChild(page, "pageDlg");
            tryCompare(dlg, "visible", true);
            compare(dlg.title, "Lavorazione");
            compare(dlg.text, data.text);
        }

        function test_pointIsCreatedStyledAndStoredOnLeaving() {
            openPage("");
            press("Crea");
            compare(map.selNode, 1);
            verify(findChild(page, "notePanel").visible);
            compare(labels(), ["Apri scheda", "Sposta", "Cancella"]);
            // A new point's defaults in the panel: yellow, small, circle.
            compare(panel("typeBox").currentIndex, 0);
            compare(panel("colorBox").currentText, "yellow");
            compare(panel("sizeBox").currentText, "piccolo");
            compare(panel("shapeBox").currentText, "cerchio");
            verify(panel("propertiesRow").visible);

            panel("notesField").text = "PTE qui";
            panel("typeBox").currentIndex = 1;
            verify(!panel("propertiesRow").visible); // a preset has no properties
            mouseClick(findChild(page, "panelSave"));
            compare(map.selNode, 0);
            verify(findChild(page, "notePanel").visible);
            compare(map.getNodeInfo(1).notes, "PTE qui");
            compare(map.getNodeInfo(1).type, 1);

            verify(scene.popStackView());
            var stored = JSON.parse(fixture.storedNotes());
            compare(stored.lines, []);
            compare(stored.points.length, 1);
            compare(stored.points[0].notes, "PTE qui");
            compare(stored.points[0].type, 1);
            compare(stored.points[0].pos, "POINT (200 150)"); // the centre of the 400 x 300 photo
        }

        function test_lineIsDrawnStyledAndItsVerticesEdited() {
            openPage("");
            page.setMode(1);
            press("Crea");
            compare(page.title, "Nuova tratta");
            mouseClick(map, 100, 100);
            compare(map.editCountVertexes(0), 1);
            press("Aggiungi punto");
            press("Undo punto");
            press("Aggiungi punto");
            compare(map.editCountVertexes(0), 2);
            press("Salva");
            compare(page.title, "Linee");
            compare(map.selRoute, 1);
            compare(map.editCountVertexes(0), 0);
            verify(findChild(page, "notePanel").visible);
            compare(panel("typeBox").count, 5);
            compare(panel("shapeBox").currentText, "continua");
            compare(panel("sizeBox").currentText, "sottile");

            panel("colorBox").currentIndex = 7; // blue
            panel("sizeBox").currentIndex = 1; // media
            panel("shapeBox").currentIndex = 1; // tratteggio
            mouseClick(findChild(page, "panelSave"));
            var info = map.getRouteInfo(1);
            compare([info.c, info.w, info.s], [9, 5, 2]);

            map.selRoute = 1;
            press("Sposta");
            compare(page.title, "Modifica vertici");
            compare(map.clickMode, 2);
            compare(map.editCountVertexes(0), 2);
            press("Annulla");
            compare(page.title, "Linee");
            compare(map.editCountVertexes(0), 0);
            compare(map.clickMode, 0);

            map.selRoute = 1;
            press("Cancella");
            compare(map.countFeatures("routes", false), 0);
            verify(scene.popStackView());
            compare(fixture.storedNotes(), "~"); // every note gone: NULL
        }

        function test_storedValueOutsideTheListsSelectsTheFirstEntry() {
            openPage('{"points":[{"pos":"POINT (5 5)","c":13,"w":9,"s":4,"notes":"vecchia"}]}');
            map.selNode = 1;
            compare(panel("notesField").text, "vecchia");
            compare(panel("colorBox").currentIndex, 0);
            compare(panel("sizeBox").currentIndex, 0);
            compare(panel("shapeBox").currentIndex, 0);
        }

        function test_failedStoreKeepsThePageOpen() {
            openPage("");
            press("Crea");
            verify(fixture.failStores(true));
            verify(!scene.popStackView());
            compare(scene.stack.currentItem, page);
            verify(fixture.failStores(false));
            verify(scene.popStackView());
            verify(fixture.storedNotes().indexOf("POINT (200 150)") >= 0);
        }

        function test_screenshotToFile() {
            openPage("");
            page.takeScreenshot(false);
            var dlg = findChild(page, "pageDlg");
            tryCompare(dlg, "visible", true, 10000);
            compare(dlg.title, "Screenshot");
            var lines = dlg.text.split("\n");
            compare(lines[0], "Immagine salvata nel file");
            verify(fixture.fileExists(lines[1]));
        }

        // A screenshot the disk cannot take is not reported saved, and leaves no file.
        function test_screenshotOnFullDiskSaysSo() {
            openPage("");
            var dlg = findChild(page, "pageDlg");
            verify(fixture.fillDisk(true));
            page.takeScreenshot(false);
            tryCompare(dlg, "visible", true, 10000);
            verify(fixture.fillDisk(false));
            var lines = dlg.text.split("\n");
            compare(lines[0], "Immagine non salvata nel file");
            compare(lines[2], "spazio su disco esaurito");
            verify(!fixture.fileExists(lines[1]));
        }
    }
}
