import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// The project in hand and the way to download a new one. Opened from the home page with the
// loaded project's key (0 when none is loaded).
Page {
    id: page

    property int projectKey: 0
    property bool isLoaded: false
    property string loadedDescr: ""
    property string loadedVariant: ""

    title: "Progetto" + ": " + loadedDescr

    function loadData(param) {
        // Reloaded after a download, the page follows the project now loaded.
        if (param !== undefined && param !== null)
            projectKey = param;
        else if (isLoaded)
            projectKey = ediDb.getCurrentNetProject();
        isLoaded = projectKey === ediDb.getCurrentNetProject();
        var prj = ediDb.describeCurrentProject();
        loadedDescr = prj.descr ? prj.descr : "";
        loadedVariant = prj.code_vari ? prj.code_vari : "";
    }

    function saveData() {
        return true;
    }

    // Unsent local changes are lost with a new project: the download page is reached only
    // after the user said yes, and it then starts without asking again.
    function downloadPressed() {
        if (ediDb.hasUpdates(false)) {
            resetDlg.displayDlg("Reset", "Continuando perderai tutti i dati locali non salvati\nVuoi procedere?", true,
                                "download");
            return;
        }
        mainWindow.pushStackView("ProjectDownloadForm.qml");
    }

    CompGenericDialog {
        id: resetDlg
        objectName: "resetDlg"
        onExitWithYes: mainWindow.pushStackViewId("ProjectDownloadForm.qml", { resetConfirmed: true })
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        GroupBox {
            objectName: "downloadGroup"
            Layout.fillWidth: true
            visible: page.isLoaded
            title: "Generale / Scarica nuovo progetto"
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { text: "Progetto scaricato:" }
                Label {
                    objectName: "loadedLabel"
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: page.loadedDescr
                }
                Label { text: "Variante:" }
                Label {
                    objectName: "variantLabel"
                    text: page.loadedVariant !== "" ? page.loadedVariant : "PRINCIPALE"
                }
                Button {
                    objectName: "downloadButton"
                    Layout.columnSpan: 2
                    text: "SCARICA"
                    onClicked: page.downloadPressed()
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
