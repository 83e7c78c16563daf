import QtQuick 2.15
import QtQuick.Controls 2.15

// A text field with a clipboard menu beside it.
Item {
    id: root

    property alias placeholderText: field.placeholderText
    property alias text: field.text
    property alias horizontalAlignment: field.horizontalAlignment
    property alias field: field

    implicitWidth: field.implicitWidth + cpButton.implicitWidth + 5
    implicitHeight: Math.max(field.implicitHeight, cpButton.implicitHeight)

    TextField {
        id: field
        anchors.left: parent.left
        anchors.right: cpButton.left
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        selectByMouse: true
        enabled: root.enabled
    }

    CompRoundButton {
        id: cpButton
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        icon: FaVariables.fa_clipboard
        fontFamily: FaVariables.regular
        onPressed: cpMenu.popup(cpButton)
    }

    Menu {
        id: cpMenu
        MenuItem {
            text: "Taglia"
            enabled: field.enabled
            onTriggered: { field.selectAll(); field.cut(); field.deselect(); }
        }
        MenuItem {
            text: "Copia"
            enabled: field.text !== ""
            onTriggered: { field.selectAll(); field.copy(); field.deselect(); }
        }
        MenuItem {
            text: "Incolla"
            enabled: field.enabled
            onTriggered: field.paste()
        }
        MenuItem {
            text: "Vuota e Incolla"
            onTriggered: { field.clear(); field.paste(); }
        }
        MenuItem {
            text: "Vuota"
            onTriggered: field.clear()
        }
    }
}
