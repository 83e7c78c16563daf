import QtQuick 2.15

// The coloured action square of a grid cell.
Item {
    id: cell

    property string text: ""
    property color buttonBk: "#11ad11"
    property string fontFamily: FaVariables.solid

    anchors.fill: parent

    Rectangle {
        anchors.centerIn: parent
        width: 30
        height: 30
        radius: 15
        color: cell.buttonBk
        border.width: 2
        border.color: Qt.darker(cell.buttonBk, 2)

        Text {
            anchors.centerIn: parent
            text: cell.text
            font.family: cell.fontFamily
            font.pointSize: 11
            color: "#FFFFFF"
        }
    }
}
