import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The coordinate panel of the map page: the map centre in the chosen format, and a typed
// position to go to. What3words arrive later: the map page writes them into coordText.
Pane {
    id: panel
    objectName: "compLocalization"

    property var generalMap: null
    property alias formatBox: formatBox
    property alias coordText: coordField.text

    // The centre in the chosen format; an empty answer (W3W, a failed projection) keeps the text.
    function showCentre() {
        if (!generalMap)
            return;
        var text = generalMap.getFormattedCoords(generalMap.getCenter(), formatBox.currentIndex);
        if (text !== "")
            coordField.text = text;
    }

    function goTo() {
        if (generalMap)
            generalMap.gotoFormattedCoords(coordField.text, formatBox.currentIndex);
    }

    onVisibleChanged: if (visible) showCentre()
    Component.onCompleted: if (visible) showCentre()

    RowLayout {
        anchors.fill: parent
        ComboBox {
            id: formatBox
            objectName: "formatBox"
            model: ["Projected", "Lat Lon", "Monte Mario (Z1)", "Monte Mario (Z2)", "W3W"]
            onActivated: panel.showCentre()
        }
        TextField {
            id: coordField
            objectName: "coordField"
            Layout.fillWidth: true
            selectByMouse: true
        }
        Button {
            objectName: "centreButton"
            text: FaVariables.fa_search_location
            font.family: FaVariables.solid
            onClicked: panel.showCentre()
        }
        Button {
            objectName: "gotoButton"
            text: FaVariables.fa_chevron_right
            font.family: FaVariables.solid
            onClicked: panel.goTo()
        }
    }
}
