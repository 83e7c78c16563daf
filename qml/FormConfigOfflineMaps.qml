import QtQuick 2.15
import QtQuick.Controls 2.15

// Stands in for the offline background-map page that a later part of the program provides.
Page {
    id: page

    title: "Mappa di sfondo in locale"

    function loadData(param) {
    }

    function saveData() {
        return true;
    }

    Label {
        objectName: "placeholderLabel"
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 18
        text: page.title + "\n\n" + ediServices.notAvailableMessage()
    }
}
