import QtQuick 2.15

// A picture tile with a label and a soft shadow. The click area reaches 20 pixels beyond
// the tile, so a finger at its edge still hits it.
Item {
    id: root

    property string label: "Text"
    property color tint: "transparent"
    property url imagePath: "assets/BtnMap.png"

    signal clicked()

    width: 210
    height: 120

    BorderImage {
        objectName: "shadow"
        anchors.fill: parent
        anchors.leftMargin: -6
        anchors.topMargin: -6
        anchors.rightMargin: -6
        anchors.bottomMargin: -8
        border.left: 10
        border.top: 10
        border.right: 10
        border.bottom: 10
        source: "assets/box-shadow.png"
    }

    Image {
        objectName: "picture"
        anchors.fill: parent
        source: root.imagePath
        fillMode: Image.PreserveAspectCrop
        clip: true
    }

    Rectangle {
        objectName: "tintOverlay"
        anchors.fill: parent
        visible: root.tint.a > 0
        color: root.tint
        opacity: 0.25
    }

    Text {
        objectName: "label"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 8
        text: root.label
        font.pixelSize: 15
    }

    MouseArea {
        objectName: "clickArea"
        anchors.fill: parent
        anchors.margins: -20
        onClicked: root.clicked()
    }
}
