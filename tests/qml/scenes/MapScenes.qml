import QtQuick 2.15

// The project map scenes over a downloaded project (screenshot.sh --server --project ...):
// "map0" (format 0: theme 2 at zoom 17 around the project's first node, that node selected
// with its information note; "map0-aerial" the same over the imagery basemap) and "map1" (format 1: zoom 18 on the building with the most
// drops, the drops panel open on it and its drop lines drawn, the building placed above
// the panel); "map-open" the map as it first opens, without a saved view. Each prints
// "SCENE READY <name>" once the map has loaded its nodes and the scene is in place.
QtObject {
    id: scenes

    property var window: null
    property string name: ""
    property var page: null
    property int stage: 0
    property int node: 0
    property int quiet: 0
    property int drops: 0

    function owns(sceneName) {
        return sceneName === "map0" || sceneName === "map0-aerial" || sceneName === "map1" || sceneName === "map-open";
    }

    function run(sceneName) {
        if (!owns(sceneName))
            return false;
        name = sceneName;
        // The save reminder counts from now: none over the picture.
        ediDb.setMetadata("dt_sync_alert", Qt.formatDateTime(new Date(), window.dbTimeFormat));
        page = window.pushStackView("FormMap.qml");
        if (name === "map-open") {
            stage = 10;
            timer.start();
            return true;
        }
        // map1's building is looked for once the map is up.
        node = name === "map1" ? -1 : firstNode();
        if (node === 0) {
            console.warn("SCENE READY " + name + " (no node to show)");
            return true;
        }
        stage = 0;
        timer.start();
        return true;
    }

    // The first live node.
    function firstNode() {
        for (var id = 1; id <= 5000; ++id) {
            if (ediDb.getNttCode(0, id) !== "")
                return id;
        }
        return 0;
    }

    // The building (a node with scheda 0) whose drops the map draws the most lines for.
    function buildingWithMostDrops(map) {
        var best = 0;
        drops = 0;
        for (var id = 1; id <= 5000; ++id) {
            var code = ediDb.getNttCode(0, id);
            if (code === "")
                continue;
            var form = ediDb.getFormNodiPtAb(code, false);
            if (!form || form.scheda !== 0)
                continue;
            map.viewTerminazioniAbInOut(code, 1, 0);
            var lines = map.countFeatures("termLine", false);
            if (lines > drops) {
                drops = lines;
                best = id;
            }
        }
        map.hideTerminazioniAb();
        return best;
    }

    // The view around the node at the zoom, as the page would restore it.
    function viewNode(map, zoom) {
        map.zoomFitNtt("nodi_pt", node);
        map.saveCurrentView();
        var view = JSON.parse(ediDb.getMetadata("initial_view"));
        view.zoom = zoom;
        ediDb.setMetadata("initial_view", JSON.stringify(view));
        map.restoreCurrentView();
    }

    // The node shown that many pixels above the middle of the map.
    function raiseNode(map, pixels) {
        var below = map.screenToWorld(map.width / 2, map.height / 2 + pixels);
        map.setCenter(below.x, below.y);
    }

    function step() {
        var map = page.generalMap;
        if (stage === 10) {
            if (!page.mapStarted)
                return;
            stage = 2;
            quiet = 0;
            console.warn("map-open: view " + map.currentViewExtent());
            return;
        }
        if (stage === 0) {
            if (!page.mapStarted)
                return;
            if (node < 0) {
                node = buildingWithMostDrops(map);
                if (node === 0) {
                    timer.stop();
                    console.warn("SCENE READY " + name + " (no building with drops)");
                    return;
                }
            }
            if (name !== "map1")
                map.setThemeId(2);
            if (name === "map0-aerial") {
                map.setLayerVisible("osm", false);
                map.setLayerVisible("bing", true);
            }
            viewNode(map, name === "map1" ? 18 : 17);
            // The drops panel sits at the bottom left: the building and its lines above it.
            if (name === "map1")
                raiseNode(map, 110);
            page.setMode(0);
            stage = 1;
        } else if (stage === 1) {
            map.selectNode(node);
            if (ediDb.selNode !== node)
                return;
            if (name === "map1") {
                page.runCommand(7); // the drops panel, on the selected building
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
            if (name === "map1")
                console.warn(name + ": building " + ediDb.getNttCode(0, node) + ", " + drops + " drop lines");
            console.warn("SCENE READY " + name);
        }
    }

    property Timer timer: Timer {
        interval: 400
        repeat: true
        onTriggered: scenes.step()
    }
}
