import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/dataforms"

// Stands in for the project map page in the "groups" scene: a plain map area, the group
// panel at the bottom left and the group's detail popup.
Page {
    id: page

    title: "Mappa"

    function show(pkid, code) {
        panel.setGruppo(pkid);
        // Opened first: the grids lay out their columns on their final width.
        detailPopup.open();
        detail.setDoc(code);
    }

    // The map commands the panel reads; nothing is selected.
    QtObject {
        id: map
        function countSelectedNodes() { return 0; }
        function countSelectedRoutes() { return 0; }
    }

    Rectangle {
        anchors.fill: parent
        color: "#DDE8D8"
        Text {
            anchors.centerIn: parent
            text: "mappa di progetto"
            color: "#889988"
            font.pointSize: 18
        }
    }

    CompGruppi {
        id: panel
        map: map
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        onDetailGroup: {
            detailPopup.open();
            detail.setDoc(code);
        }
    }

    Popup {
        id: detailPopup
        x: parent.width - width - 8
        y: 8
        width: 400
        // As on the map page: above the group panel.
        height: Math.min(560, panel.y - 16)
        GruppoDetail {
            id: detail
            anchors.fill: parent
            onClosePanel: detailPopup.close()
        }
    }
}
