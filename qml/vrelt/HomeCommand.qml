import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vykcomponents"

// One command of the home page: a round icon button above its label.
ColumnLayout {
    id: cmd

    property string icon: ""
    property string label: ""
    property string fontFamily: FaVariables.solid
    property bool hilight: false

    signal pressed()

    Layout.fillWidth: true
    Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
    spacing: 2

    CompRoundButton {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 64
        Layout.preferredHeight: 64
        icon: cmd.icon
        fontFamily: cmd.fontFamily
        hilight: cmd.hilight
        onPressed: cmd.pressed()
    }
    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: cmd.label
    }
}
