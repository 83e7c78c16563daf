import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import QtQuick.Dialogs 1.3
import "vrelt/FailureText.js" as FailureText

// Writing the current project into a folder: network files, photos, reports and lists.
Page {
    id: page

    title: "Scarica in locale"

    // {text, formato, lot} of the entries the project's format offers.
    property var formats: []
    property var lots: []
    property string folder: ""
    property bool running: false
    // A workbook being written on the model's export thread.
    property bool exporting: false
    readonly property string noOutcome: "<Esito dell'operazione>"
    property int step: 0
    property alias outcome: outcomeLabel.text
    property alias formatBox: formatBox
    property alias filterBox: filterBox
    property alias lotBox: lotBox
    property alias epsgBox: epsgBox
    property alias prefixField: prefixField
    property alias comuneField: comuneField
    property alias subfolderBox: subfolderBox
    property alias startButton: startButton
    readonly property int formato: formats.length > 0 && formatBox.currentIndex >= 0
                                   ? formats[formatBox.currentIndex].formato : 0
    readonly property bool withLot: formats.length > 0 && formatBox.currentIndex >= 0
                                    && formats[formatBox.currentIndex].lot
    readonly property var epsgCodes: [
        {"code": 3857, "text": "WGS 84 / Pseudo-Mercator"},
        {"code": 4326, "text": "WGS 84"},
        {"code": 32632, "text": "WGS 84 / UTM zone 32N"},
        {"code": 32633, "text": "WGS 84 / UTM zone 33N"},
        {"code": 3044, "text": "ETRS89 / UTM zone 32N (N-E)"},
        {"code": 3045, "text": "ETRS89 / UTM zone 33N (N-E)"},
        {"code": 3003, "text": "Monte Mario / Italy zone 1"},
        {"code": 3004, "text": "Monte Mario / Italy zone 2"}
    ]

    function loadData(param) {
        timerEdits.stop();
        ediServices.syncDecodes();
        fillFormats();
        var last = ediDb.getMetadata("dwn_folder");
        if (last !== "") {
            folder = last;
            prefixField.text = ediDb.nt2Prefix(last);
        }
        epsgBox.currentIndex = 0;
        var project = ediDb.describeCurrentProject();
        if (project.ext_id !== undefined && project.ext_id !== 0)
            comuneField.text = String(project.ext_id);
    }

    function saveData() {
        if (running || exporting)
            return false;
        timerEdits.start();
        return true;
    }

    function fillFormats() {
        if (ediDb.getCurrentNetProjectFormato() === 0) {
            formats = [
                {"text": "Formato NT2 (progetto scaricato)", "formato": 1, "lot": false},
                {"text": "FOTO JPG (progetto scaricato)", "formato": 2, "lot": false},
                {"text": "Report variazioni", "formato": 6, "lot": false},
                {"text": "Computo lavorazione", "formato": 5, "lot": true},
                {"text": "Elenco nodi/tratte", "formato": 7, "lot": false}
            ];
        } else {
            formats = [
                {"text": "Formato cluster AB (progetto scaricato)", "formato": 1, "lot": false},
                {"text": "FOTO JPG (progetto scaricato)", "formato": 2, "lot": false},
                {"text": "BOQ (progetto scaricato)", "formato": 8, "lot": false},
                {"text": "CME (progetto scaricato)", "formato": 9, "lot": true}
            ];
        }
        formatBox.currentIndex = 0;
        // The lot list comes with the price lots of the pricing pages.
        lots = typeof ediDb.getLotti === "function" ? ediDb.getLotti() : [];
        lotBox.currentIndex = lots.length > 0 ? 0 : -1;
    }

    function filterEntries(formato) {
        if (formato === 5)
            return ["Per cavi", "Solo totali", "Per CNO"];
        if (formato === 7)
            return ["Tutti gli oggetti", "Solo entità di zaruruza"];
        return ["Nessun filtro"];
    }

    function setFolder(chosen) {
        folder = chosen;
        ediDb.setMetadata("dwn_folder", chosen);
        prefixField.text = ediDb.nt2Prefix(chosen);
    }

    function outcomeText(code) {
        if (code.indexOf("SCRIPT:") === 0)
            return "Valori mancanti: script non riusciti per le voci " + code.substring(7).split(",").join(", ");
        switch (code) {
        case "": return "Export eseguito con successo";
        case "OUT_NOT_EXIST": return "La cartella selezionata non esiste";
        case "CREATE_SUBDIR": return "Errore creando la sotto cartella";
        case "OPEN_FAILED": return "Errore creando il file";
        case "DB": return "Errore leggendo i dati";
        default: return "Errore esportando i dati";
        }
    }

    function startPressed() {
        if (folder === "" || running || exporting)
            return;
        form.visible = false;
        startDelay.start();
    }

    // Runs after the waiting text has been painted; the pricing workbooks are written on the
    // model's export thread, the other formats at once. The form comes back with the result.
    function runExport() {
        outcomeLabel.text = "In corso";
        if (withLot) {
            if (lotBox.currentIndex < 0 || lotBox.currentIndex >= lots.length) {
                outcomeLabel.text = "Errore devi selezionare un lotto";
                form.visible = true;
                return;
            }
            var lot = lots[lotBox.currentIndex].code;
            if (lot !== ediDb.getMetadata("lotto")) {
                ediDb.setMetadata("lotto", lot);
                ediDb.setMetadata("lotto_version", "19700101000000");
            }
            if (!ediServices.syncLotto()) {
                outcomeLabel.text = "Errore aggiornando il lotto";
                form.visible = true;
                return;
            }
        }
        var filtro = filterBox.currentIndex;
        var prefix = "";
        if (formato === 1) {
            var id = parseInt(comuneField.text, 10);
            filtro = isNaN(id) ? 0 : id;
            prefix = prefixField.text;
        }
        exporting = ediDb.exportDataStart(formato, filtro, folder, subfolderBox.checked,
                                          epsgCodes[epsgBox.currentIndex].code, prefix);
        if (!exporting) {
            outcomeLabel.text = "Un'altra esportazione è in corso";
            form.visible = true;
        }
    }

    function exportFinished(code) {
        exporting = false;
        form.visible = true;
        // After a failed write, the file and the reason below the outcome.
        var detail = code !== "" ? ediDb.lastExportError() : "";
        outcomeLabel.text = detail !== "" ? outcomeText(code) + "\n" + detail : outcomeText(code);
        if (code === "" && formato === 2)
            startPhotos();
    }

    function startPhotos() {
        running = true;
        step = 0;
        progress.to = ediServices.downloadPhotosCount();
        ediServices.downloadPhotosDo(0);
    }

    Timer {
        id: startDelay
        interval: 500
        onTriggered: page.runExport()
    }

    Connections {
        target: ediDb
        function onExportDataFinished(result) {
            if (page.exporting)
                page.exportFinished(result);
        }
    }

    Connections {
        target: ediServices
        function onDownloadEvent(displayText) {
            if (page.running)
                outcomeLabel.text = displayText;
        }
        function onDownloadNext() {
            if (!page.running)
                return;
            page.step++;
            // After a failed step every later one would do nothing: the run ends there and
            // says what happened (the photo and the reason) once.
            var ok = ediServices.getSyncCanGo();
            if (ok && page.step < progress.to) {
                ediServices.downloadPhotosDo(page.step);
                return;
            }
            page.running = false;
            // Photos the server did not give are named too: the run is not a success then.
            var why = ediServices.photoDownloadFailure();
            outcomeLabel.text = ok && why === "" ? "Completato con successo"
                                   : why !== "" ? "Errore download, riprovare\n" + why
                                                : FailureText.closing(ediServices, "Errore download, riprovare");
        }
    }

    // Made when first needed: the dialog keeps its own settings, which need the
    // application's organisation to be set.
    Component {
        id: folderDialogComponent
        FileDialog {
            title: "Please choose a folder"
            selectFolder: true
            folder: ediServices.dialogStartFolder("", "desktop")
            onAccepted: page.setFolder(fileUrl.toString())
        }
    }
    property var folderDialog: null

    function chooseFolder() {
        if (!folderDialog)
            folderDialog = folderDialogComponent.createObject(page);
        folderDialog.open();
    }

    Label {
        anchors.centerIn: parent
        visible: !form.visible
        text: "Attendere..."
        font.pixelSize: 20
    }

    ScrollView {
        id: form
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth

        GridLayout {
            width: form.availableWidth
            columns: 2
            columnSpacing: 10

            Label { text: "Cartella" }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: folderField
                    objectName: "folderField"
                    Layout.fillWidth: true
                    readOnly: true
                    placeholderText: "<Selezionare cartella>"
                    text: page.folder
                }
                Button {
                    objectName: "folderButton"
                    text: "..."
                    onClicked: page.chooseFolder()
                }
            }

            Label { text: "Formato" }
            ComboBox {
                id: formatBox
                objectName: "formatBox"
                Layout.fillWidth: true
                model: page.formats.map(function (f) { return f.text; })
                onCurrentIndexChanged: {
                    filterBox.currentIndex = 0;
                    // An earlier result belongs to the format it was made with.
                    if (!page.running)
                        outcomeLabel.text = page.noOutcome;
                }
            }

            Label { text: "Lotto"; visible: page.withLot }
            ComboBox {
                id: lotBox
                objectName: "lotBox"
                Layout.fillWidth: true
                visible: page.withLot
                model: page.lots.map(function (l) { return l.descrizione; })
            }

            Label { text: "ID Comune"; visible: comuneField.visible }
            TextField {
                id: comuneField
                objectName: "comuneField"
                Layout.fillWidth: true
                visible: page.formato === 1 && ediDb.getCurrentNetProjectFormato() === 0
                inputMethodHints: Qt.ImhDigitsOnly
            }

            Label { text: "Prefisso"; visible: prefixField.visible }
            TextField {
                id: prefixField
                objectName: "prefixField"
                Layout.fillWidth: true
                visible: page.formato === 1
            }

            Label { text: "Filtro"; visible: filterBox.visible }
            ComboBox {
                id: filterBox
                objectName: "filterBox"
                Layout.fillWidth: true
                visible: page.formato === 5 || page.formato === 7
                model: page.filterEntries(page.formato)
            }

            Label { text: "Sotto dir." }
            CheckBox {
                id: subfolderBox
                objectName: "subfolderBox"
                text: "Crea"
                checked: true
            }

            Label { text: "SR:"; visible: epsgBox.visible }
            ComboBox {
                id: epsgBox
                objectName: "epsgBox"
                Layout.fillWidth: true
                visible: page.formato === 1
                model: page.epsgCodes.map(function (e) { return e.code + " " + e.text; })
            }

            Label {
                id: outcomeLabel
                objectName: "outcomeLabel"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: page.noOutcome
            }
            Button {
                id: startButton
                objectName: "startButton"
                Layout.columnSpan: 2
                text: "Start"
                enabled: page.folder !== "" && !page.running && !page.exporting
                onClicked: page.startPressed()
            }
            BusyIndicator {
                Layout.columnSpan: 2
                running: page.running
                visible: page.running
            }
            ProgressBar {
                id: progress
                objectName: "progressBar"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                from: 0
                to: 1
                value: page.step
            }
        }
    }
}
