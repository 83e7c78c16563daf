import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtPositioning 5.15
import VykGis 1.0
import "qrc:/gismapcore/qml"
import "qrc:/dataforms"
import "qrc:/vrelt/vykcomponents"
import "qrc:/assets/commands/FormGisMainResources.js" as Res

// The project map page: the project map item, the bottom toolbar of the current mode, the
// side buttons, the drawer of modes and the floating panels. The page keeps no data of its
// own: every change goes through the model or the map item.
Page {
    id: page

    title: "Mappa generale"
    property string titleIcon: ""
    property string modeIcon: ""

    property bool hasOption: true
    property bool hasCfg: false
    property bool hasOptionIcon: true
    property bool hasSearch: true
    property bool hasMeasure: true
    property bool isMapForm: true

    property int currentOperation: Res.optionRoutes
    property int currentOperationId: 1
    property bool mapStarted: false
    property bool atLeastOnePoisition: false
    property int linkNodeSource: 0
    property int linkNodoRete: 0
    property bool isMeasuring: false
    property bool isClusterAb: false
    property bool editNodes: mainWindow.canDo(2 + 1)
    property bool editRoutes: mainWindow.canDo(2 + 1)
    property int nttToQuestion: 0
    property string nttStringToQuestion: ""
    property string nttStringToQuestion2: ""
    readonly property int formato: isClusterAb ? 1 : 0
    // The panels at the map's foot stand above its scale bar and notes (its bottom 70 px).
    readonly property int panelBottomMargin: 78

    // The device position; tests put a source of their own here.
    property var positionSource: devicePosition

    property alias generalMap: map
    property alias msgDlg: msgDlg
    property alias questionDlg: questionDlg
    property alias modesDrawer: modesDrawer
    property alias findMenu: findMenu
    property alias downloadPanel: downloadPanel
    property alias cavoPanel: cavoPanel
    property alias terminazioniPanel: terminazioniPanel
    property alias newTermPanel: newTermPanel
    property alias gruppiPanel: gruppiPanel
    property alias anagPanel: anagPanel
    property alias coordPanel: coordPanel
    property alias layerPanel: layerPanel
    property alias toolbar: toolbar

    readonly property var currentOption: Res.operation(currentOperation)
    readonly property string currentToolbar: currentOption ? currentOption.toolbar : ""

    // ---- page protocol

    function loadData() {
        isClusterAb = ediDb.getCurrentNetProjectFormato() === 1;
        if (mainWindow.selectedCavoForMap > 0) {
            map.selCavo = mainWindow.selectedCavoForMap;
            mainWindow.selectedCavoForMap = 0;
            showPanel(cavoPanel);
        } else if (mainWindow.selectedNodeForMap > 0) {
            map.zoomFitNtt("nodi_pt", mainWindow.selectedNodeForMap);
            mainWindow.selectedNodeForMap = 0;
        } else {
            map.processMapZoom();
            anagPanel.pageShown();
        }
        gruppiPanel.pageShown();
        // A form opened from here may have changed the picked feature and its items.
        if (mapStarted) {
            map.refreshMapNote();
            if (!isClusterAb)
                nodoRetePanel.openNode(ediDb.selNode);
        }
    }

    function saveData() {
        mainWindow.lastSelectedGroupId = 0;
        return map.saveCurrentView();
    }

    function openOptions() { modesDrawer.open(); }
    function openCfg() { cfgPopup.open(); }
    function openSearch() { findMenu.popup(page.width - findMenu.width - 8, 0); }
    function openMeasure() {
        setMode(Res.optionNewRoute);
        isMeasuring = true;
    }
    function getGeneralMap() { return map; }
    function selectGruppo() {
        if (mainWindow.lastSelectedGroupId !== 0) {
            gruppiPanel.setGruppo(mainWindow.lastSelectedGroupId);
            showPanel(gruppiPanel);
        }
    }

    // ---- messages

    function message(title, text) {
        msgDlg.displayDlg(title, text, false, "");
    }
    function refuseRights() {
        message("Autorizzazione", "Non hai i diritti per questa operazione");
    }
    function ask(title, text, operation) {
        questionDlg.displayDlg(title, text, true, operation);
    }

    // ---- modes

    function oneNodeSelected() {
        return ediDb.selNode > 0 && map.countSelectedNodes() === 1;
    }
    function oneRouteSelected() {
        return ediDb.selRoute > 0 && map.countSelectedRoutes() === 1;
    }

    function clearEditLine() { map.editClear(GisMap.EditLineString); }

    function setMode(option, clearSelection) {
        if (clearSelection === undefined || clearSelection)
            map.clearSelection();
        var o = Res.operation(option);
        title = o.label;
        modeIcon = FaVariables[o.icon] || "";
        if (currentOperation === Res.optionNewRoute && option !== Res.optionNewRoute)
            isMeasuring = false;
        currentOperation = option;
        currentOperationId = option;
        if (option === Res.optionNodes)
            mainWindow.legendType = 0;
        else if (option === Res.optionRoutes)
            mainWindow.legendType = 1;
        if (option !== Res.optionNodes && option !== Res.optionDelTerm)
            terminazioniPanel.hide();
        map.editClear(GisMap.EditBox);
        map.editClear(GisMap.EditPolygon);
        map.setCurrentPickSource(o.pickSource);
        if (option !== Res.optionEditRoute) {
            clearEditLine();
            map.setSelectionMode(GisMap.SelectionSingle);
            if (o.pickSource !== "")
                map.setClickMode(GisMap.ClickSelect);
            else if (option === Res.optionNewRoute)
                map.setClickMode(GisMap.ClickDrawLineString, GisMap.EditLineString);
            else
                map.setClickMode(GisMap.ClickNotify);
        }
        if (option === Res.optionGruppi)
            showPanel(gruppiPanel);
        else
            gruppiPanel.visible = false;
        modesDrawer.close();
    }

    // Whether a toolbar command is shown now.
    function commandShown(c) {
        var selected = false;
        if (currentToolbar === "nodes")
            selected = ediDb.selNode > 0;
        else if (currentToolbar === "routes" || currentToolbar === "cable")
            selected = ediDb.selRoute > 0;
        return Res.commandVisible(c, selected, formato, isMeasuring);
    }

    // ---- panels: one floating panel at a time

    function showPanel(panel) {
        var floating = [coordPanel, cavoPanel, terminazioniPanel, anagPanel, gruppiPanel];
        for (var i = 0; i < floating.length; ++i) {
            if (floating[i] !== panel && floating[i].visible) {
                if (typeof floating[i].hide === "function")
                    floating[i].hide();
                else
                    floating[i].visible = false;
            }
        }
        if (typeof panel.show === "function")
            panel.show();
        else
            panel.visible = true;
        if (panel === gruppiPanel)
            gruppiPanel.pageShown();
        if (panel === coordPanel)
            coordPanel.showCentre();
    }
    function togglePanel(panel) {
        if (panel.visible) {
            if (typeof panel.hide === "function")
                panel.hide();
            else
                panel.visible = false;
        } else {
            showPanel(panel);
        }
    }

    // ---- forms

    function openNode(code) {
        map.saveCurrentView();
        ediDb.setCurrentNode(code);
        mainWindow.pushStackView(isClusterAb ? "dataforms/NodiPtAb.qml" : "dataforms/NodiPt.qml");
    }
    function openTratta(code) {
        ediDb.setCurrentSegment(code);
        map.saveCurrentView();
        mainWindow.pushStackView(isClusterAb ? "dataforms/TratteLnAb.qml" : "dataforms/TratteLn.qml");
    }
    function selNodeCode() { return ediDb.getNttCode(0, ediDb.selNode); }
    function selRouteCode() { return ediDb.getNttCode(1, ediDb.selRoute); }

    function openGroupList(table, code) {
        map.saveCurrentView();
        mainWindow.pushStackViewId("dataforms/GruppoList.qml", { nttCode: code, nttTable: table, canSelect: true });
    }

    // ---- commands of each toolbar

    function runCommand(op) {
        if (op === 101) {
            togglePanel(coordPanel);
            return;
        }
        if (op === 102) {
            mainWindow.pushStackView("GisLegendMainForm.qml");
            return;
        }
        switch (currentOperation) {
        case Res.optionNodes: nodeCommand(op); break;
        case Res.optionRoutes: routeCommand(op); break;
        case Res.optionCavi: cableCommand(op); break;
        case Res.optionGeneral: generalCommand(op); break;
        case Res.optionNewRoute: newRouteCommand(op); break;
        case Res.optionEditRoute: editRouteCommand(op); break;
        case Res.optionNewLink: newLinkCommand(op); break;
        case Res.optionNewTerm: newTermCommand(op); break;
        case Res.optionDelTerm: delTermCommand(op); break;
        }
    }

    function nodeCommand(op) {
        var centre = map.getCenter();
        switch (op) {
        case 0:
            if (!oneNodeSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare un nodo");
            else
                openNode(selNodeCode());
            break;
        case 1:
            if (!editNodes) {
                refuseRights();
            } else if (map.existNode(centre.x, centre.y) !== "") {
                message("Nuovo nodo", "Impossibile continuare\nTi stai sovrapponendo ad un nodo esistente");
            } else {
                var code = map.nodesAdd(centre.x, centre.y);
                if (code !== "")
                    openNode(code);
                else
                    message("Nuovo nodo", "Impossibile continuare\nErrore in fase di salvataggio");
            }
            break;
        case 4:
            if (!editNodes) {
                refuseRights();
            } else if (!oneNodeSelected()) {
                message("Lavorazione", "Impossibile continuare\nDevi selezionare il nodo di partenza");
            } else {
                linkNodeSource = ediDb.selNode;
                map.setLinkStart(linkNodeSource);
                setMode(Res.optionNewLink, false);
            }
            break;
        case 2:
            if (!editNodes)
                refuseRights();
            else if (!oneNodeSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare un nodo");
            else if (map.existNode(centre.x, centre.y) !== "")
                message("Muovi nodo", "Impossibile continuare\nTi stai sovrapponendo ad un nodo esistente");
            else
                map.nodesMove(ediDb.selNode, centre.x, centre.y);
            break;
        case 3:
            if (!editNodes)
                refuseRights();
            else
                ask("Eliminazione", "Elimino il nodo?", "deleteNode");
            break;
        case 7:
            togglePanel(terminazioniPanel);
            if (terminazioniPanel.visible)
                terminazioniPanel.setNode(ediDb.selNode > 0 ? selNodeCode() : "");
            break;
        case 8:
            if (!oneNodeSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare un nodo");
            else
                openGroupList("ntt_gr_nodi", selNodeCode());
            break;
        }
    }

    function deleteNode() {
        if (!oneNodeSelected()) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare un nodo");
            return;
        }
        if (map.nodesDelete(ediDb.selNode) === "KO")
            message("Lavorazione", "Impossibile continuare\nErrore interno");
    }

    function routeCommand(op) {
        switch (op) {
        case 0:
            if (!oneRouteSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare una tratta");
            else
                openTratta(selRouteCode());
            break;
        case 1:
            if (!editRoutes) {
                refuseRights();
            } else {
                clearEditLine();
                setMode(Res.optionNewRoute);
            }
            break;
        case 2:
            if (!editRoutes)
                refuseRights();
            else if (!oneRouteSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare una tratta");
            else
                moveMenu.popup();
            break;
        case 3:
            if (!editRoutes)
                refuseRights();
            else
                ask("Eliminazione", "Elimino la tratta?", "deleteRoute");
            break;
        case 123:
            togglePanel(cavoPanel);
            break;
        case 6:
            if (!oneRouteSelected())
                message("Lavorazione", "Impossibile continuare\nDevi selezionare una tratta");
            else
                openGroupList("ntt_gr_tratte", selRouteCode());
            break;
        }
    }

    function deleteRoute() {
        if (!oneRouteSelected()) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare una tratta");
            return;
        }
        var answer = map.routeDelete(ediDb.selRoute);
        if (answer === "NOT_CREATED")
            message("Lavorazione", "Impossibile continuare\nLa tratta selezionata è già stata inviato al server");
        else if (answer === "KO")
            message("Lavorazione", "Impossibile continuare\nErrore interno");
    }

    // Route editing: vertices (true) or a split point (false).
    function editRoute(vertices) {
        if (!map.routeEditDrawn())
            return;
        if (vertices) {
            map.setClickMode(GisMap.ClickEditVertexes, GisMap.EditLineString);
            setMode(Res.optionEditRoute);
            map.setMapNote("Click su punto di controllo", "");
        } else {
            map.setClickMode(GisMap.ClickFindNearest, GisMap.EditLineString);
            setMode(Res.optionEditRoute);
            map.setMapNote("Click su tratta", "");
        }
    }

    function cableCommand(op) {
        switch (op) {
        case 0:
            routeCommand(0);
            break;
        case 11:
            if (!oneRouteSelected()) {
                message("Lavorazione", "Impossibile continuare\nDevi selezionare una tratta");
            } else {
                var code = selRouteCode();
                ediDb.setCurrentSegment("");
                map.saveCurrentView();
                mainWindow.pushStackViewId("dataforms/TratteSheathAb.qml", code);
            }
            break;
        case 10:
            if (isClusterAb)
                mainWindow.pushStackViewId("dataforms/SheathAbAll.qml", "All");
            else
                mainWindow.pushStackView("dataforms/CollCavoAll.qml");
            break;
        case 123:
            togglePanel(cavoPanel);
            break;
        }
    }

    function generalCommand(op) {
        if (op === 0) {
            map.saveCurrentView();
            mainWindow.pushStackView("/vrelt/PoiListForm.qml");
        } else if (op === 1) {
            openSearch();
        }
    }

    function newRouteCommand(op) {
        switch (op) {
        case 0:
            var centre = map.getCenter();
            map.editAddPoint(GisMap.EditLineString, centre.x, centre.y);
            break;
        case 1:
            map.editUndo(GisMap.EditLineString);
            break;
        case 2:
            if (!editRoutes) {
                refuseRights();
                break;
            }
            var code = map.routeSaveDrawn();
            if (code !== "") {
                clearEditLine();
                setMode(Res.optionRoutes);
                openTratta(code);
            } else {
                message("Lavorazione", "Impossibile continuare\nErrore in fase di salvataggio");
            }
            break;
        case 3:
            clearEditLine();
            setMode(Res.optionRoutes);
            break;
        }
    }

    function editRouteCommand(op) {
        if (op === 0) {
            if (!editRoutes) {
                refuseRights();
            } else if (map.routeSaveEdited()) {
                clearEditLine();
                setMode(Res.optionRoutes);
            } else {
                message("Lavorazione", "Impossibile continuare\nErrore in fase di salvataggio");
            }
        } else {
            clearEditLine();
            setMode(Res.optionRoutes);
        }
    }

    function endLink(nextMode) {
        map.setLinkStart(0);
        clearEditLine();
        setMode(nextMode);
    }

    // The destination of a link or termination: a selected node other than the start.
    function linkTarget() {
        if (!oneNodeSelected() || ediDb.selNode === linkNodeSource) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare il nodo di destinazione");
            return 0;
        }
        return ediDb.selNode;
    }

    function newLinkCommand(op) {
        if (op !== 0) {
            endLink(Res.optionNodes);
            return;
        }
        if (!editNodes) {
            refuseRights();
            return;
        }
        var target = linkTarget();
        if (target === 0)
            return;
        if (isClusterAb) {
            var start = mainWindow.dbCall("getFormNodiPtAb", [ediDb.getNttCode(0, linkNodeSource), false]);
            if (start && start.rec_found !== false && start.scheda === 0) {
                newTermPanel.setNode(linkNodeSource, target);
                endLink(Res.optionNodes);
                newTermPanel.show();
                return;
            }
        }
        var code = map.routeSaveLinked(linkNodeSource, target);
        if (code !== "") {
            endLink(Res.optionRoutes);
            openTratta(code);
        }
    }

    function newTermCommand(op) {
        if (op !== 0) {
            endLink(Res.optionNodes);
            return;
        }
        if (!editNodes) {
            refuseRights();
            return;
        }
        var target = linkTarget();
        if (target === 0)
            return;
        var answer = map.routeSaveTerm(linkNodeSource, target, linkNodoRete);
        if (answer === "") {
            var source = linkNodeSource;
            endLink(Res.optionNodes);
            map.selectNode(source);
            map.drawTerm(linkNodoRete);
        } else if (answer === "KO") {
            message("Lavorazione", "Impossibile continuare\nErrore in fase di salvataggio");
        } else if (answer === "EXISTS") {
            message("Lavorazione", "Impossibile continuare\nIl link impostato esiste già");
        } else if (answer === "DIST") {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare due nodi diversi");
        }
    }

    function delTermCommand(op) {
        if (op !== 0) {
            setMode(Res.optionNodes);
            return;
        }
        if (!editNodes) {
            refuseRights();
            return;
        }
        if (map.getSelectedTerm() === 0) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare una linea di terminazione");
            return;
        }
        if (ediDb.deleteTerminazione(map.selTerm)) {
            map.hideTerminazioniAb();
            setMode(Res.optionNodes);
        } else {
            message("Lavorazione", "Impossibile continuare\nErrore in fase di salvataggio");
        }
    }

    // A network item of the node toolbar starts a new termination or its deletion.
    function startTermination(reteItem, deleting) {
        if (!deleting && !oneNodeSelected()) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare il nodo di partenza");
            return;
        }
        if (!deleting)
            map.drawTerm(reteItem);
        linkNodoRete = reteItem;
        linkNodeSource = ediDb.selNode;
        map.setLinkStart(linkNodeSource);
        setMode(deleting ? Res.optionDelTerm : Res.optionNewTerm, false);
    }

    // ---- screenshots

    function screenshot(toFile) {
        var name = toFile ? ediDb.suggestScreenshotFilename() : "clipboard";
        map.grabToImage(function(result) {
            var why = map.takeScreenshot(result, name);
            if (why !== "")
                message("Screenshot", "Immagine non salvata nel file\n%1\n%2".arg(name).arg(why));
            else if (toFile)
                message("Screenshot", "Immagine salvata nel file\n%1".arg(name));
            else
                message("Screenshot", "Immagine salvata negli appunti");
        });
    }

    // ---- layers: a background that must be downloaded first stays off

    function mayShowLayer(source, layer) {
        var prefix = map.getSourceMetadata(source, "load_prefix");
        if (prefix === undefined || prefix === null || String(prefix) === "")
            return true;
        var tname = map.getSourceMetadata(source, "tname");
        if (ediDb.getSetting(String(prefix) + "_" + String(tname), "0") !== "0")
            return true;
        var descr = map.getLayerMetadata(layer, "description");
        message("Layer", "Per visualizzare %1\nDevi prima effettuare il download del layer"
                .arg(descr !== undefined && descr !== null && String(descr) !== "" ? String(descr) : layer));
        return false;
    }

    // ---- the groups panel drives the map through these names

    QtObject {
        id: groupMap
        function countSelectedNodes() { return map.countSelectedNodes(); }
        function countSelectedRoutes() { return map.countSelectedRoutes(); }
        function countBoxVertices() { return map.editCountVertexes(GisMap.EditBox); }
        function countPolygonVertices() { return map.editCountVertexes(GisMap.EditPolygon); }
        function clearSelection(src) { map.clearSelection(src); }
        function selectByBox(src, inside) { return map.selectByBox(src, inside); }
        function selectByPolygon(src, inside) { return map.selectByPolygon(src, inside); }
        function selectTratteByNodes(code, inside, tol) { return map.selectTratteByNodes(code, inside, tol); }
        function selectNodesByTratte(code, inside, tol) { return map.selectNodesByTratte(code, inside, tol); }
        function setSelectionMode(src, note) {
            map.setCurrentPickSource(src);
            map.setSelectionMode(GisMap.SelectionReplace);
            map.setClickMode(GisMap.ClickSelect);
            map.setMapNote(note, "");
        }
        function clearDrawn() {
            map.editClear(GisMap.EditBox);
            map.editClear(GisMap.EditPolygon);
        }
        function startDraw(clickMode, geomType, note) {
            map.setCurrentPickSource("");
            map.setSelectionMode(GisMap.SelectionSingle);
            map.setClickMode(clickMode, geomType);
            map.setMapNote(note, "");
        }
        function startDrawBox(note) { startDraw(GisMap.ClickDrawBox, GisMap.EditBox, note); }
        function startDrawPolygon(note) { startDraw(GisMap.ClickDrawPolygon, GisMap.EditPolygon, note); }
        function checkSelectedNttesOtherGroup(code, routes) { return map.checkSelectedNttesOtherGroup(code, routes); }
        function addSelectedRoutesToGroup(pkid, source) { return map.addSelectedRoutesToGroup(pkid, source); }
        function addSelectedNodesToGroup(pkid, source) { return map.addSelectedNodesToGroup(pkid, source); }
        function addCavoGroup(code, pkid) { return map.addCavoGroup(code, pkid); }
        function hideSelectedCavo() { return map.hideSelectedCavo(); }
        function viewGroupRoutes(pkid) { return map.viewGroupRoutes(pkid); }
        function viewGroupNodes(pkid) { return map.viewGroupNodes(pkid); }
        function zoomFitGroupNtt() { map.zoomFitGroupNtt(); }
    }

    // ---- device position

    PositionSource {
        id: devicePosition
        updateInterval: 1000
        active: page.mapStarted && page.positionSource === devicePosition
    }

    Connections {
        target: page.positionSource
        ignoreUnknownSignals: true
        function onPositionChanged() {
            var p = page.positionSource.position;
            if (!p.latitudeValid || !p.longitudeValid)
                return;
            page.atLeastOnePoisition = true;
            map.setGPSPosition(p.coordinate.latitude, p.coordinate.longitude);
        }
    }

    Connections {
        target: ediDb
        function onMapNeedRelead() {
            if (page.mapStarted)
                map.processReloads();
        }
        function onSelNodeChanged() {
            if (page.isClusterAb)
                terminazioniPanel.setNode(ediDb.selNode > 0 ? page.selNodeCode() : "");
            else
                nodoRetePanel.openNode(ediDb.selNode);
        }
    }

    // ---- the map

    GeneralMap {
        id: map
        objectName: "generalMap"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: toolbar.visible ? toolbar.top : parent.bottom
        Component.onCompleted: {
            page.mapStarted = true;
            page.setMode(Res.optionRoutes);
        }
        onW3wReadyGet: coordPanel.coordText = theWords
        onSelChanged: gruppiPanel.refreshSelection()
    }

    // Left side buttons.
    Column {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6
        CompMapButton { objectName: "zoomInButton"; icon: FaVariables.fa_search_plus; onClicked: map.zoomIn() }
        CompMapButton { objectName: "zoomOutButton"; icon: FaVariables.fa_search_minus; onClicked: map.zoomOut() }
        CompMapButton {
            objectName: "gpsButton"
            icon: FaVariables.fa_crosshairs
            enabled: page.atLeastOnePoisition
            opacity: enabled ? 1 : 0.4
            onClicked: if (page.atLeastOnePoisition) map.centerGPSPosition()
        }
        CompMapButton {
            objectName: "maskButton"
            icon: FaVariables.fa_adjust
            isSelected: map.basemapMask
            onClicked: map.basemapMask = !map.basemapMask
        }
        CompMapButton {
            objectName: "screenshotButton"
            icon: FaVariables.fa_camera
            onClicked: {
                if (map.isDesktop())
                    screenshotMenu.popup();
                else
                    page.screenshot(true);
            }
        }
        CompMapButton {
            objectName: "layersButton"
            icon: FaVariables.fa_layer_group
            isSelected: layerPanel.visible
            onClicked: layerPanel.visible = !layerPanel.visible
        }
    }

    Menu {
        id: screenshotMenu
        MenuItem { text: "Screenshot su file"; onTriggered: page.screenshot(true) }
        MenuItem { text: "Screenshot su clipboard"; onTriggered: page.screenshot(false) }
    }

    Menu {
        id: moveMenu
        MenuItem { text: "Muovi vertici"; onTriggered: page.editRoute(true) }
        MenuItem { text: "Spezza su punto"; onTriggered: page.editRoute(false) }
    }

    Menu {
        id: findMenu
        objectName: "findMenu"
        MenuItem { text: "Tratta"; onTriggered: page.openFind("tratte", findTratte) }
        MenuItem { text: "Nodo/Civico"; onTriggered: page.openFind("civico", findCivico) }
        MenuItem { text: "Grafo"; onTriggered: page.openFind("grafo", findGrafo) }
    }

    // Right side buttons: the main modes and the registry panel.
    Column {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6
        Repeater {
            model: [Res.optionNodes, Res.optionRoutes, Res.optionCavi, Res.optionGruppi]
            delegate: CompMapButton {
                objectName: "modeButton_" + modelData
                icon: FaVariables[Res.operation(modelData).icon] || ""
                isSelected: page.currentOperation === modelData
                onClicked: page.setMode(modelData)
            }
        }
        CompMapButton {
            objectName: "anagButton"
            icon: FaVariables.fa_address_book
            isSelected: anagPanel.visible
            onClicked: {
                modesDrawer.close();
                page.togglePanel(anagPanel);
            }
        }
    }

    // Layer list with the background download.
    Rectangle {
        id: layerPanel
        objectName: "layerPanel"
        visible: false
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 48
        anchors.topMargin: 8
        width: 280
        height: Math.min(420, page.height - 80)
        border.color: "gray"
        radius: 5
        LayerSwitcherGroup {
            id: layerSwitcher
            objectName: "layerSwitcher"
            anchors.fill: parent
            anchors.margins: 4
            // Bound only while shown: the list is rebuilt on every view change of the map, which
            // a hidden panel need not follow; showing it builds the list afresh.
            theGis: layerPanel.visible ? map : null
            layerGroup: "overlay"
            iconFont: FaVariables.solid
            iconDownload: FaVariables.fa_download
            ttipDownloadSfondi: "Download sfondi"
            function askForVisualization(source, layer) { return page.mayShowLayer(source, layer); }
            onPressedDownloadSfondi: downloadPanel.open()
        }
    }

    // ---- floating panels

    CompLocalization {
        id: coordPanel
        objectName: "coordPanel"
        visible: false
        generalMap: map
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 8
        width: Math.min(420, page.width - 100)
    }

    CompPanelCavo {
        id: cavoPanel
        objectName: "cavoPanel"
        visible: false
        map: map
        formato: page.formato
        anchors.left: parent.left
        anchors.bottom: map.bottom
        anchors.margins: 8
        anchors.bottomMargin: page.panelBottomMargin
        onAddCavoGruppo: {
            page.nttStringToQuestion = cavoCode;
            page.ask("Aggiungi", "Aggiungo il cavo al gruppo\n%1?".arg(ediDb.getTitoloGruppo(gruppiPanel.pkid)),
                     "addCavoGruppo");
        }
        onAddNodoCavo: {
            page.nttStringToQuestion = cavoCode;
            page.nttStringToQuestion2 = nodoCode;
            page.ask("Aggiungi", "Associo il nodo selezionato\nal cavo?", "addNodoCavo");
        }
        onMessage: page.message(title, text)
    }

    CompPanelTerminazioni {
        id: terminazioniPanel
        objectName: "terminazioniPanel"
        visible: false
        map: map
        anchors.left: parent.left
        anchors.bottom: map.bottom
        anchors.margins: 8
        anchors.bottomMargin: page.panelBottomMargin
        onSelectTerminazioni: page.startTermination(0, true)
        onMessage: page.message(title, text)
    }

    CompPanelNewTerminazione {
        id: newTermPanel
        objectName: "newTermPanel"
        visible: false
        anchors.centerIn: parent
        onMessage: page.message(title, text)
    }

    AnagraficaMapPanel {
        id: anagPanel
        objectName: "anagPanel"
        visible: false
        map: map
        anchors.right: parent.right
        anchors.bottom: map.bottom
        anchors.margins: 8
        anchors.bottomMargin: page.panelBottomMargin
    }

    CompGruppi {
        id: gruppiPanel
        objectName: "gruppiPanel"
        visible: false
        map: groupMap
        anchors.left: parent.left
        anchors.bottom: map.bottom
        anchors.margins: 8
        anchors.bottomMargin: page.panelBottomMargin
        onClearGroup: {
            page.nttToQuestion = pkid;
            page.ask("Svuota", "Scollego tutti i nodi/tratte\ndal gruppo?", "clearGroup");
        }
        onAddToGroup: page.ask("Aggiungi",
                               "Alcune entità scelte appartengono ad un altro gruppo di tipo ZONA\nVuoi cambiare il loro gruppo?",
                               "addToGroup")
        onDetailGroup: {
            groupDetail.active = true;
            groupDetailPopup.open();
            groupDetail.item.setDoc(code);
        }
    }

    Popup {
        id: groupDetailPopup
        objectName: "groupDetailPopup"
        x: parent.width - width - 8
        y: 8
        width: 400
        height: Math.min(560, page.height - 16)
        // Its grids are built when the detail is first asked for, not with the page.
        Loader {
            id: groupDetail
            objectName: "groupDetailLoader"
            anchors.fill: parent
            active: false
            sourceComponent: GruppoDetail {
                onClosePanel: groupDetailPopup.close()
            }
        }
    }

    MapDownloadPanel {
        id: downloadPanel
        objectName: "downloadPanel"
        map: map
        x: (page.width - width) / 2
        y: (page.height - height) / 2
    }

    // The find pop-ups, each built when first asked for (their grids and lists read the
    // project), then kept.
    property var findPanels: ({})
    function openFind(name, component) {
        if (!findPanels[name])
            findPanels[name] = component.createObject(page);
        findPanels[name].open();
        return findPanels[name];
    }
    Component {
        id: findTratte
        FindTrattePanel {
            generalMap: map
            onOpenTratta: page.openTratta(code)
        }
    }
    Component { id: findCivico; FindCivicoPanel { generalMap: map } }
    Component { id: findGrafo; FindGrafoPanel { generalMap: map } }

    Popup {
        id: cfgPopup
        objectName: "cfgPopup"
        x: (page.width - width) / 2
        y: 8
        width: Math.min(480, page.width - 16)
        height: page.height - 16
        onClosed: page.loadData()
        onAboutToShow: cfgLoader.active = true
        // The form is built when the pop-up is first opened, not with the page.
        Loader {
            id: cfgLoader
            objectName: "cfgLoader"
            anchors.fill: parent
            active: false
            sourceComponent: GisConfigForm {
                generalMap: map
            }
        }
    }

    // ---- the drawer of modes

    Drawer {
        id: modesDrawer
        objectName: "modesDrawer"
        edge: Qt.RightEdge
        width: Math.min(320, page.width * 2 / 3)
        height: page.height
        y: page.y
        ListView {
            objectName: "modesList"
            anchors.fill: parent
            model: Res.menuFor(page.formato)
            delegate: ItemDelegate {
                objectName: "mode_" + modelData.op
                width: ListView.view.width
                text: modelData.label
                highlighted: page.currentOperation === modelData.op
                onClicked: page.setMode(modelData.op)
            }
        }
    }

    // ---- the bottom toolbar of the current mode

    ToolBar {
        id: toolbar
        objectName: "modeToolbar"
        visible: page.currentToolbar !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            CompPanelNodoRete {
                id: nodoRetePanel
                objectName: "nodoRetePanel"
                visible: page.currentToolbar === "nodes" && !page.isClusterAb && ediDb.selNode > 0
                Layout.fillWidth: true
                // A header and up to three items, the rest scrolled.
                Layout.preferredHeight: 24 + 36 * Math.min(3, Math.max(1, items.length))
                onReteItemClicked: map.drawTerm(pkid)
                onReteItemAdd: page.startTermination(pkid, false)
                onReteItemDel: page.startTermination(pkid, true)
            }
            RowLayout {
                Layout.fillWidth: true
                Repeater {
                    model: page.currentOption ? page.currentOption.left : []
                    delegate: CompToolButton {
                        objectName: "cmd_left_" + modelData.op
                        visible: page.commandShown(modelData)
                        icon: FaVariables[modelData.icon] || ""
                        ttip: modelData.tooltip
                        onPressed: page.runCommand(modelData.op)
                    }
                }
                Item { Layout.fillWidth: true }
                Repeater {
                    model: page.currentOption ? page.currentOption.commands : []
                    delegate: CompToolButton {
                        objectName: "cmd_" + modelData.op
                        visible: page.commandShown(modelData)
                        icon: FaVariables[modelData.icon] || ""
                        ttip: modelData.tooltip
                        onPressed: page.runCommand(modelData.op)
                    }
                }
            }
        }
    }

    // ---- dialogs

    CompGenericDialog {
        id: msgDlg
        objectName: "mapMsgDlg"
    }

    CompGenericDialog {
        id: questionDlg
        objectName: "mapQuestionDlg"
        onExitWithYes: page.answerYes(operation)
    }

    function answerYes(operation) {
        switch (operation) {
        case "deleteNode":
            deleteNode();
            break;
        case "deleteRoute":
            deleteRoute();
            break;
        case "addCavoGruppo":
            if (!gruppiPanel.mayEdit) {
                refuseRights();
                break;
            }
            setMode(Res.optionGruppi);
            gruppiPanel.doAddCavo(nttStringToQuestion);
            break;
        case "addNodoCavo":
            if (!mainWindow.canDo(2 + 1)) {
                refuseRights();
                break;
            }
            if (ediDb.addNodoSheath(nttStringToQuestion, nttStringToQuestion2))
                cavoPanel.refresh();
            break;
        case "clearGroup":
            if (!gruppiPanel.mayEdit) {
                refuseRights();
                break;
            }
            gruppiPanel.doClearGroup(nttToQuestion);
            break;
        case "addToGroup":
            gruppiPanel.doAddNtts();
            break;
        }
    }
}
