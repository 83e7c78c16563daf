import QtQuick 2.15
import QtQuick.Controls 2.15

// Stands in for the page that draws notes over a photo until the map provides it.
Page {
    id: page

    property string code: ""

    title: "Note: " + code

    function loadDataId(param) {
        code = param && param.code !== undefined ? param.code : "";
    }

    Label {
        objectName: "placeholderText"
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 18
        text: "Le note sulla foto non sono ancora disponibili"
    }
}
