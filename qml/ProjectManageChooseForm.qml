import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/vykcomponents"

// The administrator picks the project to manage.
Page {
    id: page

    property alias chooser: chooser

    title: "Progetto - seleziona"

    function loadData() {
        if (!chooser.ready)
            chooser.init();
        else
            chooser.loadProjects();
    }

    function saveData() {
        return true;
    }

    function openProject() {
        if (chooser.selectedPkid === 0)
            return;
        ediDb.setCurrentNetProjectToManage(chooser.selectedPkid);
        mainWindow.pushStackView("ProjectManageForm.qml");
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        ProjectChooser {
            id: chooser
            Layout.fillWidth: true
        }
        Label { text: "Progetto da gestire"; font.bold: true }
        RowLayout {
            CompRoundButton {
                icon: FaVariables.fa_sync
                onPressed: chooser.loadProjects()
            }
            CompRoundButton {
                icon: FaVariables.fa_folder_open
                onPressed: page.openProject()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
