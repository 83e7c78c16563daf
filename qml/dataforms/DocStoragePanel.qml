import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import "../vrelt/vykcomponents"

// One document: description, issuing body, dates and its file (chosen here, downloaded from
// the server or opened). Opened for a permit, a new document is linked to it on saving.
Item {
    id: panel

    property var record: ({})
    property string untouched: ""
    property string permessoCode: ""
    property bool fileChosen: false
    property bool fileLocal: false
    property string fileName: ""
    property alias descr: descrField.text
    property alias dtDoc: dtDocField
    property alias dtScad: dtScadField
    property alias ente: enteCombo
    property alias busy: busyIndicator.running

    signal recSaved()
    signal closePanel()

    function setDoc(docPkid, permesso) {
        permessoCode = permesso ? permesso : "";
        record = ediDb.getFormDocStorage(docPkid);
        untouched = JSON.stringify(record);
        fileName = record.client_path ? record.client_path : "";
        fileChosen = fileName !== "";
        fileLocal = record.photo_path !== undefined && record.photo_path !== null && record.photo_path !== "";
        descrField.text = record.descr;
        dtDocField.fromText(record.dt_doc);
        dtScadField.fromText(record.dt_scad);
        var bodies = ediDb.decoGet("iddoc_ente");
        enteModel.clear();
        var chosen = 0;
        for (var i = 0; i < bodies.length; ++i) {
            enteModel.append({ pkid: bodies[i].pkid, descr: bodies[i].descr });
            if (bodies[i].pkid === record.fk_doc_ente)
                chosen = i;
        }
        enteCombo.currentIndex = bodies.length > 0 ? chosen : -1;
    }

    function enteId() {
        return enteCombo.currentIndex >= 0 ? enteModel.get(enteCombo.currentIndex).pkid : 0;
    }

    function refuse(text) {
        msgDlg.displayModal("Salvataggio", "Impossibile continuare\n" + text, false, "");
        return false;
    }

    function save() {
        if (descrField.text.trim() === "")
            return refuse("Manca descrizione");
        if (enteId() === 0)
            return refuse("Manca ente");
        if (!fileChosen)
            return refuse("Seleziona file");
        var rec = JSON.parse(JSON.stringify(record));
        rec.client_path = fileName;
        rec.descr = descrField.text;
        rec.dt_doc = dtDocField.toText();
        rec.dt_scad = dtScadField.toText();
        rec.fk_doc_ente = enteId();
        if (JSON.stringify(rec) === untouched)
            return true;
        var code = ediDb.setFormDocStorage(rec);
        if (code === "")
            return false;
        if (permessoCode !== "" && !ediDb.haslinkGrPermessoDoc(permessoCode, code))
            return ediDb.linkGrPermessoDoc(permessoCode, code);
        return true;
    }

    function chooseFile() {
        if (ediDb.isDesktop()) {
            fileDialog.folder = ediServices.dialogStartFolder(ediDb.getMetadata("photo_folder"), "documents");
            fileDialog.open();
        } else {
            ediServices.chooseFileOS(1, 0);
        }
    }

    function downloadFile() {
        busyIndicator.running = true;
        downloadTimer.start();
    }

    function openFile() {
        openTimer.start();
    }

    Connections {
        target: ediServices
        function onNewPhotoChoosen(photoPath) {
            panel.record.photo_path = photoPath;
            panel.fileName = ediDb.extractFilenameFromPath(photoPath);
            panel.fileChosen = true;
            panel.fileLocal = true;
        }
    }

    Timer {
        id: downloadTimer
        interval: 500
        onTriggered: {
            if (ediServices.downloadSinglePhoto("doc_storage", panel.record.code)) {
                panel.record.photo_path = ediDb.getPhotoPath(panel.record.code, "doc_storage");
                panel.fileLocal = true;
            }
            busyIndicator.running = false;
        }
    }

    Timer {
        id: openTimer
        interval: 500
        onTriggered: ediServices.openFile(panel.record.photo_path, "")
    }

    FileDialog {
        id: fileDialog
        title: "Scegli un allegato"
        nameFilters: ["Pdf files (*.pdf)", "All files (*)"]
        selectMultiple: false
        selectExisting: true
        onAccepted: {
            ediDb.setMetadata("photo_folder", fileDialog.folder.toString());
            for (var i = 0; i < fileDialog.fileUrls.length; ++i)
                ediServices.fireNewPhotoChoosen(fileDialog.fileUrls[i].toString());
        }
    }

    ListModel { id: enteModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Label { text: "Descrizione" }
        TextField {
            id: descrField
            Layout.fillWidth: true
            placeholderText: "Immetti descrizione"
            selectByMouse: true
        }
        RowLayout {
            Label { text: "Data doc." }
            CompTextDate { id: dtDocField; placeholderText: "Immetti data" }
            Label { text: "Data scad." }
            CompTextDate { id: dtScadField; placeholderText: "Immetti data" }
        }
        Label { text: "Ente rilascio" }
        ComboBox {
            id: enteCombo
            Layout.fillWidth: true
            model: enteModel
            textRole: "descr"
        }
        Label { text: "File" }
        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "fileLabel"
                Layout.fillWidth: true
                text: panel.fileChosen ? panel.fileName : "Carica nuovo file"
                elide: Text.ElideMiddle
            }
            BusyIndicator { id: busyIndicator; running: false; Layout.preferredHeight: 30 }
            Button {
                objectName: "chooseFile"
                visible: !panel.fileChosen
                text: FaVariables.fa_plus + " Seleziona file"
                font.family: FaVariables.solid
                onClicked: panel.chooseFile()
            }
            Button {
                objectName: "downloadFile"
                visible: panel.fileChosen && !panel.fileLocal
                text: FaVariables.fa_download + " Scarica file dal server"
                font.family: FaVariables.solid
                onClicked: panel.downloadFile()
            }
            Button {
                objectName: "openFile"
                visible: panel.fileChosen && panel.fileLocal
                text: FaVariables.fa_folder_open + " Apri file"
                font.family: FaVariables.solid
                onClicked: panel.openFile()
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Button {
                objectName: "saveDoc"
                text: "Salva e chiudi"
                enabled: !mainWindow.prjIsReadOnly
                onClicked: {
                    if (panel.save())
                        panel.recSaved();
                }
            }
            Button { text: "Annulla"; onClicked: panel.closePanel() }
        }
    }
}
