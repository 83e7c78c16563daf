import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vykcomponents"

// A copy of the work database into the downloads folder, and the way to send it to the
// server for support.
Page {
    id: page

    title: "Backup"

    property bool busy: false
    property int step: 0
    property int steps: 0
    // Only a backup made while this page is open may be sent from it.
    property bool backupMade: false
    property alias statusText: statusLabel.text

    function loadData(param) {
        timerEdits.stop();
    }

    function saveData() {
        if (busy)
            return false;
        timerEdits.start();
        return true;
    }

    function backupPressed() {
        if (busy)
            return;
        if (ediDb.getCurrentNetProject() === 0) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai scaricato alcun progetto", false, "");
            return;
        }
        step = 0;
        steps = ediServices.bakCount();
        busy = true;
        ediServices.bakDo(0);
    }

    function sendPressed() {
        if (busy)
            return;
        if (!backupMade) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai effettuato il backup", false, "");
            return;
        }
        mainWindow.makeLogin("vrelt/SyncBackupSend.qml", "", false, "");
    }

    Connections {
        target: ediServices
        function onSyncEvent(displayText) {
            if (page.busy)
                statusLabel.text = displayText;
        }
        function onSyncNext() {
            if (!page.busy)
                return;
            page.step++;
            if (page.step < page.steps) {
                ediServices.bakDo(page.step);
                return;
            }
            page.busy = false;
            if (ediServices.getSyncCanGo()) {
                page.backupMade = true;
                statusLabel.text = "Completato con successo";
                msgDlg.displayDlg("Backup", "File di backup\n" + ediDb.getLastBackupDbFile(), false, "");
            } else {
                // What failed: the file and the reason, or the database that did not reopen.
                var why = ediDb.getLastBackupError();
                statusLabel.text = why !== "" ? "Errore sync, riprovare\n" + why : "Errore sync, riprovare";
            }
        }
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
            Layout.fillWidth: true
            Component.onCompleted: updatePanel()
        }
        RowLayout {
            RoundButton {
                objectName: "backupButton"
                text: FaVariables.fa_database
                font.family: FaVariables.solid
                enabled: !page.busy
                onClicked: page.backupPressed()
            }
            Label { text: "Backup nodi/tratte" }
        }
        RowLayout {
            RoundButton {
                objectName: "sendBackupButton"
                text: FaVariables.fa_paper_plane
                font.family: FaVariables.solid
                enabled: !page.busy
                onClicked: page.sendPressed()
            }
            Label { text: "Manda il backup al server" }
        }
        RowLayout {
            BusyIndicator { running: page.busy }
            Label {
                id: statusLabel
                objectName: "statusLabel"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "<Stato del backup>"
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: Math.max(1, page.steps)
            value: page.step
        }
        Item { Layout.fillHeight: true }
    }
}
