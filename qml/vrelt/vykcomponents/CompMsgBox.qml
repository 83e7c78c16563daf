import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A message box that can call back: a question stores what to run on Yes and on No.
Dialog {
    id: box

    property var funzYes: null
    property var funzNo: null
    property alias text: boxText.text

    signal exitWithYes()
    signal exitWithNo()

    title: "Dialog"
    modal: false
    standardButtons: Dialog.NoButton
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    function doMessage(pTitle, pText) {
        funzYes = null;
        funzNo = null;
        title = pTitle;
        boxText.text = pText;
        modal = false;
        closePolicy = Popup.CloseOnEscape | Popup.CloseOnPressOutside;
        standardButtons = Dialog.NoButton;
        open();
    }

    function doYesNo(pTitle, pText, functOnYes, functOnNo) {
        funzYes = functOnYes === undefined ? null : functOnYes;
        funzNo = functOnNo === undefined ? null : functOnNo;
        title = pTitle;
        boxText.text = pText;
        modal = true;
        closePolicy = Popup.CloseOnEscape;
        standardButtons = Dialog.Yes | Dialog.No;
        open();
    }

    onAccepted: {
        if (typeof funzYes === "function")
            funzYes();
        else
            exitWithYes();
    }
    onRejected: {
        if (typeof funzNo === "function")
            funzNo();
        else
            exitWithNo();
    }

    contentItem: Rectangle {
        implicitWidth: 500
        implicitHeight: 200
        color: Material.primary

        Text {
            id: boxText
            anchors.fill: parent
            anchors.margins: 7
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            font.pointSize: 12
            color: Material.background
        }
    }
}
