import QtQuick 2.15
import VykGis 1.0

// Every group of the map with its layers in one collapsible list.
Rectangle {
    id: root

    property GisMap theGis: null
    property bool showContent: false

    function reload() {
        layerModel.clear()
        if (!theGis)
            return
        var groups = theGis.getGroups()
        for (var i = 0; i < groups.length; ++i) {
            layerModel.append({ isHeader: true, name: groups[i].name, descr: groups[i].descr, source: "",
                                isVisible: false, outOfZoom: false })
            var layers = theGis.getGroupLayers(groups[i].name)
            for (var j = 0; j < layers.length; ++j) {
                var l = layers[j]
                layerModel.append({ isHeader: false, name: l.name, descr: l.descr, source: l.source,
                                    isVisible: l.isVisible, outOfZoom: l.outOfZoom })
            }
        }
    }

    width: showContent ? 250 : 30
    height: showContent ? 600 : 30
    color: showContent ? "white" : "transparent"
    radius: 5

    onTheGisChanged: reload()
    Component.onCompleted: reload()

    Connections {
        target: root.theGis
        function onRefreshLayerSelector() { root.reload() }
    }

    ListModel { id: layerModel }

    // Leaving the switcher collapses it on a desktop; presses pass through this area.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onExited: if (root.showContent && root.theGis && !root.theGis.isMobileDevice()) root.showContent = false
    }

    Rectangle {
        objectName: "switcherButton"
        visible: !root.showContent
        width: 30
        height: 30
        radius: 5
        color: "#77A5C5"
        border.color: "white"
        border.width: 1

        Image {
            anchors.centerIn: parent
            width: 20
            height: 20
            source: "assets/layerList.svg"
        }

        MouseArea {
            anchors.fill: parent
            onPressed: root.showContent = true
        }
    }

    Text {
        id: closeText
        objectName: "switcherClose"
        visible: root.showContent
        anchors.top: parent.top
        anchors.right: parent.right
        rightPadding: 10
        text: "Close"
        font.pixelSize: 13
        color: "#7013ba"
        horizontalAlignment: Text.AlignRight

        MouseArea {
            anchors.fill: parent
            onPressed: root.showContent = false
        }
    }

    ListView {
        objectName: "layerList"
        visible: root.showContent
        anchors.top: closeText.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: layerModel
        delegate: Rectangle {
            id: row
            readonly property string layerName: model.name
            readonly property bool layerVisible: model.isVisible
            objectName: (model.isHeader ? "groupRow_" : "layerRow_") + model.name
            width: ListView.view.width
            height: 28
            color: model.isHeader ? "#DDDDDD" : "white"
            border.color: model.isHeader ? "#77A5C5" : "transparent"
            border.width: model.isHeader ? 1 : 0
            radius: model.isHeader ? 3 : 0

            Image {
                id: switchIcon
                objectName: "layerSwitch_" + model.name
                visible: !model.isHeader
                width: 24
                height: 24
                anchors.left: parent.left
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                source: model.isVisible ? "assets/layerOn.svg" : "assets/layerOff.svg"

                MouseArea {
                    anchors.fill: parent
                    enabled: !model.isHeader
                    onPressed: root.theGis.setLayerVisible(row.layerName, !row.layerVisible)
                }
            }

            Text {
                anchors.fill: parent
                anchors.leftMargin: 34
                anchors.rightMargin: 5
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: model.isHeader ? Text.AlignHCenter : Text.AlignRight
                font.bold: model.isHeader
                text: model.descr
                color: model.isHeader ? "black" : (model.outOfZoom ? "darkgrey" : "black")
            }
        }
    }
}
