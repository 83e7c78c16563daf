import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// A wide button: its text on the left, an icon-font glyph on the right.
Item {
    id: root

    property string text: "button"
    property string icon: ""
    property string fontFamily: FaVariables.solid
    property alias button: btn

    signal pressed()

    implicitWidth: btn.implicitWidth
    implicitHeight: 48
    height: 48

    Button {
        id: btn
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.pressed()

        contentItem: RowLayout {
            Label {
                Layout.leftMargin: 10
                Layout.fillWidth: true
                text: root.text
                font.pointSize: 11
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }
            Label {
                Layout.rightMargin: 10
                text: root.icon
                font.family: root.fontFamily
                font.pointSize: 14
                color: Material.primary
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
