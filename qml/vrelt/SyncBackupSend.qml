import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vykcomponents"

// Sends the last backup of the work database, and the log file when there is one, to the
// server for support.
Page {
    id: page

    title: "Invio backup"

    property bool busy: false
    property int step: 0
    property int steps: 0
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

    function sendPressed() {
        if (busy)
            return;
        if (ediDb.getCurrentNetProject() === 0) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai scaricato alcun progetto", false, "");
            return;
        }
        step = 0;
        steps = ediServices.bakSendCount();
        busy = true;
        ediServices.bakSendDo(0);
    }

    Connections {
        target: ediServices
        function onSyncEventBackupSend(displayText) {
            if (page.busy)
                statusLabel.text = displayText;
        }
        function onSyncNextBackupSend() {
            if (!page.busy)
                return;
            page.step++;
            if (page.step < page.steps) {
                ediServices.bakSendDo(page.step);
                return;
            }
            page.busy = false;
            statusLabel.text = ediServices.getSyncCanGo() ? "Completato con successo" : "Errore invio, riprovare";
            panelProgetto.updatePanel();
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
            id: panelProgetto
            objectName: "projectPanel"
            Layout.fillWidth: true
            Component.onCompleted: updatePanel()
        }
        RowLayout {
            RoundButton {
                objectName: "sendButton"
                text: FaVariables.fa_cloud_upload_alt
                font.family: FaVariables.solid
                enabled: !page.busy
                onClicked: page.sendPressed()
            }
            Label { text: "Invia il backup al server" }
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
