import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykGis 1.0
import "vykcomponents"
import "assets/commands/AttachPhotoNotes.js" as Cmd

// Notes drawn over a photo attachment: point notes with a text and line notes, each with a
// style. Opened by the photo viewer with {tname, code, file}; the notes are stored in the
// attachment row when the page is left.
Page {
    id: page
    objectName: "attachPhotoNotes"

    property string tname: ""
    property string code: ""
    property string file: ""
    property bool mapReady: false
    property bool photoLoaded: false
    property int currentOperation: Cmd.POINTS
    readonly property var currentMode: Cmd.mode(currentOperation)
    readonly property bool hasOption: true
    readonly property bool hasSelection: currentOperation === Cmd.POINTS ? notesMap.selNode !== 0
                                         : currentOperation === Cmd.LINES ? notesMap.selRoute !== 0 : false
    readonly property var commands: Cmd.visibleCommands(currentOperation, hasSelection)
    readonly property alias mapItem: notesMap
    readonly property alias panel: notePanel

    title: currentMode ? currentMode.label : ""

    function loadDataId(param) {
        if (param) {
            tname = param.tname !== undefined ? param.tname : "";
            code = param.code !== undefined ? param.code : "";
            file = param.file !== undefined ? param.file : "";
        }
        loadPhoto();
    }

    // Once for the page's life, as soon as both the map and the parameters are there.
    function loadPhoto() {
        if (!mapReady || photoLoaded || file === "")
            return;
        photoLoaded = true;
        notesMap.loadBackground(tname, code, file);
    }

    // Leaving stores the notes; a failed store keeps the page open.
    function saveData() {
        return notesMap.writeGrNotes();
    }

    function openOptions() {
        modeDrawer.open();
    }

    function showMessage(text) {
        pageDlg.displayDlg("Lavorazione", text, false, "");
    }

    function setMode(operation) {
        var mode = Cmd.mode(operation);
        if (!mode)
            return;
        currentOperation = operation;
        notePanel.visible = false;
        notesMap.setCurrentPickSource(mode.pickSource);
        if (operation !== Cmd.EDIT_VERTICES) {
            notesMap.editClear(0);
            notesMap.setClickMode(mode.pickSource !== "" ? 0 : 1, 0);
        }
    }

    function viewCentre() {
        return notesMap.getCenter();
    }

    function runCommand(sub) {
        switch (currentOperation) {
        case Cmd.POINTS: return pointCommand(sub);
        case Cmd.LINES: return lineCommand(sub);
        case Cmd.NEW_LINE: return newLineCommand(sub);
        case Cmd.EDIT_VERTICES: return editVerticesCommand(sub);
        }
    }

    function pointCommand(sub) {
        var c = viewCentre();
        if (sub === 1) {
            notesMap.selNode = notesMap.nodesAdd(c.x, c.y);
            notePanel.visible = true;
            return;
        }
        var id = notesMap.selNode;
        if (id === 0) {
            showMessage("Impossibile continuare\nDevi selezionare un punto");
            return;
        }
        if (sub === 0) {
            notePanel.visible = true;
            notesMap.clearSelection();
        } else if (sub === 2) {
            notesMap.nodesMove(id, c.x, c.y);
        } else if (sub === 3) {
            notesMap.nodesDelete(id);
        }
    }

    function lineCommand(sub) {
        if (sub === 1) {
            notesMap.editClear(0);
            setMode(Cmd.NEW_LINE);
            return;
        }
        var id = notesMap.selRoute;
        if (id === 0) {
            showMessage("Impossibile continuare\nDevi selezionare una linea");
            return;
        }
        if (sub === 0) {
            notePanel.visible = true;
            notesMap.clearSelection();
        } else if (sub === 2) {
            if (notesMap.routeEditDrawn()) {
                notesMap.setClickMode(2, 0);
                setMode(Cmd.EDIT_VERTICES);
            }
        } else if (sub === 3) {
            notesMap.routeDelete(id);
        }
    }

    function newLineCommand(sub) {
        if (sub === 0) {
            var c = viewCentre();
            notesMap.editAddPoint(0, c.x, c.y);
        } else if (sub === 1) {
            notesMap.editUndo(0);
        } else if (sub === 2) {
            var id = notesMap.routeSaveDrawn();
            if (id > 0) {
                notesMap.editClear(0);
                setMode(Cmd.LINES);
                notesMap.selRoute = id;
                notePanel.visible = true;
            }
        } else if (sub === 3) {
            notesMap.editClear(0);
            setMode(Cmd.LINES);
        }
    }

    function editVerticesCommand(sub) {
        if (sub === 0 && !notesMap.routeSaveEdited())
            return;
        notesMap.editClear(0);
        setMode(Cmd.LINES);
    }

    function takeScreenshot(toClipboard) {
        notesMap.grabToImage(function(result) {
            if (toClipboard) {
                notesMap.takeScreenshot(result, "clipboard");
                pageDlg.displayDlg("Screenshot", "Immagine salvata negli appunti", false, "");
            } else {
                var name = ediDb.suggestScreenshotFilename();
                var why = notesMap.takeScreenshot(result, name);
                pageDlg.displayDlg("Screenshot", why === "" ? "Immagine salvata nel file\n%1".arg(name)
                                                            : "Immagine non salvata nel file\n%1\n%2".arg(name).arg(why),
                                   false, "");
            }
        });
    }

    AttachNotesMap {
        id: notesMap
        objectName: "notesMap"
        anchors.fill: parent

        Component.onCompleted: {
            page.mapReady = true;
            page.setMode(Cmd.POINTS);
            page.loadPhoto();
        }
        onClickedOnPoint: {
            if (page.currentOperation === Cmd.NEW_LINE)
                notesMap.editAddPoint(0, x, y);
        }
        onSelNodeChanged: {
            if (selNode !== 0)
                notePanel.load(notesMap.getNodeInfo(selNode), true);
        }
        onSelRouteChanged: {
            if (selRoute !== 0)
                notePanel.load(notesMap.getRouteInfo(selRoute), false);
        }
    }

    // Map buttons: zoom, the photo on or off, screenshot.
    Column {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6

        CompRoundButton {
            objectName: "zoomInButton"
            icon: FaVariables.fa_search_plus
            onPressed: notesMap.zoomIn()
        }
        CompRoundButton {
            objectName: "zoomOutButton"
            icon: FaVariables.fa_search_minus
            onPressed: notesMap.zoomOut()
        }
        CompRoundButton {
            objectName: "maskButton"
            icon: FaVariables.fa_layer_group
            hilight: notesMap.basemapMask
            onPressed: notesMap.basemapMask = !notesMap.basemapMask
        }
        CompRoundButton {
            objectName: "screenshotButton"
            icon: FaVariables.fa_camera
            onPressed: {
                if (notesMap.isDesktop())
                    screenshotMenu.popup();
                else
                    page.takeScreenshot(false);
            }
            Menu {
                id: screenshotMenu
                MenuItem {
                    text: "Screenshot su file"
                    onTriggered: page.takeScreenshot(false)
                }
                MenuItem {
                    text: "Screenshot su clipboard"
                    onTriggered: page.takeScreenshot(true)
                }
            }
        }
    }

    // The two mode buttons.
    Column {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6

        Repeater {
            model: Cmd.menuModes()
            CompRoundButton {
                objectName: "modeButton_" + modelData.operation
                icon: FaVariables[modelData.icon]
                ttip: modelData.label
                hilight: page.currentOperation === modelData.operation
                onPressed: page.setMode(modelData.operation)
            }
        }
    }

    // The current mode's commands.
    footer: ToolBar {
        objectName: "commandBar"
        RowLayout {
            anchors.fill: parent
            Repeater {
                objectName: "commandRepeater"
                model: page.commands
                ToolButton {
                    objectName: "command_" + modelData.sub
                    text: modelData.label
                    Layout.fillWidth: true
                    onClicked: page.runCommand(modelData.sub)
                }
            }
        }
    }

    Pane {
        id: notePanel
        objectName: "notePanel"
        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        opacity: 0.95

        property var record: ({})
        property bool forPoint: true
        readonly property bool userDefined: typeBox.currentIndex === 0
        readonly property alias notesText: notesField
        readonly property alias typeList: typeBox
        readonly property alias colorList: colorBox
        readonly property alias sizeList: sizeBox
        readonly property alias shapeList: shapeBox

        function load(info, isPoint) {
            record = info;
            forPoint = isPoint;
            notesField.text = info.notes;
            var types = isPoint ? Cmd.pointTypes : Cmd.lineTypes;
            typeBox.model = types;
            typeBox.currentIndex = info.type >= 0 && info.type < types.length ? info.type : 0;
            colorBox.currentIndex = Cmd.indexOfValue(Cmd.colors, info.c);
            sizeBox.model = Cmd.labels(isPoint ? Cmd.pointSizes : Cmd.lineWidths);
            sizeBox.currentIndex = Cmd.indexOfValue(isPoint ? Cmd.pointSizes : Cmd.lineWidths, info.w);
            shapeBox.model = Cmd.labels(isPoint ? Cmd.pointShapes : Cmd.lineStyles);
            shapeBox.currentIndex = Cmd.indexOfValue(isPoint ? Cmd.pointShapes : Cmd.lineStyles, info.s);
        }

        function save() {
            var sizes = forPoint ? Cmd.pointSizes : Cmd.lineWidths;
            var shapes = forPoint ? Cmd.pointShapes : Cmd.lineStyles;
            var toSave = record;
            toSave.notes = notesField.text;
            toSave.type = typeBox.currentIndex;
            toSave.c = Cmd.colors[colorBox.currentIndex][1];
            toSave.w = sizes[sizeBox.currentIndex][1];
            toSave.s = shapes[shapeBox.currentIndex][1];
            if (forPoint)
                notesMap.setNodeInfo(toSave);
            else
                notesMap.setRouteInfo(toSave);
            notesMap.clearSelection();
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: notesField
                    objectName: "notesField"
                    Layout.fillWidth: true
                    placeholderText: "Annotazioni"
                }
                CompRoundButton {
                    objectName: "panelSave"
                    icon: FaVariables.fa_save
                    onPressed: notePanel.save()
                }
                CompRoundButton {
                    objectName: "panelClose"
                    icon: FaVariables.fa_times
                    onPressed: notePanel.visible = false
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Stile" }
                ComboBox {
                    id: typeBox
                    objectName: "typeBox"
                    Layout.fillWidth: true
                    model: Cmd.pointTypes
                }
            }
            RowLayout {
                objectName: "propertiesRow"
                Layout.fillWidth: true
                visible: notePanel.userDefined
                Label { text: "Proprietà" }
                ComboBox {
                    id: colorBox
                    objectName: "colorBox"
                    Layout.fillWidth: true
                    model: Cmd.labels(Cmd.colors)
                }
                ComboBox {
                    id: sizeBox
                    objectName: "sizeBox"
                    Layout.fillWidth: true
                    model: Cmd.labels(Cmd.pointSizes)
                }
                ComboBox {
                    id: shapeBox
                    objectName: "shapeBox"
                    Layout.fillWidth: true
                    model: Cmd.labels(Cmd.pointShapes)
                }
            }
        }
    }

    Drawer {
        id: modeDrawer
        objectName: "modeDrawer"
        edge: Qt.RightEdge
        width: Math.min(page.width * 2 / 3, 320)
        height: page.height

        Column {
            anchors.fill: parent
            Repeater {
                model: Cmd.menuModes()
                ItemDelegate {
                    width: parent.width
                    text: modelData.label
                    onClicked: {
                        modeDrawer.close();
                        page.setMode(modelData.operation);
                    }
                }
            }
        }
    }

    CompGenericDialog {
        id: pageDlg
        objectName: "pageDlg"
    }
}
