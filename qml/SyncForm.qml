import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// The synchronisation page. So far only its photo row: the files of attachments that the
// server does not hold yet are sent one per step.
Page {
    id: page

    title: "Sincronizzazione"

    property bool syncMode: false
    property int photoStep: 0
    property int photoSteps: 0
    property bool sendingPhotos: false
    property alias statusText: statusLabel.text

    function loadData(param) {
        timerEdits.stop();
        syncMode = param === true;
        ediServices.setSyncProjectStatusUpdated(false);
    }

    function saveData() {
        if (sendingPhotos)
            return false;
        timerEdits.start();
        return true;
    }

    function sendPhotosPressed() {
        if (sendingPhotos)
            return;
        if (ediDb.getCurrentNetProject() === 0) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai scaricato alcun progetto", false, "");
            return;
        }
        photoStep = 0;
        photoSteps = ediServices.syncPhotoCount();
        sendingPhotos = true;
        ediServices.syncPhotoDo(0);
    }

    Connections {
        target: ediServices
        function onSyncEvent(displayText) {
            if (page.sendingPhotos)
                statusLabel.text = displayText;
        }
        function onSyncPhotoNext() {
            if (!page.sendingPhotos)
                return;
            page.photoStep++;
            if (page.photoStep < page.photoSteps) {
                ediServices.syncPhotoDo(page.photoStep);
                return;
            }
            page.sendingPhotos = false;
            statusLabel.text = ediServices.getSyncCanGo() ? "Completato con successo" : "Errore sync, riprovare";
            projectLabel.text = ediDb.getCurrentNetProject() === 0 ? "" : ("Progetto " + ediDb.getCurrentNetProject());
        }
    }

    CompGenericDialog {
        id: msgDlg
        objectName: "pageMsgDlg"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        Label {
            id: projectLabel
            Layout.fillWidth: true
            text: ediDb.getCurrentNetProject() === 0 ? "" : ("Progetto " + ediDb.getCurrentNetProject())
        }
        RowLayout {
            visible: page.syncMode
            RoundButton {
                objectName: "sendPhotosButton"
                text: FaVariables.fa_image
                font.family: FaVariables.solid
                enabled: !page.sendingPhotos
                onClicked: page.sendPhotosPressed()
            }
            Label {
                text: "Invia foto al server remoto"
            }
        }
        Label {
            id: statusLabel
            objectName: "statusLabel"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        BusyIndicator {
            running: page.sendingPhotos
            visible: page.sendingPhotos
        }
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: Math.max(1, page.photoSteps)
            value: page.photoStep
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "La sincronizzazione dei dati: " + ediServices.notAvailableMessage()
        }
        Item { Layout.fillHeight: true }
    }
}
