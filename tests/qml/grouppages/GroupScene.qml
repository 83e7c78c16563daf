import QtQuick 2.15
import "qrc:/dataforms"
import "qrc:/vrelt/vykcomponents"

// The main window in miniature for the group, permit, document and registry pages: rights,
// navigation records, the generic dialog and a stand-in project map.
Item {
    id: mainWindow

    width: 1000
    height: 700

    property bool prjIsReadOnly: false
    property int userPriv: 1 // designer
    property int lastSelectedGroupId: 0
    property string anagCopiata: ""
    property var pushed: []
    property int pops: 0
    property alias msg: msgDlg
    property alias map: fakeMap

    function canDo(req) {
        if (prjIsReadOnly)
            return false;
        return (userPriv & (req | 128)) !== 0;
    }
    function pushStackView(page) { pushed.push(page); return null; }
    function pushStackViewId(page, param) { pushed.push(page + " " + JSON.stringify(param)); return null; }
    function popStackView() { pops++; return true; }

    // Creates one of the pages below in this window's context.
    function make(name) {
        var c = { DocStorageList: docList, DocStoragePanel: docPanel, GruppoPermessi: permits,
                  GruppoPermessiPanel: permitPanel, GruppoList: groupList, GruppoListPanel: groupPanel,
                  CompGruppi: groupMapPanel, GruppoDetail: groupDetail, CompGruppiNtt: groupsRow,
                  AnagraficaList: anagList, AnagraficaPanel: anagPanel, AnagraficaBuildings: anagBuildings,
                  AnagraficaMapPanel: anagMapPanel }[name];
        return c.createObject(mainWindow, { width: 900, height: 600 });
    }

    Component { id: docList; DocStorageList {} }
    Component { id: docPanel; DocStoragePanel {} }
    Component { id: permits; GruppoPermessi {} }
    Component { id: permitPanel; GruppoPermessiPanel {} }
    Component { id: groupList; GruppoList {} }
    Component { id: groupPanel; GruppoListPanel {} }
    Component { id: groupMapPanel; CompGruppi { map: fakeMap } }
    Component { id: groupDetail; GruppoDetail {} }
    Component { id: groupsRow; CompGruppiNtt {} }
    Component { id: anagList; AnagraficaList {} }
    Component { id: anagPanel; AnagraficaPanel {} }
    Component { id: anagBuildings; AnagraficaBuildings {} }
    Component { id: anagMapPanel; AnagraficaMapPanel { map: fakeMap } }

    CompGenericDialog {
        id: msgDlg
        objectName: "msgDlg"
    }

    // The project map's commands as the panels call them: a log of calls, a selection of
    // node and route codes, and group changes through the model as the map makes them.
    QtObject {
        id: fakeMap
        property var calls: []
        property var nodes: []
        property var routes: []
        property bool otherZone: false
        property int boxVertices: 0
        property int polygonVertices: 0

        function log(text) { calls.push(text); }
        function countSelectedNodes() { return nodes.length; }
        function countSelectedRoutes() { return routes.length; }
        function countBoxVertices() { return boxVertices; }
        function countPolygonVertices() { return polygonVertices; }
        function clearSelection(src) {
            log("clearSelection " + src);
            if (src === "nodes")
                nodes = [];
            else
                routes = [];
        }
        function selectByBox(src, inside) { log("selectByBox " + src + " " + inside); }
        function selectByPolygon(src, inside) { log("selectByPolygon " + src + " " + inside); }
        function setSelectionMode(src, note) { log("setSelectionMode " + src + " " + note); }
        function selectTratteByNodes(code, inside, dist) { log("selectTratteByNodes " + code + " " + dist); return 0; }
        function selectNodesByTratte(code, inside, dist) { log("selectNodesByTratte " + code + " " + dist); return 0; }
        function clearDrawn() { log("clearDrawn"); }
        function startDrawBox(note) { log("startDrawBox " + note); }
        function startDrawPolygon(note) { log("startDrawPolygon " + note); }
        function checkSelectedNttesOtherGroup(code, routesFlag) { log("check " + routesFlag); return otherZone; }
        function addSelected(pkid, mode, codes, table) {
            var ok = true;
            for (var i = 0; i < codes.length; ++i)
                ok = (mode === 3 ? ediDb.remNttGruppo(pkid, codes[i], table) : ediDb.addNttGruppo(pkid, codes[i], table)) && ok;
            return ok;
        }
        function addSelectedNodesToGroup(pkid, mode) { log("nodesToGroup " + mode); return addSelected(pkid, mode, nodes, "ntt_gr_nodi"); }
        function addSelectedRoutesToGroup(pkid, mode) { log("routesToGroup " + mode); return addSelected(pkid, mode, routes, "ntt_gr_tratte"); }
        function addCavoGroup(cavo, pkid) { log("addCavoGroup " + cavo); return true; }
        function viewGroupNodes(pkid) { log("viewGroupNodes"); }
        function viewGroupRoutes(pkid) { log("viewGroupRoutes"); }
        function zoomFitGroupNtt() { log("zoomFitGroupNtt"); }
        function hideSelectedCavo() { log("hideSelectedCavo"); }
        function setNodesAnagFilter(code) { log("setNodesAnagFilter " + code); }
        function processMapZoom() { log("processMapZoom"); }
        function zoomFitNodesAnag(code) { log("zoomFitNodesAnag " + code); }
    }
}
