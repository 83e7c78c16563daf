import QtQuick 2.15
import QtTest 1.15

// The common steps of the map page tests: the real main window with the project map page
// pushed over a fresh generated project, the page's messages answered, and nodes selected
// as a tap would leave them. The window is created inside the test's parent item.
TestCase {
    when: windowShown

    property var mainComponent: Qt.createComponent("qrc:/main.qml")
    property var win: null
    property var page: null

    function sql(text) { return fixture.value(text); }
    function count(table) { return Number(sql("select count(*) from " + table + " where source<>3")); }
    function settle() { tryCompare(findChild(win, "stackView"), "busy", false, 10000); }

    // The main window with the map page pushed over a fresh project of the format.
    function openMap(format, priv, editMode) {
        verify(fixture.loadProject(format, editMode === undefined ? 0 : editMode));
        // No basemap: the map draws the project only.
        ediDb.setMetadata("mapsOffline", "Y");
        ediDb.setMetadata_i("edit_ses", 1);
        compare(mainComponent.status, Component.Ready, mainComponent.errorString());
        win = createTemporaryObject(mainComponent, parent);
        verify(win !== null);
        findChild(win, "timerEdits").running = false;
        win.userPriv = priv === undefined ? 128 : priv;
        win.prjIsReadOnly = editMode === 1;
        page = win.pushStackView("FormMap.qml");
        settle();
        verify(page !== null);
        tryCompare(page, "mapStarted", true);
        return page;
    }

    function map() { return page.generalMap; }

    // The message the page showed last, "title|text", and the dialog closed again.
    function takeMessage() {
        var dlg = page.msgDlg;
        if (!dlg.visible)
            return "";
        var m = dlg.title + "|" + dlg.text;
        dlg.close();
        tryCompare(dlg, "visible", false);
        return m;
    }
    function answerYes() {
        var dlg = page.questionDlg;
        tryCompare(dlg, "visible", true);
        dlg.accept();
        tryCompare(dlg, "visible", false);
    }

    function firstNode() { return Number(sql("select pkid from nodi_pt where source<>3 order by pkid limit 1")); }
    function secondNode() { return Number(sql("select pkid from nodi_pt where source<>3 order by pkid limit 1 offset 1")); }
    function firstRoute() { return Number(sql("select pkid from tratte_ln where source<>3 order by pkid limit 1")); }

    // Waits until the map has loaded the nodes at the given points of the current view; a
    // view asked for while a load runs may wait for the next change, so it is asked for
    // again now and then.
    function waitNodesAt(points, table, pkid) {
        var tries = 0;
        tryVerify(function() {
            for (var i = 0; i < points.length; ++i) {
                if (map().existNode(points[i].x, points[i].y) === "") {
                    if (++tries % 20 === 0)
                        map().zoomFitNtt(table, pkid);
                    return false;
                }
            }
            return true;
        }, 30000, "nodes loaded in the view of " + table + " " + pkid);
    }
    // The node centred and loaded; its position.
    function showNode(pkid) {
        map().zoomFitNtt("nodi_pt", pkid);
        var c = map().getCenter();
        waitNodesAt([c], "nodi_pt", pkid);
        return c;
    }
    // Selects a node as a tap would, in the loaded view of the node itself or of
    // view = [table, pkid, points that view must have loaded].
    function selectNodeOnMap(pkid, view) {
        if (view) {
            map().zoomFitNtt(view[0], view[1]);
            waitNodesAt(view[2], view[0], view[1]);
        } else {
            showNode(pkid);
        }
        map().selectNode(pkid);
        compare(ediDb.selNode, pkid);
        compare(map().countSelectedNodes(), 1);
    }

    function selectRoute(pkid) {
        map().clearSelection("routes");
        // Route selection through the model, as a tap would leave it.
        map().zoomFitNtt("tratte_ln", pkid);
        ediDb.selRoute = pkid;
    }

    function commandButton(op) { return findChild(page.toolbar, "cmd_" + op); }
}
