import QtQuick 2.15
import QtTest 1.2
import VykGis 1.0
import MapTest 1.0
import gismapcore.qml 1.0

Item {
    id: top
    width: 800
    height: 800

    LayeredMap {
        id: map
        width: 400
        height: 300
    }

    Component {
        id: groupSwitcher
        LayerSwitcherGroup {
            x: 420
            width: 300
            height: 400
            theGis: map
        }
    }

    Component {
        id: refusingSwitcher
        LayerSwitcherGroup {
            x: 420
            width: 300
            height: 400
            theGis: map
            function askForVisualization(source, layer) { return false }
        }
    }

    Component {
        id: panel
        CompMapPanel {
            width: 300
            height: 300
            title: "Livelli"
        }
    }

    Component {
        id: fullSwitcher
        LayerSwitcher {
            x: 420
            theGis: map
        }
    }

    Component {
        id: button
        CompMapButton {}
    }

    TestCase {
        name: "MapComponents"
        when: windowShown

        function init() {
            map.setLayerVisible("nodes", true)
            map.setLayerVisible("cables", true)
            map.setLayerVisible("roads", true)
        }

        function shown(name) {
            var groups = ["basemap", "vectormap", "overlay"]
            for (var g = 0; g < groups.length; ++g) {
                var layers = map.getGroupLayers(groups[g])
                for (var i = 0; i < layers.length; ++i) {
                    if (layers[i].name === name)
                        return layers[i].isVisible
                }
            }
            return undefined
        }

        // The live switch icon of a layer row (rows are rebuilt after every switch).
        function switchOf(sw, name) {
            var list = findChild(sw, "layerList")
            for (var i = 0; i < list.count; ++i) {
                list.currentIndex = i
                if (list.currentItem.layerName === name)
                    return findChild(list.currentItem, "layerSwitch_" + name)
            }
            return null
        }

        function names(list) {
            var out = []
            for (var i = 0; i < list.count; ++i) {
                list.currentIndex = i
                out.push(list.currentItem.objectName)
            }
            return out
        }

        function test_listsTheLayersOfTheChosenGroup() {
            var sw = createTemporaryObject(groupSwitcher, top)
            var list = findChild(sw, "layerList")
            compare(list.count, 2)
            compare(names(list), ["layerRow_nodes", "layerRow_cables"])
            compare(findChild(sw, "layerText_cables").text, "Cavi")
            sw.layerGroup = "nosuchgroup"
            compare(list.count, 0)
            mouseClick(findChild(sw, "tab_basemap"))
            compare(sw.layerGroup, "basemap")
            compare(list.count, 2)
        }

        function test_downloadButton_data() {
            return [
                { tag: "Sfondo with icon", group: "vectormap", icon: "D", shown: true },
                { tag: "Sfondo without icon", group: "vectormap", icon: "", shown: false },
                { tag: "Base", group: "basemap", icon: "D", shown: false },
                { tag: "Progetto", group: "overlay", icon: "D", shown: false },
            ]
        }

        function test_downloadButton(data) {
            var sw = createTemporaryObject(groupSwitcher, top, { layerGroup: data.group, iconDownload: data.icon })
            var b = findChild(sw, "downloadButton")
            compare(b.visible, data.shown)
            if (data.shown) {
                var spy = createTemporaryObject(signalSpyComponent, top, { target: sw, signalName: "pressedDownloadSfondi" })
                mouseClick(b)
                compare(spy.count, 1)
            }
        }

        Component {
            id: signalSpyComponent
            SignalSpy {}
        }

        function test_switchingLayersFromTheList() {
            var sw = createTemporaryObject(groupSwitcher, top)
            mouseClick(switchOf(sw, "nodes"))
            verify(!shown("nodes"))
            // the list was reloaded by the map's refresh
            mouseClick(switchOf(sw, "nodes"))
            verify(shown("nodes"))
        }

        function test_refusedVisualizationKeepsTheLayerOff() {
            map.setLayerVisible("cables", false)
            var sw = createTemporaryObject(refusingSwitcher, top)
            mouseClick(switchOf(sw, "cables"))
            verify(!shown("cables"))
            mouseClick(switchOf(sw, "nodes")) // switching off needs no consent
            verify(!shown("nodes"))
        }

        function test_outOfZoomLayerIsGreyAndSwitchable() {
            var sw = createTemporaryObject(groupSwitcher, top, { layerGroup: "vectormap" })
            var text = findChild(sw, "layerText_roads")
            verify(Qt.colorEqual(text.color, "darkgrey"))
            mouseClick(switchOf(sw, "roads"))
            verify(!shown("roads"))
        }

        function test_quickClicksOpenThePanelOnce() {
            var p = createTemporaryObject(panel, top)
            var spy = createTemporaryObject(signalSpyComponent, top, { target: p, signalName: "showPanel" })
            var b = findChild(p, "panelOpenButton")
            mouseClick(b)
            mouseClick(b)
            verify(!p.opened)
            tryCompare(p, "opened", true)
            compare(spy.count, 1)
            mousePress(findChild(p, "panelCloseButton"))
            tryCompare(p, "opened", false)
            verify(b.visible)
            // A second opening queued by the quick clicks would come before the one of a
            // later click.
            mouseClick(b)
            tryVerify(function() { return spy.count >= 2 })
            compare(spy.count, 2)
            verify(p.opened)
        }

        function test_fullSwitcherListsEveryGroup() {
            var sw = createTemporaryObject(fullSwitcher, top)
            compare(sw.width, 30)
            mousePress(findChild(sw, "switcherButton"))
            compare(sw.width, 250)
            compare(sw.height, 600)
            var list = findChild(sw, "layerList")
            compare(list.count, 3 + 5)
            mousePress(findChild(sw, "switcherClose"))
            verify(!sw.showContent)
        }

        function test_mapButtonShowsSelection() {
            var b = createTemporaryObject(button, top, { isSelected: true, icon: "X" })
            verify(Qt.colorEqual(b.border.color, "yellow"))
            compare(b.border.width, 3)
            var spy = createTemporaryObject(signalSpyComponent, top, { target: b, signalName: "clicked" })
            mouseClick(b)
            compare(spy.count, 1)
            b.isSelected = false
            compare(b.border.width, 1)
        }
    }
}
