import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/vykcomponents"
import "vrelt/FailureText.js" as FailureText

// Choosing the project to download (the choice survives in the "dwn_" settings) and
// downloading it in the server client's 21 steps.
Page {
    id: page

    property alias chooser: chooser
    // Rows of the variant box: {text, code}; empty until the server listed the variants.
    property var variants: []
    property alias variantBox: variantBox
    // Set by the project page once the user accepted losing the unsent changes.
    property bool resetConfirmed: false
    property int step: 0
    property bool running: false
    property alias statusText: statusLabel.text

    title: "Progetto - scarica"

    function loadData(param) {
        if (param && param.resetConfirmed === true)
            resetConfirmed = true;
        if (chooser.ready)
            chooser.loadProjects();
    }

    function refuseNoProject() {
        msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai selezionato il progetto/comune", false, "");
    }

    function refreshVariants() {
        if (chooser.selectedPkid <= 0) {
            refuseNoProject();
            return;
        }
        variants = [];
        ediDb.askVarianti(chooser.selectedPkid);
    }

    function chosenVariant() {
        if (variants.length === 0 || variantBox.currentIndex <= 0)
            return "";
        return variants[variantBox.currentIndex].code;
    }

    function saveData() {
        if (running)
            return false;
        ediDb.resetExportPhotoPath();
        return true;
    }

    // Unsent local changes are lost with a new project: only after the user said yes, and
    // the server client keeps a backup first.
    function downloadPressed() {
        if (running)
            return;
        if (chooser.selectedPkid <= 0) {
            refuseNoProject();
            return;
        }
        if (resetConfirmed) {
            resetConfirmed = false;
            startDownload(true);
            return;
        }
        if (ediDb.hasUpdates(true)) {
            resetDlg.displayDlg("Reset", "Continuando perderai tutti i dati locali non salvati\nVuoi procedere?", true,
                                "download");
            return;
        }
        startDownload(false);
    }

    function startDownload(confirmed) {
        var p = chooser.selectedProject;
        var dtLoad = p.dt_load instanceof Date ? p.dt_load : new Date(p.dt_load);
        if (!ediServices.downloadProjectSetParameters(p.pkid, p.code, p.descr, dtLoad, 1, 0, p.status, p.ext_id,
                                                      p.id_prov, p.istatc, p.formato, chosenVariant(), confirmed)) {
            var why = ediServices.downloadRefusal();
            if (why !== "")
                msgDlg.displayDlg("Lavorazione", why, false, "");
            return;
        }
        // While the steps run, dt_sync is the epoch: the reminder would take every server
        // change of the project for a remote user's.
        timerEdits.stop();
        running = true;
        step = 0;
        progress.to = ediServices.downloadCount();
        ediServices.downloadDo(0);
    }

    Connections {
        target: ediDb
        function onVariantiReady(isOk, errorMessage) {
            if (!isOk)
                return;
            var rows = ediDb.getServerVarList();
            var list = [{ text: "<Progetto principale>", code: "" }];
            for (var i = 0; i < rows.length; ++i)
                list.push({ text: rows[i].code + " - " + rows[i].notes, code: rows[i].code });
            page.variants = list;
            variantBox.currentIndex = 0;
        }
    }

    Connections {
        target: ediServices
        function onDownloadEvent(displayText) {
            if (page.running)
                statusLabel.text = displayText;
        }
        function onDownloadNext() {
            if (!page.running)
                return;
            page.step++;
            if (page.step < progress.to) {
                ediServices.downloadDo(page.step);
                return;
            }
            ediDb.refreshSpatialIndex();
            page.running = false;
            timerEdits.start();
            statusLabel.text = ediServices.getSyncCanGo() ? "Completato con successo"
                                                          : FailureText.closing(ediServices, "Errore download, riprovare");
        }
    }

    CompGenericDialog {
        id: msgDlg
        objectName: "pageMsgDlg"
    }

    CompGenericDialog {
        id: resetDlg
        objectName: "resetDlg"
        onExitWithYes: page.startDownload(true)
    }

    Component.onCompleted: chooser.init()

    // The outcome shown belongs to the project it was for: another choice clears it.
    Connections {
        target: chooser
        function onSelectedPkidChanged() {
            if (page.running)
                return;
            statusLabel.text = "<status>";
            page.step = 0;
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        ProjectChooser {
            id: chooser
            Layout.fillWidth: true
            settingsPrefix: "dwn_"
            onProjectChosen: page.variants = []
        }
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Variante" }
            ComboBox {
                id: variantBox
                Layout.fillWidth: true
                model: page.variants
                textRole: "text"
                enabled: page.variants.length > 0
            }
            Button {
                objectName: "variantRefresh"
                font.family: FaVariables.solid
                text: FaVariables.fa_sync_alt
                enabled: !page.running
                onClicked: page.refreshVariants()
            }
        }
        Button {
            objectName: "downloadButton"
            text: "SCARICA"
            enabled: !page.running
            onClicked: page.downloadPressed()
        }
        Label {
            text: "Scarica dati"
            font.bold: true
        }
        Label {
            id: statusLabel
            objectName: "statusLabel"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "<status>"
        }
        BusyIndicator {
            running: page.running
            visible: page.running
        }
        ProgressBar {
            id: progress
            objectName: "progressBar"
            Layout.fillWidth: true
            from: 0
            to: 21
            value: page.step
        }
        Item { Layout.fillHeight: true }
    }
}
