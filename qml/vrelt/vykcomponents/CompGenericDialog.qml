import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// The dialog every message and question of a page goes through. A question is modal and
// closes only on Escape; a plain message also closes on a press outside it.
Dialog {
    id: dlg

    property bool withYn: false
    property string operation: ""
    property alias text: dlgText.text

    signal exitWithYes()
    signal exitWithNo()

    readonly property string defaultTitle: "About dialog"
    readonly property string aboutText: "2024\nKelvra\nField network survey"

    title: defaultTitle
    modal: false
    standardButtons: Dialog.NoButton
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    function prepare(pTitle, pText, pWithYn, pOperation) {
        withYn = pWithYn === true;
        operation = pOperation === undefined || pOperation === null ? "" : pOperation;
        title = pTitle ? pTitle : defaultTitle;
        dlgText.text = pText ? pText : aboutText;
    }

    function displayDlg(pTitle, pText, pWithYn, pOperation) {
        prepare(pTitle, pText, pWithYn, pOperation);
        if (withYn) {
            modal = true;
            closePolicy = Popup.CloseOnEscape;
            standardButtons = Dialog.Yes | Dialog.No;
        } else {
            modal = false;
            closePolicy = Popup.CloseOnEscape | Popup.CloseOnPressOutside;
            standardButtons = Dialog.NoButton;
        }
        open();
    }

    function displayModal(pTitle, pText, pWithYn, pOperation) {
        prepare(pTitle, pText, pWithYn, pOperation);
        modal = true;
        closePolicy = Popup.CloseOnEscape;
        standardButtons = withYn ? (Dialog.Yes | Dialog.No) : Dialog.Ok;
        open();
    }

    onAccepted: exitWithYes()
    onRejected: exitWithNo()

    contentItem: Rectangle {
        implicitWidth: 400
        implicitHeight: 200
        radius: 10
        color: Material.primary

        Text {
            id: dlgText
            anchors.fill: parent
            anchors.margins: 10
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WrapAnywhere
            font.pointSize: 12
            color: "white"
        }
    }
}
