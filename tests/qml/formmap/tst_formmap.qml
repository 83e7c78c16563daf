import QtQuick 2.15
import QtQuick.Controls 2.15
import QtPositioning 5.15
import QtTest 1.15
import VykGis 1.0

// The project map page inside the real main window over the real project map item:
// modes, rights, refusals, the drawing and linking flows and the cable panel.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: nmeaComponent
        PositionSource {
            updateInterval: 100
            nmeaSource: nmeaFile
        }
    }

    MapTestCase {
        id: tc
        name: "FormMap"

        function test_modes_data() {
            return [
                { tag: "nodes", op: 0, title: "Seleziona nodo", click: GisMap.ClickSelect, toolbar: true },
                { tag: "routes", op: 1, title: "Seleziona tratta", click: GisMap.ClickSelect, toolbar: true },
                { tag: "general", op: 8, title: "Comandi generali", click: GisMap.ClickNotify, toolbar: true },
                { tag: "cable", op: 11, title: "Comandi cavo", click: GisMap.ClickSelect, toolbar: true },
                { tag: "groups", op: 16, title: "Gruppi", click: GisMap.ClickNotify, toolbar: false },
                { tag: "planimetry", op: 4, title: "Seleziona planimetria", click: GisMap.ClickSelect, toolbar: false },
                { tag: "roads", op: 12, title: "Seleziona strade", click: GisMap.ClickSelect, toolbar: false },
                { tag: "cno", op: 13, title: "Seleziona CNO/PFS/PFP...", click: GisMap.ClickSelect, toolbar: false },
                { tag: "graph", op: 19, title: "Seleziona grafo", click: GisMap.ClickSelect, toolbar: false },
                { tag: "civici", op: 20, title: "Seleziona civici", click: GisMap.ClickSelect, toolbar: false },
                { tag: "marvesta", op: 21, title: "Seleziona Aree Marvesta", click: GisMap.ClickSelect, toolbar: false },
                { tag: "new route", op: 5, title: "Nuova tratta", click: GisMap.ClickDrawLineString, toolbar: true }
            ];
        }

        function test_modes(data) {
            openMap(0);
            // The page starts selecting routes.
            compare(page.title, "Seleziona tratta");
            compare(map().clickMode, GisMap.ClickSelect);
            page.setMode(data.op);
            compare(page.title, data.title);
            compare(win.currentPage.title, data.title);
            compare(map().clickMode, data.click);
            compare(page.toolbar.visible, data.toolbar);
            // Without a toolbar the map reaches the page's bottom.
            compare(map().height, data.toolbar ? page.height - page.toolbar.height : page.height);
            compare(findChild(page, "gruppiPanel").visible, data.op === 16);
        }

        function menuOps() {
            var list = findChild(page.modesDrawer, "modesList");
            var ops = [];
            for (var i = 0; i < list.model.length; ++i)
                ops.push(list.model[i].op);
            return ops;
        }

        function test_drawerPerFormat() {
            openMap(0);
            compare(menuOps(), [8, 0, 1, 11, 16, 4, 12, 13, 19, 20, 21]);
            win.popStackView();
            settle();
            openMap(1);
            compare(menuOps(), [8, 0, 1, 11, 16, 4, 12, 13, 19, 20]);
            // Format 1 only: the terminations panel command of the node toolbar.
            page.setMode(0);
            verify(commandButton(7).visible);
        }

        function test_toolbarFlags() {
            openMap(0);
            page.setMode(0);
            // Nothing selected: "Crea" and the coordinates, not the commands on a node.
            verify(commandButton(1).visible);
            verify(!commandButton(0).visible);
            verify(!commandButton(7).visible);
            verify(findChild(page.toolbar, "cmd_left_101").visible);
            selectNodeOnMap(firstNode());
            // Format 0: the node's network items under the node toolbar.
            var items = findChild(page.toolbar, "nodoRetePanel");
            verify(items.visible);
            compare(items.nodeCode, ediDb.getNttCode(0, firstNode()));
            compare(items.items.length, ediDb.getFormNodiRete(items.nodeCode, false, true).length);
            verify(!commandButton(1).visible);
            verify(commandButton(0).visible);
            verify(commandButton(4).visible);
            verify(!findChild(page.toolbar, "cmd_left_101").visible);
            // Measuring hides "Salva" of the new-route toolbar.
            page.openMeasure();
            compare(page.title, "Nuova tratta");
            verify(page.isMeasuring);
            verify(!commandButton(2).visible);
            verify(commandButton(0).visible);
            page.runCommand(3);
            verify(!page.isMeasuring);
            page.setMode(5);
            verify(commandButton(2).visible);
        }

        // Every writing command refused without the right, with no row changed; forms open.
        function test_rights_data() {
            return [
                { tag: "no rights", priv: 0, editMode: 0 },
                { tag: "contractor outside a variant", priv: 4, editMode: 0 },
                { tag: "priv 8", priv: 8, editMode: 0 },
                { tag: "read-only project", priv: 128, editMode: 1 }
            ];
        }

        function test_rights(data) {
            openMap(0, data.priv, data.editMode);
            verify(!page.editNodes);
            var nodes = count("nodi_pt");
            var routes = count("tratte_ln");
            var node = firstNode();
            var other = secondNode();
            var writes = [[0, 1], [0, 4], [0, 2], [0, 3], [1, 1], [1, 2], [1, 3]];
            for (var i = 0; i < writes.length; ++i) {
                page.setMode(writes[i][0]);
                if (writes[i][0] === 0) {
                    var free = showNode(other);
                    selectNodeOnMap(node);
                    map().setCenter(free.x + 50, free.y + 50);
                } else {
                    selectRoute(firstRoute());
                }
                page.runCommand(writes[i][1]);
                compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione",
                        "mode " + writes[i][0] + " command " + writes[i][1]);
                verify(!page.questionDlg.visible);
            }
            // The drawing saves refuse too, and leave no route.
            page.setMode(5);
            page.runCommand(0);
            map().setCenter(map().getCenter().x + 30, map().getCenter().y);
            page.runCommand(0);
            page.runCommand(2);
            compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione");
            compare(count("nodi_pt"), nodes);
            compare(count("tratte_ln"), routes);

            // The termination saves and the cable's node are refused too; the session group
            // stays editable.
            var sheaths = count("nodi_sheath");
            page.setMode(14);
            page.runCommand(0);
            compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione");
            page.setMode(15);
            page.runCommand(0);
            compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione");
            page.nttStringToQuestion = "C1";
            page.nttStringToQuestion2 = ediDb.getNttCode(0, node);
            page.answerYes("addNodoCavo");
            compare(takeMessage(), "Autorizzazione|Non hai i diritti per questa operazione");
            compare(count("nodi_sheath"), sheaths);
            page.setMode(16);
            compare(page.gruppiPanel.code, "TMP");
            verify(page.gruppiPanel.mayEdit);

            // Forms and lists still open.
            page.setMode(0);
            selectNodeOnMap(node);
            page.runCommand(0);
            settle();
            compare(win.currentPage.title.indexOf(ediDb.getNttCode(0, node)) >= 0, true, win.currentPage.title);
        }

        function test_refusals() {
            openMap(0);
            var a = firstNode();
            var nodes = count("nodi_pt");
            page.setMode(0);
            // "Crea" on a node.
            showNode(a);
            page.runCommand(1);
            compare(takeMessage(), "Nuovo nodo|Impossibile continuare\nTi stai sovrapponendo ad un nodo esistente");
            compare(count("nodi_pt"), nodes);
            // "Sposta" onto a node: the selected one sits at the centre. (A pan reloads the
            // node source, which drops the selection.)
            selectNodeOnMap(a);
            page.runCommand(2);
            compare(takeMessage(), "Muovi nodo|Impossibile continuare\nTi stai sovrapponendo ad un nodo esistente");
            // Commands on a node without one.
            map().clearSelection("nodes");
            tryCompare(ediDb, "selNode", 0);
            page.runCommand(0);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare un nodo");
            page.runCommand(4);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare il nodo di partenza");
            // A link back to its start node.
            selectNodeOnMap(a);
            page.runCommand(4);
            compare(page.title, "Collega nodi");
            compare(page.linkNodeSource, a);
            compare(ediDb.selNode, a);
            page.runCommand(0);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare il nodo di destinazione");
            page.runCommand(1);
            compare(page.title, "Seleziona nodo");
            // Route commands without a route.
            page.setMode(1);
            page.runCommand(0);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare una tratta");
            page.runCommand(3);
            answerYes();
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare una tratta");
            page.setMode(15);
            page.runCommand(0);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nDevi selezionare una linea di terminazione");
        }

        function test_nodeCreateMoveDelete() {
            openMap(0);
            var nodes = count("nodi_pt");
            page.setMode(0);
            map().zoomFitNtt("nodi_pt", firstNode());
            map().setCenter(map().getCenter().x + 37, map().getCenter().y + 41);
            page.runCommand(1);
            settle();
            compare(count("nodi_pt"), nodes + 1);
            // The new node's form is open.
            var code = sql("select code from nodi_pt where source<>3 order by pkid desc limit 1");
            verify(win.currentPage.title.indexOf(code) >= 0, win.currentPage.title);
            win.popStackView();
            settle();
            verify(win.currentPage === page);
            var pkid = Number(sql("select pkid from nodi_pt where code='" + code + "'"));
            selectNodeOnMap(pkid);
            page.runCommand(3);
            answerYes();
            compare(takeMessage(), "");
            compare(count("nodi_pt"), nodes);
        }

        function test_routeDrawnAndSaved() {
            openMap(0);
            var routes = count("tratte_ln");
            page.setMode(1);
            page.runCommand(1);
            compare(page.title, "Nuova tratta");
            map().zoomFitNtt("nodi_pt", firstNode());
            var c = map().getCenter();
            page.runCommand(0);
            map().setCenter(c.x + 60, c.y + 20);
            page.runCommand(0);
            map().setCenter(c.x + 90, c.y + 70);
            page.runCommand(0);
            compare(map().editCountVertexes(GisMap.EditLineString), 3);
            page.runCommand(1); // undo the last point
            compare(map().editCountVertexes(GisMap.EditLineString), 2);
            page.runCommand(2);
            settle();
            compare(count("tratte_ln"), routes + 1);
            var code = sql("select code from tratte_ln where source<>3 order by pkid desc limit 1");
            compare(win.currentPage.title, "Tratta: " + code);
            compare(page.title, "Seleziona tratta");
            compare(map().editCountVertexes(GisMap.EditLineString), 0);
        }

        // Without a saved view the map opens centred on the project's starting point (its
        // first node), at the zoom it had: not fitted to the project.
        function test_opensOnTheInitialCentre_data() {
            return [{ tag: "format 0", format: 0 }, { tag: "format 1", format: 1 }];
        }
        function test_opensOnTheInitialCentre(data) {
            openMap(data.format);
            compare(ediDb.getMetadata("initial_view"), "");
            verify(map().saveCurrentView());
            var v = JSON.parse(ediDb.getMetadata("initial_view"));
            var c = notes.initialCenter();
            compare(v.zoom, 15);
            fuzzyCompare(v.x, c[0], 1e-6);
            fuzzyCompare(v.y, c[1], 1e-6);
        }

        // A route that cannot be stored (here one vertex) is reported, and the drawing stays.
        function test_failedRouteSaveIsReported() {
            openMap(0);
            var routes = count("tratte_ln");
            page.setMode(1);
            page.runCommand(1);
            map().zoomFitNtt("nodi_pt", firstNode());
            page.runCommand(0);
            page.runCommand(2);
            compare(takeMessage(), "Lavorazione|Impossibile continuare\nErrore in fase di salvataggio");
            compare(count("tratte_ln"), routes);
            compare(page.title, "Nuova tratta");
            compare(map().editCountVertexes(GisMap.EditLineString), 1);
        }

        function test_leavingStoresView() {
            openMap(0);
            ediDb.setMetadata("initial_view", "");
            map().zoomFitNtt("nodi_pt", firstNode());
            win.lastSelectedGroupId = 5;
            verify(win.popStackView());
            settle();
            verify(ediDb.getMetadata("initial_view") !== "");
            compare(win.lastSelectedGroupId, 0);
        }

        function test_returningWithChoices() {
            openMap(0);
            var cable = Number(sql("select pkid from collcavo where source<>3 order by pkid limit 1"));
            verify(cable > 0);
            win.selectedCavoForMap = cable;
            page.loadData();
            compare(win.selectedCavoForMap, 0);
            compare(map().selCavo, cable);
            var panel = page.cavoPanel;
            verify(panel.visible);
            var rec = ediDb.getFormCavoId(cable, false);
            compare(panel.codeText, "Cod: " + rec.code);
            compare(panel.nameText, rec.notes ? rec.notes : "Nessuna nota");
            compare(panel.typeText, ediDb.decoValue("idcavo", rec.id_cavo, "N.D.", false));
            // No cable: the prompt.
            map().selCavo = 0;
            compare(panel.nameText, "Selezionare cavo");
            compare(panel.typeText, "");

            // A node chosen elsewhere is zoomed to.
            var node = secondNode();
            map().zoomFitNtt("nodi_pt", firstNode());
            var before = map().getCenter();
            win.selectedNodeForMap = node;
            page.loadData();
            compare(win.selectedNodeForMap, 0);
            verify(map().getCenter().x !== before.x || map().getCenter().y !== before.y);
            map().zoomFitNtt("nodi_pt", node);
            var there = map().getCenter();
            page.loadData(); // nothing chosen: no zoom
            fuzzyCompare(map().getCenter().x, there.x, 0.001);
        }

        function test_singlePanel() {
            openMap(0);
            page.showPanel(page.coordPanel);
            verify(page.coordPanel.visible);
            page.showPanel(page.cavoPanel);
            verify(!page.coordPanel.visible);
            verify(page.cavoPanel.visible);
            page.setMode(16);
            verify(page.gruppiPanel.visible);
            verify(!page.cavoPanel.visible);
            compare(page.gruppiPanel.code, "TMP");
            page.setMode(1);
            verify(!page.gruppiPanel.visible);
        }

        function test_findMenuAndDownload() {
            openMap(0);
            page.runCommand(0); // routes mode: no effect without a route but a message
            takeMessage();
            page.setMode(8);
            page.runCommand(1);
            tryCompare(page.findMenu, "visible", true);
            page.findMenu.close();
            // Each entry opens its find pop-up over this map, built once.
            var names = ["tratte", "civico", "grafo"];
            for (var i = 0; i < names.length; ++i) {
                page.findMenu.itemAt(i).triggered();
                var finder = page.findPanels[names[i]];
                tryCompare(finder, "opened", true);
                compare(finder.generalMap, map());
                finder.close();
                tryCompare(finder, "visible", false);
                page.findMenu.itemAt(i).triggered();
                compare(page.findPanels[names[i]], finder);
                tryCompare(finder, "opened", true);
                finder.close();
                tryCompare(finder, "visible", false);
            }
            findChild(page.layerPanel, "layerSwitcher").pressedDownloadSfondi();
            tryCompare(page.downloadPanel, "opened", true);
            page.downloadPanel.close();
        }

        // The layer list follows the map only while shown and is current when shown again;
        // the group detail and the map options are built when first opened.
        function test_panelsBuiltWhenShown() {
            openMap(0);
            var layersButton = findChild(page, "layersButton");
            var list = findChild(page.layerPanel, "layerList");
            compare(list.count, 0);
            layersButton.clicked();
            verify(page.layerPanel.visible);
            verify(list.count > 0);
            compare(list.count, map().getGroupLayers("overlay").length);
            layersButton.clicked();
            verify(!page.layerPanel.visible);
            compare(list.count, 0);
            // A layer switched meanwhile is listed as it now is.
            var layer = map().getGroupLayers("overlay")[0];
            map().setLayerVisible(layer.name, !layer.isVisible);
            layersButton.clicked();
            compare(list.model.get(0).name, layer.name);
            compare(list.model.get(0).isVisible, !layer.isVisible);
            layersButton.clicked();

            var detail = findChild(page, "groupDetailLoader");
            compare(detail.item, null);
            page.gruppiPanel.detailGroup("TMP");
            var detailPopup = findChild(page, "groupDetailPopup");
            tryCompare(detailPopup, "opened", true);
            compare(detail.item.code, "TMP");
            compare(detail.item.detail.titolo, page.gruppiPanel.titolo);
            detail.item.closePanel();
            tryCompare(detailPopup, "visible", false);

            var cfg = findChild(page, "cfgLoader");
            compare(cfg.item, null);
            page.openCfg();
            var cfgPopup = findChild(page, "cfgPopup");
            tryCompare(cfgPopup, "opened", true);
            compare(cfg.item.generalMap, map());
            cfgPopup.close();
            tryCompare(cfgPopup, "visible", false);
        }

        function test_undownloadedBackgroundStaysOff() {
            openMap(0);
            var layers = map().getGroupLayers("vectormap");
            var found = null;
            for (var i = 0; i < layers.length && !found; ++i) {
                var prefix = map().getSourceMetadata(layers[i].source, "load_prefix");
                if (prefix !== undefined && prefix !== null && String(prefix) !== "")
                    found = layers[i];
            }
            if (!found)
                skip("the map item names no background with a download prefix");
            // The generated project comes with its background layers: mark this one as never
            // downloaded, as on a device that has not asked for it.
            var key = String(map().getSourceMetadata(found.source, "load_prefix")) + "_"
                    + String(map().getSourceMetadata(found.source, "tname"));
            verify(ediDb.setSetting(key, "0"));
            verify(!page.mayShowLayer(found.source, found.name));
            verify(takeMessage().indexOf("Layer|Per visualizzare ") === 0);
        }

        // --- what a field crew reads on the map page

        // WCAG contrast ratio of a text colour over an opaque background.
        function luminance(c) {
            function lin(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); }
            return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
        }
        function contrast(text, back) {
            // A translucent text colour is seen blended over its background.
            var seen = Qt.rgba(text.r * text.a + back.r * (1 - text.a), text.g * text.a + back.g * (1 - text.a),
                               text.b * text.a + back.b * (1 - text.a), 1);
            var a = luminance(seen) + 0.05;
            var b = luminance(back) + 0.05;
            return Math.max(a, b) / Math.min(a, b);
        }
        // The colour drawn behind an item: its nearest ancestor that paints an opaque colour.
        function backgroundOf(item) {
            for (var p = item.parent; p; p = p.parent) {
                if (p.color !== undefined && p.color.a === 1 && p.visible)
                    return p.color;
                if (p.background && p.background.color !== undefined && p.background.color.a === 1)
                    return p.background.color;
            }
            return Qt.rgba(1, 1, 1, 1);
        }
        // A node whose first network item offers terminations (count and "+"/"-" buttons):
        // the item's function is made one that serves housing units.
        function nodeWithUiItems() {
            var found = sql("select p.pkid || '|' || r.fk_funzione from nodi_pt p join nodi_rete r on r.code_node=p.code"
                            + " and r.source<>3 where p.source<>3 order by p.pkid, r.fk_funzione limit 1").split("|");
            if (found.length !== 2)
                return null;
            verify(fixture.exec("insert or ignore into idfunzione(pkid,descr) values(" + found[1] + ",'Giunto')"));
            verify(fixture.exec("update idfunzione set have_ui=1 where pkid=" + found[1]));
            return { pkid: Number(found[0]), row: 0 };
        }

        // The selected node's items under the node toolbar: readable text on every row, the
        // count and the "+"/"-" buttons included.
        function test_networkItemsAreReadable() {
            openMap(0);
            page.setMode(0);
            var found = nodeWithUiItems();
            verify(found !== null, "a generated node with items serving housing units");
            selectNodeOnMap(found.pkid);
            var panel = findChild(page.toolbar, "nodoRetePanel");
            verify(panel.visible);
            var names = ["ui" + found.row, "add" + found.row, "del" + found.row, "function" + found.row];
            for (var i = 0; i < names.length; ++i) {
                var item = null;
                tryVerify(function() { item = findChild(panel, names[i]); return item !== null && item.visible; });
                var text = item.contentItem && item.contentItem.color !== undefined ? item.contentItem.color : item.color;
                var ratio = contrast(text, backgroundOf(item));
                verify(ratio >= 4.5, names[i] + " contrast " + ratio.toFixed(2));
            }
        }

        // The note of a picked node follows its form: edited there, shown anew on return.
        function test_noteFollowsFormEdit() {
            openMap(0);
            page.setMode(0);
            var node = firstNode();
            selectNodeOnMap(node);
            var code = ediDb.getNttCode(0, node);
            verify(notes.of(map()).indexOf(code + " - ") === 0, notes.of(map()));
            page.runCommand(0); // "Apri scheda"
            settle();
            var form = win.currentPage;
            compare(form.title, "Nodo: " + code);
            findChild(form, "notesField").text = "pozzetto rifatto";
            verify(win.popStackView());
            settle();
            compare(win.currentPage, page);
            compare(sql("select notes from nodi_pt where pkid=" + node), "pozzetto rifatto");
            compare(notes.of(map()).split("|")[1], "pozzetto rifatto");
            // A hint of the page over an empty selection stays.
            map().clearSelection("nodes");
            map().setMapNote("Click su tratta", "");
            page.loadData();
            compare(notes.of(map()), "Click su tratta|");
        }

        // A message shows no button and closes on a press outside it; questions answer in
        // Italian.
        function test_dialogsReadInItalian() {
            openMap(0);
            var dlg = page.msgDlg;
            dlg.displayDlg("Reset", "Continuando perderai tutti i dati locali non salvati\nVuoi procedere?", false, "");
            tryCompare(dlg, "opened", true);
            compare(buttonTexts(dlg), []);
            verify(dlg.closePolicy & Popup.CloseOnPressOutside);
            dlg.close();
            tryCompare(dlg, "visible", false);

            page.questionDlg.displayDlg("Eliminazione", "Elimino il nodo?", true, "none");
            tryCompare(page.questionDlg, "opened", true);
            compare(buttonTexts(page.questionDlg), ["No", "Sì"]);
            page.questionDlg.reject();
            tryCompare(page.questionDlg, "visible", false);
        }
        function buttonTexts(dlg) {
            var texts = [];
            var buttons = dlg.footer.contentChildren;
            for (var i = 0; i < buttons.length; ++i)
                texts.push(buttons[i].text);
            return texts.sort();
        }

        // Nothing cut at the edges: the groups panel's buttons inside it, the layer tabs whole.
        function test_panelsKeepTheirContentInside() {
            openMap(0);
            page.setMode(16);
            var panel = page.gruppiPanel;
            verify(panel.visible);
            var inside = 0;
            (function walk(item) {
                for (var i = 0; i < item.children.length; ++i) {
                    var c = item.children[i];
                    if (!c.visible)
                        continue;
                    if (c.checkable !== undefined && c.flat !== undefined) { // a button
                        var at = c.mapToItem(panel, 0, 0);
                        verify(at.x >= 0 && at.x + c.width <= panel.width, "button at " + at.x + " + " + c.width);
                        ++inside;
                    }
                    walk(c);
                }
            })(panel);
            verify(inside >= 12, "buttons seen " + inside);
            // The group's detail is 400 by 560 at the top right, wherever the group panel is.
            panel.detailGroup("TMP");
            var detail = findChild(page, "groupDetailPopup");
            tryCompare(detail, "opened", true);
            compare(detail.width, 400);
            compare(detail.height, 560);
            compare(detail.x, page.width - 400 - 8);
            compare(detail.y, 8);
            detail.close();
            tryCompare(detail, "visible", false);

            findChild(page, "layersButton").clicked();
            var groups = ["basemap", "vectormap", "overlay"];
            for (var g = 0; g < groups.length; ++g) {
                var tab = findChild(page.layerPanel, "tab_" + groups[g]);
                verify(tab.contentItem.implicitWidth <= tab.availableWidth,
                       groups[g] + ": " + tab.contentItem.implicitWidth + " > " + tab.availableWidth);
            }
        }

        function test_positionEnablesCentring() {
            openMap(0);
            verify(!page.atLeastOnePoisition);
            verify(!findChild(page, "gpsButton").enabled);
            var source = createTemporaryObject(nmeaComponent, root);
            page.positionSource = source;
            source.start();
            tryCompare(page, "atLeastOnePoisition", true, 20000);
            verify(findChild(page, "gpsButton").enabled);
        }
    }
}
