import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The group panel over the project map: the current group with its members, the map's
// selection, and the tools that select on the map and add or remove the selection.
// `map` is the project map; the panel calls its group and selection commands by name.
Rectangle {
    id: panel

    property var map: null
    property string titolo: "Nessun gruppo"
    property int pkid: 0
    property string code: ""
    property bool isSession: true
    property bool isZone: false
    property int nTratte: 0
    property int nNodi: 0
    property int selTratte: 0
    property int selNodi: 0
    property bool highlight: false
    property bool onlyInside: false
    property int proximityRow: -1 // -1 none, 0 routes near nodes, 1 nodes near routes
    property int tolerance: 10
    readonly property bool mayEdit: mainWindow.canDo(2 + 1) || isSession
    readonly property var tolerances: [1, 5, 10, 20, 50, 100]

    signal clearGroup(int pkid)
    signal addToGroup()
    signal detailGroup(string code)

    width: 400
    height: 200
    color: "#F0FFFFFF"
    border.color: "gray"

    // The map page shows the panel: without a group it takes the session group.
    function pageShown() {
        if (pkid === 0)
            setGruppo(ediDb.getNttIdTbl("ntt_gr_master", "TMP"));
    }

    function setGruppo(groupPkid) {
        var g = ediDb.getFormGruppo(groupPkid, false);
        if (g.rec_found) {
            pkid = g.pkid;
            code = g.code;
            titolo = g.titolo;
            nTratte = g.tratte;
            nNodi = g.nodi;
            isZone = g.gr_type === 1;
            isSession = g.code === "TMP";
        } else {
            pkid = 0;
            code = "";
            titolo = "Nessun gruppo";
            nTratte = 0;
            nNodi = 0;
            isZone = false;
            isSession = true;
        }
        refreshSelection();
    }

    function reload() {
        setGruppo(pkid);
        if (highlight)
            showHighlight();
    }

    // Only a shown panel counts the selection: the map answers once its loaders let go of
    // the sources, which a page being opened should not wait for. Shown again, it counts.
    function refreshSelection() {
        if (!visible)
            return;
        selTratte = map ? map.countSelectedRoutes() : 0;
        selNodi = map ? map.countSelectedNodes() : 0;
    }
    onVisibleChanged: if (visible) refreshSelection()

    function sourceOf(routes) {
        return routes ? "routes" : "nodes";
    }

    function selectOnMap(routes) {
        var src = sourceOf(routes);
        map.clearSelection(src);
        if (map.countBoxVertices() === 2)
            map.selectByBox(src, onlyInside);
        else if (map.countPolygonVertices() >= 3)
            map.selectByPolygon(src, onlyInside);
        map.setSelectionMode(src, routes ? "Click per selezionare tratte" : "Click per selezionare nodi");
        refreshSelection();
    }

    function selectNear(routes) {
        var src = sourceOf(routes);
        map.clearSelection(src);
        if (routes)
            map.selectTratteByNodes(code, onlyInside, tolerance);
        else
            map.selectNodesByTratte(code, onlyInside, tolerance);
        map.setSelectionMode(src, routes ? "Click per selezionare tratte" : "Click per selezionare nodi");
        refreshSelection();
    }

    function clearSelection(routes) {
        map.clearSelection(sourceOf(routes));
        refreshSelection();
    }

    function startDrawing(polygon) {
        map.clearDrawn();
        if (polygon)
            map.startDrawPolygon("Click su mappa per definire poligono");
        else
            map.startDrawBox("Click 2 punti per definire box");
    }

    // Adding to a zone asks first when some object sits in another zone.
    function askAdd() {
        if (!mayEdit)
            return false;
        if (isZone && (map.checkSelectedNttesOtherGroup(code, true) || map.checkSelectedNttesOtherGroup(code, false))) {
            addToGroup();
            return false;
        }
        doAddNtts();
        return true;
    }

    function doAddNtts() {
        map.addSelectedRoutesToGroup(pkid, 0);
        map.clearSelection("routes");
        map.addSelectedNodesToGroup(pkid, 0);
        map.clearSelection("nodes");
        reload();
    }

    function doRemoveNtts() {
        if (!mayEdit)
            return false;
        map.addSelectedRoutesToGroup(pkid, 3);
        map.clearSelection("routes");
        map.addSelectedNodesToGroup(pkid, 3);
        map.clearSelection("nodes");
        reload();
        return true;
    }

    function doClearGroup(groupPkid) {
        if (ediDb.deleteAllNttGruppo(groupPkid))
            reload();
    }

    function doAddCavo(cavoCode) {
        map.addCavoGroup(cavoCode, pkid);
        map.setSelectionMode("routes", "Click per selezionare tratte");
        map.hideSelectedCavo();
        highlight = false;
        refreshSelection();
    }

    function showHighlight() {
        map.viewGroupRoutes(pkid);
        map.viewGroupNodes(pkid);
        map.zoomFitGroupNtt();
    }

    function toggleHighlight() {
        highlight = !highlight;
        if (highlight)
            showHighlight();
        else
            map.hideSelectedCavo();
    }

    function openPermits() {
        mainWindow.pushStackViewId("dataforms/GruppoPermessi.qml", code);
    }

    // Small icon buttons: the panel is only 400 x 200.
    component PanelButton: ToolButton {
        font.family: FaVariables.solid
        implicitWidth: 30
        implicitHeight: 30
        padding: 2
        ToolTip.visible: hovered
    }

    Connections {
        target: panel.map
        ignoreUnknownSignals: true
        function onSelectionChanged() { panel.refreshSelection(); }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            RowLayout {
                Label {
                    objectName: "groupTitle"
                    Layout.fillWidth: true
                    text: panel.titolo
                    font.bold: true
                    elide: Text.ElideRight
                }
                PanelButton {
                    objectName: "sessionButton"
                    visible: !panel.isSession
                    text: FaVariables.fa_home
                    font.family: FaVariables.solid
                    ToolTip.visible: hovered
                    ToolTip.text: "Imposta gruppo SESSIONE CORRENTE"
                    onClicked: panel.setGruppo(ediDb.getNttIdTbl("ntt_gr_master", "TMP"))
                }
                PanelButton {
                    text: FaVariables.fa_search
                    font.family: FaVariables.solid
                    ToolTip.visible: hovered
                    ToolTip.text: "Cerca gruppo"
                    onClicked: mainWindow.pushStackViewId("dataforms/GruppoList.qml",
                                                          { nttCode: "", nttTable: "", canSelect: true })
                }
                PanelButton {
                    text: panel.highlight ? FaVariables.fa_eye_slash : FaVariables.fa_eye
                    font.family: FaVariables.solid
                    ToolTip.visible: hovered
                    ToolTip.text: "Vedi in mappa"
                    onClicked: panel.toggleHighlight()
                }
                PanelButton {
                    objectName: "permitsButton"
                    visible: !panel.isSession
                    text: FaVariables.fa_file
                    font.family: FaVariables.solid
                    ToolTip.visible: hovered
                    ToolTip.text: "Consulta permessi"
                    onClicked: panel.openPermits()
                }
                PanelButton {
                    text: FaVariables.fa_info_circle
                    font.family: FaVariables.solid
                    ToolTip.visible: hovered
                    ToolTip.text: "Dettagli gruppo"
                    onClicked: panel.detailGroup(panel.code)
                }
            }
            GridLayout {
                columns: 5
                visible: panel.proximityRow < 0
                Label { text: "Nel gruppo"; font.bold: true }
                Label { text: "Selezione"; font.bold: true; Layout.columnSpan: 4 }
                Label { text: "Tratte: " + panel.nTratte }
                Label { text: panel.selTratte }
                PanelButton {
                    text: FaVariables.fa_mouse_pointer; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Seleziona su mappa"
                    onClicked: panel.selectOnMap(true)
                }
                PanelButton {
                    text: FaVariables.fa_search_location; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Seleziona in prossimità dei nodi"
                    onClicked: panel.proximityRow = 0
                }
                PanelButton {
                    text: FaVariables.fa_broom; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Pulisci selezione"
                    onClicked: panel.clearSelection(true)
                }
                Label { text: "Nodi: " + panel.nNodi }
                Label { text: panel.selNodi }
                PanelButton {
                    text: FaVariables.fa_mouse_pointer; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Seleziona su mappa"
                    onClicked: panel.selectOnMap(false)
                }
                PanelButton {
                    text: FaVariables.fa_search_location; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Seleziona in prossimità delle tratte"
                    onClicked: panel.proximityRow = 1
                }
                PanelButton {
                    text: FaVariables.fa_broom; font.family: FaVariables.solid
                    ToolTip.visible: hovered; ToolTip.text: "Pulisci selezione"
                    onClicked: panel.clearSelection(false)
                }
            }
            RowLayout {
                visible: panel.proximityRow >= 0
                Label { text: "Toll (m):" }
                ComboBox {
                    model: panel.tolerances
                    currentIndex: panel.tolerances.indexOf(panel.tolerance)
                    onActivated: panel.tolerance = panel.tolerances[index]
                }
                Button { text: "Seleziona"; onClicked: panel.selectNear(panel.proximityRow === 0) }
                Button { text: "Esci"; onClicked: panel.proximityRow = -1 }
            }
        }
        GridLayout {
            columns: 2
            Layout.alignment: Qt.AlignTop
            PanelButton {
                text: FaVariables.fa_vector_square; font.family: FaVariables.solid
                ToolTip.visible: hovered; ToolTip.text: "Selezione per box"
                onClicked: panel.startDrawing(false)
            }
            PanelButton {
                text: FaVariables.fa_draw_polygon; font.family: FaVariables.solid
                ToolTip.visible: hovered; ToolTip.text: "Selezione per poligono"
                onClicked: panel.startDrawing(true)
            }
            PanelButton {
                text: FaVariables.fa_object_group; font.family: FaVariables.solid
                checkable: true
                checked: panel.onlyInside
                ToolTip.visible: hovered; ToolTip.text: "Solo entità contenute"
                onToggled: panel.onlyInside = checked
            }
            PanelButton {
                objectName: "addButton"
                text: FaVariables.fa_plus; font.family: FaVariables.solid
                enabled: panel.mayEdit && panel.selTratte + panel.selNodi > 0
                ToolTip.visible: hovered; ToolTip.text: "Aggiungi selezione mappa al gruppo"
                onClicked: panel.askAdd()
            }
            PanelButton {
                objectName: "removeButton"
                text: FaVariables.fa_unlink; font.family: FaVariables.solid
                enabled: panel.mayEdit && panel.selTratte + panel.selNodi > 0
                ToolTip.visible: hovered; ToolTip.text: "Rimuovi selezione mappa dal gruppo"
                onClicked: panel.doRemoveNtts()
            }
            PanelButton {
                objectName: "clearButton"
                text: FaVariables.fa_trash; font.family: FaVariables.solid
                enabled: panel.mayEdit && panel.nTratte + panel.nNodi > 0
                ToolTip.visible: hovered; ToolTip.text: "Svuota gruppo"
                onClicked: panel.clearGroup(panel.pkid)
            }
        }
    }
}
