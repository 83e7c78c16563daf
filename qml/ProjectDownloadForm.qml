import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt"

// Choosing the project to download; the choice survives in the "dwn_" settings.
Page {
    id: page

    property alias chooser: chooser
    property var variants: []

    title: "Progetto - scarica"

    function loadData() {
        if (chooser.ready)
            chooser.loadProjects();
    }

    function saveData() {
        return true;
    }

    Component.onCompleted: chooser.init()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        ProjectChooser {
            id: chooser
            Layout.fillWidth: true
            settingsPrefix: "dwn_"
            onProjectChosen: page.variants = []
        }
        Item { Layout.fillHeight: true }
    }
}
