import QtQuick 2.15

// The background-layer scene over the project-server double with a downloaded project
// (screenshot.sh --server --project DEMO0), whose network-plan layers screenshot.sh has
// committed first: "backgrounds" opens the project map at zoom 18 on the network, runs
// "Download sfondi" with the layers the server offers (filtered by the view), switches the
// downloaded layers on as the layer list does and shows them under the nodes and routes.
// steps(name) gives the scene's steps for ShellScene's stepper.
QtObject {
    id: scenes

    property var shell: null

    readonly property var names: ["backgrounds"]

    // The layers switched on, with their sources, in the order of the layer list.
    readonly property var shown: [["cno", "aree_0"], ["ripristini", "ripristini"], ["pni_planimetria", "pni_planimetria"],
                                  ["pni_strade", "pni_strade"], ["grafo", "grafo"]]

    property var page: null
    property int quiet: 0

    function findChild(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        var kids = item.data !== undefined ? item.data : (item.children !== undefined ? item.children : []);
        for (var i = 0; i < kids.length; ++i) {
            var found = findChild(kids[i], name);
            if (found)
                return found;
        }
        return null;
    }

    // The middle of the network: the mean of its nodes' positions (null when it has none).
    function networkMiddle(map) {
        var n = 0, xs = 0, ys = 0;
        for (var id = 1; id <= 5000; ++id) {
            if (ediDb.getNttCode(0, id) === "" || !map.zoomFitNtt("nodi_pt", id))
                continue;
            var c = map.getCenter();
            xs += c.x;
            ys += c.y;
            ++n;
        }
        return n > 0 ? { x: xs / n, y: ys / n } : null;
    }

    function steps(name) {
        var panel = null;
        return [
            function() { return shell.window !== null && shell.title().indexOf("Principale") === 0; },
            function() {
                // The reminders count from now: neither the save reminder nor the notice of the
                // layers just committed on the server comes over the picture.
                var now = Qt.formatDateTime(new Date(), shell.window.dbTimeFormat);
                ediDb.setMetadata("dt_sync_alert", now);
                ediDb.setMetadata("dt_upd_alert", now);
                page = shell.window.pushStackView("FormMap.qml");
                return true;
            },
            function() {
                if (!page.mapStarted)
                    return false;
                var map = page.generalMap;
                var middle = networkMiddle(map);
                if (!middle) {
                    console.warn(name + ": the project has no node to frame");
                    return false;
                }
                // Zoom 18 on the middle of the network: the plan's blocks and the streets
                // between the nodes read clearly (all of them are drawn from zoom 17).
                map.saveCurrentView();
                var view = JSON.parse(ediDb.getMetadata("initial_view"));
                view.zoom = 18;
                ediDb.setMetadata("initial_view", JSON.stringify(view));
                map.restoreCurrentView();
                map.setCenter(middle.x, middle.y);
                page.setMode(0);
                return true;
            },
            // "Download sfondi" from the layer list: the panel asks which layers have data.
            function() {
                page.layerPanel.visible = true;
                findChild(page, "layerSwitcher").pressedDownloadSfondi();
                panel = page.downloadPanel;
                return true;
            },
            function() {
                if (!panel.opened || panel.busy)
                    return false;
                var offered = [];
                for (var i = 0; i < panel.layers.length; ++i) {
                    if (panel.box(panel.layers[i]).enabled)
                        offered.push(panel.layers[i]);
                }
                console.warn(name + ": layers offered: " + offered.join(", "));
                panel.download();
                return true;
            },
            function() {
                var text = panel.outcome.text;
                if (text === "Errore download, riprovare")
                    console.warn(name + ": " + text);
                return !panel.busy && (text === "Completato con successo" || text === "Errore download, riprovare");
            },
            function() {
                panel.close();
                page.layerPanel.visible = false;
                var map = page.generalMap;
                for (var i = 0; i < shown.length; ++i) {
                    if (page.mayShowLayer(shown[i][0], shown[i][1]))
                        map.setLayerVisible(shown[i][1], true);
                }
                quiet = 0;
                return true;
            },
            // A few quiet ticks for the loaders, then the sources' counts for the log.
            function() {
                if (++quiet < 8)
                    return false;
                var map = page.generalMap;
                var counts = [];
                for (var i = 0; i < shown.length; ++i)
                    counts.push(shown[i][0] + " " + map.countFeatures(shown[i][0], false));
                counts.push("nodes " + map.countFeatures("nodes", false), "routes " + map.countFeatures("routes", false));
                console.warn(name + ": features drawn: " + counts.join(", "));
                // A reminder that came before the step above is closed as a user would.
                var notice = findChild(shell.window, "msgDlg");
                if (notice && notice.visible)
                    notice.close();
                shell.window.update();
                return true;
            }
        ];
    }
}
