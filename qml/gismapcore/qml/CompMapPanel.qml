import QtQuick 2.15

// A panel over the map, closed to its button; the body shows `cmp` under a title bar.
Item {
    id: root

    property Component cmp
    property string title: "Titolo del pannello"
    property string image: ""
    property string icon: ""
    property bool alignRight: true
    readonly property bool opened: body.visible

    signal showPanel()

    function show() {
        openButton.visible = false
        body.visible = true
        root.showPanel()
    }

    function hide() {
        body.visible = false
        openButton.visible = true
    }

    function loadComponentData() {
        if (loader.item && typeof loader.item.loadData === "function")
            loader.item.loadData()
    }

    CompMapButton {
        id: openButton
        objectName: "panelOpenButton"
        anchors.top: parent.top
        x: root.alignRight ? root.width - width : 0
        imagePath: root.image
        icon: root.icon
        // A running timer is not restarted: quick clicks open the panel once.
        onClicked: if (!openTimer.running) openTimer.start()
    }

    Timer {
        id: openTimer
        interval: 200
        repeat: false
        onTriggered: root.show()
    }

    Timer {
        id: closeTimer
        interval: 200
        repeat: false
        onTriggered: root.hide()
    }

    Rectangle {
        id: body
        anchors.fill: parent
        visible: false
        radius: 5
        border.color: "blue"

        Rectangle {
            id: titleBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 5
            height: 35
            radius: 5
            color: "#eeeeee"

            Text {
                anchors.left: parent.left
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font.pointSize: 12
            }

            Rectangle {
                objectName: "panelCloseButton"
                width: 30
                height: 30
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                radius: 5
                color: closeArea.containsMouse ? "#cccccc" : "transparent"

                Image {
                    anchors.centerIn: parent
                    width: 20
                    height: 25
                    source: "assets/times-solid.svg"
                }

                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onPressed: if (!closeTimer.running) closeTimer.start()
                }
            }
        }

        Loader {
            id: loader
            anchors.top: titleBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 5
            sourceComponent: root.cmp
        }
    }
}
