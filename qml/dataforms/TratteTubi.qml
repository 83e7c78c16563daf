import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "FormRecord.js" as FormRecord
import "../vrelt/vykcomponents"

// The ducts of one route infrastructure row (format 0): filters by main duct, sub-duct
// links, copies, creation and removal.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var ducts: []
    property string filter: "0"
    // The link whose parent is being chosen (0: no choice running) and its duct.
    property int choosingLink: 0
    property string choosingDuct: ""
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool editable: !originalMode && !mainWindow.prjIsReadOnly
    readonly property int mainCount: count(false)
    readonly property int subCount: count(true)
    property var filterEntries: []

    title: FormRecord.title("Tubi tratta", code, originalMode)

    function isSub(row) {
        return row.code_sotto_tubo !== "" && row.code_sotto_tubo !== "0";
    }

    function count(sub) {
        var n = 0;
        for (var i = 0; i < ducts.length; ++i) {
            if (isSub(ducts[i]) === sub)
                ++n;
        }
        return n;
    }

    function typeText(row) {
        var second = "Cavi:" + row.ncavi + " - Fibre:" + row.nfibre;
        if (isSub(row))
            second += " - <b>Sottotubo</b>";
        else if (row.nsottotubi > 0)
            second += " - Sottotubi:" + row.nsottotubi;
        else
            second += " - Principale";
        return row.d_id_tubo + "<br>" + second;
    }

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code)
            return;
        // The full list gives the filter entries; the filter then picks the rows shown.
        var all = ediDb.getFormTratteTubi(code, originalMode, "0");
        var entries = [{ text: "Vedi tutti i tubi", value: "0" }, { text: "Vedi solo tubi principali", value: "MAIN" }];
        var filterAlive = filter === "0" || filter === "MAIN";
        for (var i = 0; i < all.length; ++i) {
            if (all[i].nsottotubi > 0) {
                entries.push({ text: all[i].code + " - " + all[i].d_id_tubo + " (" + all[i].nsottotubi + " tubi)",
                               value: all[i].code_tubo });
                if (all[i].code_tubo === filter)
                    filterAlive = true;
            }
        }
        if (!filterAlive)
            filter = "0";
        filterEntries = entries;
        for (i = 0; i < entries.length; ++i) {
            if (entries[i].value === filter)
                filterBox.currentIndex = i;
        }
        ducts = filter === "0" ? all : ediDb.getFormTratteTubi(code, originalMode, filter);
    }

    function setFilter(value) {
        if (value !== "MAIN")
            choosingLink = 0;
        filter = value;
        loadData();
    }

    function saveData() {
        return true;
    }

    function openOptions() {
        originalMode = !originalMode;
        choosingLink = 0;
        loadData();
    }

    function saveFailed() {
        msg.displayDlg("Salvataggio", "Impossibile continuare\nErrore in fase di salvataggio", false, "");
    }

    // The placing and the duct go in one model operation: all or nothing.
    function removeLink(row) {
        var answer = ediDb.deleteTubiInTratteTubo(row.pkid);
        loadData();
        if (answer === "NOT_CREATED")
            msg.displayDlg("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
        else if (answer !== "OK")
            msg.displayDlg("Eliminazione", "Impossibile continuare\nErrore in fase di salvataggio", false, "");
    }

    function duplicate(row) {
        if (ediDb.dupTratteTubiInTratta(row.code_tubo, code) !== "")
            loadData();
        else
            saveFailed();
    }

    function addDuct() {
        if (ediDb.createTratteTubiInTratta(code) !== "")
            loadData();
        else
            saveFailed();
    }

    function startChoice(row) {
        setFilter("MAIN");
        choosingLink = row.pkid;
        choosingDuct = row.code_tubo;
    }

    function choose(row) {
        if (row.code_tubo === choosingDuct) {
            msg.displayDlg("Seleziona", "Impossibile continuare\nNon puoi selezionare lo stesso tubo", false, "");
            return;
        }
        if (ediDb.setTubiInTratteSottotubo(choosingLink, row.code_tubo))
            setFilter(row.code_tubo);
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        ComboBox {
            id: filterBox
            objectName: "filterBox"
            Layout.fillWidth: true
            textRole: "text"
            model: page.filterEntries
            onActivated: page.setFilter(page.filterEntries[index].value)
        }
        Label {
            objectName: "groupTitle"
            text: "Elenco tubi - Tubi: " + page.mainCount + " Sottotubi: " + page.subCount
                  + (page.choosingLink !== 0 ? " (Seleziona tubo padre)" : "")
            font.bold: true
        }
        RowLayout {
            visible: page.editable
            Button {
                objectName: "addButton"
                text: "+"
                visible: page.choosingLink === 0
                onClicked: page.addDuct()
            }
            Button {
                objectName: "cancelChoice"
                text: "Annulla"
                visible: page.choosingLink !== 0
                onClicked: { page.choosingLink = 0; page.loadData(); }
            }
        }
        RowLayout {
            Label { text: "Comandi"; Layout.preferredWidth: 200 }
            Label { text: "Codice"; Layout.preferredWidth: 120 }
            Label { text: "Tipo"; Layout.fillWidth: true }
            Label { text: "Proprietario"; Layout.preferredWidth: 120 }
        }
        ListView {
            id: list
            objectName: "ductList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.ducts
            delegate: RowLayout {
                width: list.width
                property var row: modelData
                RowLayout {
                    Layout.preferredWidth: 200
                    visible: page.editable
                    Button {
                        text: "Canc"
                        visible: page.choosingLink === 0
                        onClicked: page.removeLink(row)
                    }
                    Button {
                        text: "Apri"
                        visible: page.choosingLink === 0
                        onClicked: mainWindow.pushStackViewId("dataforms/TratteTubiItem.qml", row.code_tubo)
                    }
                    Button {
                        objectName: "choose_" + row.code_tubo
                        text: "Scegli"
                        visible: page.choosingLink !== 0
                        onClicked: page.choose(row)
                    }
                    Button {
                        text: "..."
                        visible: page.choosingLink === 0
                        onClicked: menu.open()
                        Menu {
                            id: menu
                            MenuItem { text: "Duplica tubo"; onTriggered: page.duplicate(row) }
                            MenuItem {
                                text: "Riporta principale"
                                enabled: page.isSub(row)
                                onTriggered: if (ediDb.setTubiInTratteSottotubo(row.pkid, "")) page.loadData()
                            }
                            MenuItem {
                                objectName: "makeSub"
                                text: "Trasforma in sottotubo"
                                enabled: !page.isSub(row) && row.nsottotubi === 0
                                onTriggered: page.startChoice(row)
                            }
                            MenuItem {
                                text: "Vedi sottotubi"
                                enabled: row.nsottotubi > 0
                                onTriggered: page.setFilter(row.code_tubo)
                            }
                        }
                    }
                }
                Label { text: row.code; Layout.preferredWidth: 120 }
                Label {
                    Layout.fillWidth: true
                    textFormat: Text.StyledText
                    text: page.typeText(row)
                    color: row.nfibre !== 0 ? "green" : "black"
                }
                Label { text: row.d_fk_proprietario; Layout.preferredWidth: 120 }
            }
        }
    }
}
