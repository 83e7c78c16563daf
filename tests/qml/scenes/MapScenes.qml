import QtQuick 2.15

// The project map scenes over a downloaded project (screenshot.sh --server --project ...):
// "map0" (format 0: theme 2 at zoom 17 around the project's first node, that node selected
// with its information note) and "map1" (format 1: the drops panel open on the first
// building, its incoming drop lines drawn). Each prints "SCENE READY <name>" once the map
// has loaded its nodes and the scene is in place.
QtObject {
    id: scenes

    property var window: null
    property string name: ""
    property var page: null
    property int stage: 0
    property int node: 0
    property int quiet: 0

    function owns(sceneName) {
        return sceneName === "map0" || sceneName === "map1";
    }

    function run(sceneName) {
        if (!owns(sceneName))
            return false;
        name = sceneName;
        // The save reminder counts from now: none over the picture.
        ediDb.setMetadata("dt_sync_alert", Qt.formatDateTime(new Date(), window.dbTimeFormat));
        node = firstNode(name === "map1");
        page = window.pushStackView("FormMap.qml");
        if (node === 0) {
            console.warn("SCENE READY " + name + " (no node to show)");
            return true;
        }
        stage = 0;
        timer.start();
        return true;
    }

    // The first live node; for map1 the first building (a node with scheda 0).
    function firstNode(building) {
        for (var id = 1; id <= 5000; ++id) {
            var code = ediDb.getNttCode(0, id);
            if (code === "")
                continue;
            if (!building)
                return id;
            if (typeof ediDb.getFormNodiPtAb !== "function") {
                console.warn(name + ": this build has no format-1 node form to find a building by");
                return 0;
            }
            var form = window.dbCall("getFormNodiPtAb", [code, false]);
            if (form && form.scheda === 0)
                return id;
        }
        return 0;
    }

    // The view around the node at zoom 17, as the page would restore it.
    function viewNode(map) {
        map.zoomFitNtt("nodi_pt", node);
        map.saveCurrentView();
        var view = JSON.parse(ediDb.getMetadata("initial_view"));
        view.zoom = 17;
        ediDb.setMetadata("initial_view", JSON.stringify(view));
        map.restoreCurrentView();
    }

    function step() {
        var map = page.generalMap;
        if (stage === 0) {
            if (!page.mapStarted || node === 0)
                return;
            if (name === "map0")
                map.setThemeId(2);
            viewNode(map);
            page.setMode(0);
            stage = 1;
        } else if (stage === 1) {
            map.selectNode(node);
            if (ediDb.selNode !== node)
                return;
            if (name === "map1") {
                page.runCommand(7); // the drops panel
                page.terminazioniPanel.setNode(ediDb.getNttCode(0, node));
                page.terminazioniPanel.showInOut(1);
            }
            stage = 2;
            quiet = 0;
        } else if (stage === 2) {
            // A few quiet ticks for the tiles and labels of the view.
            if (++quiet < 6)
                return;
            timer.stop();
            window.update();
            console.warn("SCENE READY " + name);
        }
    }

    property Timer timer: Timer {
        interval: 400
        repeat: true
        onTriggered: scenes.step()
    }
}
