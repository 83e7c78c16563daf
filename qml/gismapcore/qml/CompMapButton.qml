import QtQuick 2.15

// Square button over the map: an image or an icon-font glyph on the map's blue.
Rectangle {
    id: root

    property string imagePath: ""
    property string icon: ""
    property alias fontFamily: iconText.font.family
    property bool isSelected: false

    signal clicked()

    width: 30
    height: 30
    radius: 5
    color: "#77A5C5"
    border.color: isSelected ? "yellow" : "white"
    border.width: isSelected ? 3 : 1

    Image {
        anchors.centerIn: parent
        width: 18
        height: 18
        sourceSize.width: 18
        sourceSize.height: 18
        source: root.imagePath
        visible: root.imagePath !== ""
    }

    Text {
        id: iconText
        anchors.centerIn: parent
        text: root.icon
        visible: root.icon !== ""
        color: "white"
        font.pointSize: 15
        font.family: typeof FaVariables !== "undefined" ? FaVariables.solid : ""
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
