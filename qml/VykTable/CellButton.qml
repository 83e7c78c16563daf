import QtQuick 2.15

// Grid cell text that looks like a link.
Text {
    anchors.fill: parent
    leftPadding: 5
    rightPadding: 5
    verticalAlignment: Text.AlignVCenter
    font.pointSize: 11
    font.underline: true
    color: "blue"
    elide: Text.ElideRight
}
