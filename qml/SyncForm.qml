import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/vykcomponents"
import "vrelt/FailureText.js" as FailureText

// The synchronisation page: the two-way synchronisation of the project's records (54 steps),
// the upload of the attachments' files, and the way to the offline background map.
Page {
    id: page

    title: "Sincronizzazione"

    property bool syncMode: false
    // What runs now: "" nothing, "sync" the records, "photos" the attachments' files.
    property string running: ""
    property int step: 0
    property int steps: 0
    property alias statusText: statusLabel.text

    function loadData(param) {
        timerEdits.stop();
        syncMode = param === true;
        ediServices.setSyncProjectStatusUpdated(false);
        refreshPanel();
    }

    function saveData() {
        if (running !== "")
            return false;
        timerEdits.start();
        return true;
    }

    function refreshPanel() {
        panelProgetto.updatePanel();
        var last = ediDb.getDtSyncLocal("dt_sync", true);
        lastSyncLabel.text = last.getTime && !isNaN(last.getTime()) ? last.toLocaleString(Qt.locale(), Locale.ShortFormat) : "";
    }

    // Nothing to synchronise yet: no project, or one whose download stopped part-way.
    function projectMissing() {
        if (ediDb.getCurrentNetProject() === 0) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai scaricato alcun progetto", false, "");
            return true;
        }
        if (ediDb.isProjectDownloadIncomplete()) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nScarico incompleto: ripetere lo scarico del progetto",
                              false, "");
            return true;
        }
        return false;
    }

    function syncPressed() {
        if (running !== "" || projectMissing())
            return;
        step = 0;
        steps = ediServices.syncCount();
        running = "sync";
        ediServices.syncDo(0);
    }

    function sendPhotosPressed() {
        if (running !== "" || projectMissing())
            return;
        step = 0;
        steps = ediServices.syncPhotoCount();
        running = "photos";
        ediServices.syncPhotoDo(0);
    }

    function finish() {
        var ok = ediServices.getSyncCanGo();
        var text = ok ? "Completato con successo" : FailureText.closing(ediServices, "Errore sync, riprovare");
        if (running === "sync") {
            ediDb.refreshSpatialIndex();
            var unsent = ediServices.syncUnsentNote();
            if (unsent !== "")
                text += "\n" + unsent;
            var replaced = ediServices.syncReplacedNote();
            if (replaced !== "")
                text += "\n" + replaced;
        }
        running = "";
        statusLabel.text = text;
        refreshPanel();
    }

    function next(kind) {
        if (running !== kind)
            return;
        step++;
        if (step < steps) {
            if (kind === "sync")
                ediServices.syncDo(step);
            else
                ediServices.syncPhotoDo(step);
            return;
        }
        finish();
    }

    Connections {
        target: ediServices
        function onSyncEvent(displayText) {
            if (page.running !== "")
                statusLabel.text = displayText;
        }
        function onSyncNext() { page.next("sync"); }
        function onSyncPhotoNext() { page.next("photos"); }
    }

    CompGenericDialog {
        id: msgDlg
        objectName: "pageMsgDlg"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        PanelProgetto {
            id: panelProgetto
            objectName: "projectPanel"
            Layout.fillWidth: true
        }
        RowLayout {
            Label { text: "Ultima sincronizzazione" }
            Label {
                id: lastSyncLabel
                objectName: "lastSyncLabel"
                Layout.fillWidth: true
            }
        }
        RowLayout {
            RoundButton {
                objectName: "offlineMapsButton"
                text: FaVariables.fa_map
                font.family: FaVariables.solid
                enabled: page.running === ""
                onClicked: mainWindow.pushStackView("FormConfigOfflineMaps.qml")
            }
            Label { text: "Mappa di sfondo in locale" }
        }
        RowLayout {
            RoundButton {
                objectName: "syncButton"
                text: FaVariables.fa_sync
                font.family: FaVariables.solid
                enabled: page.running === ""
                onClicked: page.syncPressed()
            }
            Label { text: "Sincronizza nodi/tratte con server remoto" }
        }
        RowLayout {
            visible: page.syncMode
            RoundButton {
                objectName: "sendPhotosButton"
                text: FaVariables.fa_image
                font.family: FaVariables.solid
                enabled: page.running === ""
                onClicked: page.sendPhotosPressed()
            }
            Label { text: "Invia foto al server remoto" }
        }
        RowLayout {
            BusyIndicator {
                running: page.running !== ""
            }
            Label {
                id: statusLabel
                objectName: "statusLabel"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "<Stato della sincronizzazione>"
            }
        }
        ProgressBar {
            objectName: "progressBar"
            Layout.fillWidth: true
            from: 0
            to: Math.max(1, page.steps)
            value: page.step
        }
        Item { Layout.fillHeight: true }
    }
}
