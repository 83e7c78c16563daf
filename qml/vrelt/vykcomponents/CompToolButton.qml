import QtQuick 2.15
import QtQuick.Controls 2.15

// A toolbar button showing one icon-font glyph.
Item {
    id: root

    property string icon: ""
    property string ttip: ""
    property string fontFamily: FaVariables.solid
    property alias button: btn

    signal pressed()

    implicitWidth: btn.implicitWidth
    implicitHeight: btn.implicitHeight

    ToolButton {
        id: btn
        anchors.fill: parent
        text: root.icon
        font.family: root.fontFamily
        font.pointSize: 14
        enabled: root.enabled
        hoverEnabled: true
        ToolTip.visible: root.ttip !== "" && hovered
        ToolTip.text: root.ttip
        onClicked: root.pressed()
    }
}
