import QtQuick 2.15
import QtQuick.Controls 2.15
import VykGis 1.0

// The layers of one group of the map (tabs "Base", "Sfondo", "Progetto"), each with its switch.
Rectangle {
    id: root

    property GisMap theGis: null
    property string layerGroup: "overlay"
    property string iconFont: ""
    property string iconDownload: ""
    property string ttipDownloadSfondi: ""
    property color layerItemBackground: "white"
    property color layerItemTextVisible: "black"
    property color layerItemTextOutOfZoom: "darkgrey"

    signal pressedDownloadSfondi()

    // Asked before a hidden layer is switched on; false leaves it off.
    function askForVisualization(source, layer) {
        return true
    }

    function reload() {
        layerModel.clear()
        if (!theGis)
            return
        var groups = theGis.getGroups()
        for (var i = 0; i < groups.length; ++i) {
            if (groups[i].name !== layerGroup)
                continue
            var layers = theGis.getGroupLayers(groups[i].name)
            for (var j = 0; j < layers.length; ++j)
                layerModel.append(layers[j])
        }
    }

    onLayerGroupChanged: reload()
    onTheGisChanged: reload()
    Component.onCompleted: reload()

    Connections {
        target: root.theGis
        function onRefreshLayerSelector() { root.reload() }
    }

    ListModel { id: layerModel }

    Row {
        id: tabs
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        Repeater {
            model: [{ text: "Base", group: "basemap" }, { text: "Sfondo", group: "vectormap" },
                    { text: "Progetto", group: "overlay" }]
            delegate: Button {
                objectName: "tab_" + modelData.group
                width: tabs.width / 3
                // A third of a narrow panel: the usual side padding would cut "PROGETTO".
                horizontalPadding: 4
                flat: true
                text: modelData.text
                highlighted: root.layerGroup === modelData.group
                onClicked: {
                    root.layerGroup = modelData.group
                    root.reload()
                }
            }
        }
    }

    ListView {
        id: layerList
        objectName: "layerList"
        anchors.top: tabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: layerModel
        delegate: Rectangle {
            id: row
            readonly property string layerName: model.name
            readonly property string layerSource: model.source
            readonly property bool layerVisible: model.isVisible
            objectName: "layerRow_" + model.name
            width: ListView.view.width
            height: rowMetrics.height + 8
            color: root.layerItemBackground
            readonly property color textColor: model.outOfZoom ? root.layerItemTextOutOfZoom : root.layerItemTextVisible

            FontMetrics {
                id: rowMetrics
                font.pointSize: 12
            }

            Image {
                id: switchIcon
                objectName: "layerSwitch_" + model.name
                width: 24
                height: 24
                anchors.left: parent.left
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                source: model.isVisible ? "assets/layerOn.svg" : "assets/layerOff.svg"

                MouseArea {
                    anchors.fill: parent
                    onPressed: {
                        mouse.accepted = true
                        if (!row.layerVisible && !root.askForVisualization(row.layerSource, row.layerName))
                            return
                        root.theGis.setLayerVisible(row.layerName, !row.layerVisible)
                    }
                }
            }

            Text {
                objectName: "layerText_" + model.name
                anchors.left: switchIcon.right
                anchors.right: parent.right
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: model.descr
                font.pointSize: 12
                color: parent.textColor
            }
        }
    }

    RoundButton {
        id: downloadButton
        objectName: "downloadButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        visible: root.layerGroup === "vectormap" && root.iconDownload !== ""
        text: root.iconDownload
        font.family: root.iconFont
        font.pointSize: 14
        hoverEnabled: true
        ToolTip.visible: hovered && root.ttipDownloadSfondi !== ""
        ToolTip.text: root.ttipDownloadSfondi
        onClicked: root.pressedDownloadSfondi()
    }
}
