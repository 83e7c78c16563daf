import QtQuick 2.15

// Plain text of a grid cell.
Text {
    anchors.fill: parent
    leftPadding: 5
    rightPadding: 5
    verticalAlignment: Text.AlignVCenter
    font.pointSize: 11
    elide: Text.ElideRight
}
