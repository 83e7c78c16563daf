import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/FailureText.js" as FailureText

// An administrator adds or replaces one network-plan layer of the project chosen for management.
Page {
    id: page

    property bool running: false
    property int counter: 0
    property int stepCount: 0
    property alias folderField: folderField
    property alias typeBox: typeBox
    property alias checkButton: checkButton
    property alias loadButton: loadButton
    property alias checkStatus: checkStatus
    property alias loadStatus: loadStatus
    property alias projectField: projectField

    title: "Progetto - carica layers PNI"

    readonly property var supplies: [
        "Planimetria - planimetria.shp", "Strade - strade.shp", "Area CNO/PFS - ebw_pfs.shp/ebw_area_pfs.shp",
        "Roe civici (CD) - assegnazione_civici.csv", "Poligoni Ripristino - ripristini.shp",
        "Terminazioni (AB) - terminazione.csv", "Area PFP - ebw_area_pfp.shp", "Grafo - ebw_grafo.shp",
        "Area cavo - ebw_area_cavo.shp", "Area anello - ebw_area_anello.shp", "Area pop - ebw_area_pop.shp",
        "Esito grafo - esito_grafo.csv", "Civici EGON - address.shp"
    ]

    Component.onCompleted: {
        var folder = ediDb.getMetadata("load_folder");
        if (folder !== "")
            folderField.text = folder;
        ediServices.syncDecodes();
        var d = ediServices.describeProject(ediDb.getCurrentNetProjectToManage());
        if (d.allok === true) {
            projectField.text = d.descr;
            checkButton.enabled = true;
        }
        for (var i = 0; i < srModel.count; ++i) {
            if (srModel.get(i).epsg === 32632)
                srBox.currentIndex = i;
        }
    }

    function saveData() {
        return !running;
    }

    function check() {
        checkStatus.text = ediServices.loadPniCheckFormat(folderField.text, typeBox.currentIndex);
        if (checkStatus.text === "Ok")
            loadButton.enabled = true;
    }

    function load() {
        ediServices.loadProjectSetParameters(folderField.text, "", 0, "", srModel.get(srBox.currentIndex).epsg, "", 0, 0, 0);
        checkButton.enabled = false;
        loadButton.enabled = false;
        counter = 0;
        stepCount = ediServices.loadPNICount(typeBox.currentIndex);
        running = true;
        ediServices.loadPNIDo(0);
    }

    function setFolder(url) {
        ediDb.setMetadata("load_folder", url);
        folderField.text = url;
    }

    Connections {
        target: ediServices
        enabled: page.running
        function onLoadEvent(displayText) {
            loadStatus.color = "black";
            loadStatus.text = displayText;
        }
        function onLoadNext() {
            page.counter++;
            if (page.counter < page.stepCount) {
                ediServices.loadPNIDo(page.counter);
                return;
            }
            page.running = false;
            var ok = ediServices.getSyncCanGo();
            loadStatus.color = ok ? "green" : "red";
            loadStatus.text = ok ? "Fine" : FailureText.closing(ediServices, "Errore server");
            checkButton.enabled = true;
        }
    }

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

    ModelSR { id: srModel }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth
        clip: true

        GridLayout {
            width: parent.width
            columns: 3

            Label { text: "Progetto:" }
            TextField {
                id: projectField
                objectName: "projectField"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                enabled: false
                placeholderText: "<nome progetto>"
            }
            Label { text: "Cartella:" }
            TextField { id: folderField; objectName: "folderField"; Layout.fillWidth: true; placeholderText: "<immetti percorso>" }
            Button {
                text: "..."
                onClicked: {
                    if (!page.folderDialog)
                        page.folderDialog = folderDialogComponent.createObject(page);
                    page.folderDialog.open();
                }
            }
            Label { text: "SR:" }
            ComboBox { id: srBox; Layout.fillWidth: true; Layout.columnSpan: 2; model: srModel; textRole: "text" }
            Label { text: "Tipo:" }
            ComboBox { id: typeBox; objectName: "typeBox"; Layout.fillWidth: true; Layout.columnSpan: 2; model: page.supplies }
            Button { id: checkButton; objectName: "checkButton"; text: "Controllo formato"; enabled: false; onClicked: page.check() }
            Label { id: checkStatus; objectName: "checkStatus"; Layout.columnSpan: 2; text: "<status>" }
            Button { id: loadButton; objectName: "loadButton"; text: "Carica dati"; enabled: false; onClicked: page.load() }
            Label { id: loadStatus; objectName: "loadStatus"; Layout.columnSpan: 2; text: "<status>" }
            BusyIndicator { running: page.running; visible: page.running }
            ProgressBar {
                Layout.columnSpan: 2
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, page.stepCount)
                value: page.counter
            }
        }
    }
}
