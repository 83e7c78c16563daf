import QtQuick 2.15

// An icon-font glyph in a grid cell.
Text {
    property string fa_family: FaVariables.solid
    property string fa_ico: ""
    property real pointSize: 14

    anchors.fill: parent
    anchors.leftMargin: 5
    anchors.rightMargin: 5
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    font.family: fa_family
    font.pointSize: pointSize
    text: fa_ico
}
