import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/vykcomponents"
import "vrelt/FailureText.js" as FailureText

// An administrator creates a project on the server from a folder of shapefiles and tables.
Page {
    id: page

    property var regions: []
    property var provinces: []
    property var towns: []
    property var groups: []
    property var mergeList: []
    property bool running: false
    property int counter: 0
    property int stepCount: 0
    property alias folderField: folderField
    property alias descrField: descrField
    property alias provinceBox: provinceBox
    property alias townBox: townBox
    property alias groupBox: groupBox
    property alias formatBox: formatBox
    property alias checkStatus: checkStatus
    property alias loadStatus: loadStatus
    property alias loadButton: loadButton
    property alias dialog: msg

    title: "Progetto - carica"

    // Entry text, project format, load format.
    readonly property var formats: [
        { text: "Cluster CD - NT2", formato: 0, load: 0 },
        { text: "Cluster CD - Route/Location", formato: 0, load: 1 },
        { text: "Cluster AB - Shapefiles", formato: 1, load: 0 }
    ]

    function loadData() {
        var folder = ediDb.getMetadata("load_folder");
        if (folder !== "")
            folderField.text = folder;
        ediServices.syncDecodes();
        regions = ediDb.getRegioni(false);
        regionBox.currentIndex = regions.length > 0 ? 0 : -1;
        regionChanged();
        groups = ediDb.getGroups();
        var others = -1;
        for (var i = 0; i < groups.length; ++i) {
            if (groups[i].groupid === "OTHERS")
                others = i;
        }
        groupBox.currentIndex = others >= 0 ? others : (groups.length > 0 ? 0 : -1);
        srBox.currentIndex = srIndex(32632);
    }

    function saveData() {
        return !running;
    }

    function srIndex(epsg) {
        for (var i = 0; i < srModel.count; ++i) {
            if (srModel.get(i).epsg === epsg)
                return i;
        }
        return 0;
    }

    function regionChanged() {
        provinces = regionBox.currentIndex >= 0 ? ediDb.getProvince(regions[regionBox.currentIndex].pkid, false, false) : [];
        provinceBox.currentIndex = provinces.length > 0 ? 0 : -1;
        provinceChanged();
    }

    function provinceChanged() {
        towns = provinceBox.currentIndex >= 0
            ? ediDb.getComuniNt2(regions[regionBox.currentIndex].code, provinces[provinceBox.currentIndex].code, false) : [];
        townBox.currentIndex = towns.length > 0 ? 0 : -1;
        mergeList = [];
    }

    function groupId() {
        return groupBox.currentIndex >= 0 ? groups[groupBox.currentIndex].groupid : "";
    }

    function refuse(title, text) {
        msg.displayDlg(title, text, false, "");
        return false;
    }

    // The tests of the check, the load and the merge-list refresh, in this order.
    function placeAndGroupOk() {
        if (provinceBox.currentIndex < 0)
            return refuse("Lavorazione", "Impossibile continuare\nNon hai selezionato la provincia");
        if (townBox.currentIndex < 0)
            return refuse("Lavorazione", "Impossibile continuare\nNon hai selezionato il comune");
        if (groupId() === "OTHERS")
            return refuse("Campo [Assegna a:]", "Devi assegnare il progetto ad un gruppo");
        return true;
    }

    function projectFormat() {
        return groupId() === "VM" ? 1 : 0;
    }

    function formatOk() {
        if (!placeAndGroupOk())
            return false;
        if (formats[formatBox.currentIndex].formato !== projectFormat())
            return refuse("Campo [Formato:]", "Il formato scelto\nNon è compatibile con il gruppo scelto");
        return true;
    }

    // Qt.formatDateTime would read a Locale format as a Qt.DateFormat (ISO dates).
    function italianShortDateTime(value) {
        return value instanceof Date && !isNaN(value.getTime()) ? value.toLocaleString(Qt.locale("it_IT"), Locale.ShortFormat)
                                                               : "";
    }

    function refreshMerge() {
        if (!placeAndGroupOk())
            return;
        var list = [{ pkid: 0, text: "<selezionare progetto da integrare>" }];
        var projects = ediServices.getProjects(regions[regionBox.currentIndex].pkid, provinces[provinceBox.currentIndex].pkid,
                                               -1, groupId());
        for (var i = 0; i < projects.length; ++i) {
            list.push({ pkid: projects[i].pkid,
                        text: projects[i].descr + " (" + italianShortDateTime(projects[i].dt_load) + ") - "
                              + projects[i].status_d });
        }
        mergeList = list;
        mergeBox.currentIndex = 0;
    }

    function check() {
        if (!formatOk())
            return;
        var f = formats[formatBox.currentIndex];
        checkStatus.text = ediServices.loadProjectCheckFormat(folderField.text, f.formato, f.load);
        if (checkStatus.text !== "Ok")
            return;
        loadButton.enabled = true;
        if (descrField.text === "")
            descrField.text = ediServices.loadProjectSuggestDescr(folderField.text, towns[townBox.currentIndex].deno);
        var existing = ediServices.loadProjectCheckDescr(descrField.text, provinces[provinceBox.currentIndex].pkid);
        if (existing !== "")
            msg.displayDlg("Progetto esistente", existing, false, "");
    }

    function load() {
        if (!formatOk())
            return;
        var f = formats[formatBox.currentIndex];
        var merge = mergeBox.currentIndex > 0 ? mergeList[mergeBox.currentIndex].pkid : 0;
        ediServices.loadProjectSetParameters(folderField.text, descrField.text, provinces[provinceBox.currentIndex].pkid,
                                             groupId(), srModel.get(srBox.currentIndex).epsg,
                                             towns[townBox.currentIndex].code, f.formato, merge, f.load);
        checkButton.enabled = false;
        loadButton.enabled = false;
        counter = 0;
        stepCount = ediServices.loadCount();
        running = true;
        ediServices.loadDo(0);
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
                ediServices.loadDo(page.counter);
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

    function chooseFolder() {
        if (!folderDialog)
            folderDialog = folderDialogComponent.createObject(page);
        folderDialog.open();
    }

    CompGenericDialog { id: msg; objectName: "pageDlg" }
    ModelSR { id: srModel }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth
        clip: true

        GridLayout {
            width: parent.width
            columns: 3

            Label { text: "Cartella progetto:" }
            TextField { id: folderField; objectName: "folderField"; Layout.fillWidth: true; placeholderText: "<immetti percorso>" }
            Button { text: "..."; onClicked: page.chooseFolder() }
            Label { text: "Descrizione:" }
            TextField {
                id: descrField
                objectName: "descrField"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                placeholderText: "<immetti descrizione>"
            }
            Label { text: "Regione:" }
            ComboBox {
                id: regionBox
                objectName: "regionBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.regions
                textRole: "deno"
                onActivated: page.regionChanged()
            }
            Label { text: "Provincia:" }
            ComboBox {
                id: provinceBox
                objectName: "provinceBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.provinces
                textRole: "deno"
                onActivated: page.provinceChanged()
            }
            Label { text: "Comune:" }
            ComboBox {
                id: townBox
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.towns
                textRole: "deno"
                onActivated: page.mergeList = []
            }
            Label { text: "Unisci con:" }
            ComboBox { id: mergeBox; Layout.fillWidth: true; model: page.mergeList; textRole: "text" }
            Button { text: "Aggiorna"; onClicked: page.refreshMerge() }
            Label { text: "Assegna a:" }
            ComboBox {
                id: groupBox
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.groups
                textRole: "descr"
                onActivated: page.mergeList = []
            }
            Label { text: "Formato:" }
            ComboBox { id: formatBox; objectName: "formatBox"; Layout.fillWidth: true; Layout.columnSpan: 2; model: page.formats; textRole: "text" }
            Label { text: "SR:" }
            ComboBox { id: srBox; Layout.fillWidth: true; Layout.columnSpan: 2; model: srModel; textRole: "text" }

            Button { id: checkButton; objectName: "checkButton"; text: "Controllo formato"; onClicked: page.check() }
            Label { id: checkStatus; objectName: "checkStatus"; Layout.columnSpan: 2; text: "<status>" }
            Button {
                id: loadButton
                objectName: "loadButton"
                text: "Carica dati"
                enabled: false
                onClicked: page.load()
            }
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
