import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// One price lot: its fields, saved or deleted on the project server.
Page {
    id: page

    property string lotCode: ""
    property bool changed: false
    property bool waiting: false
    property alias codeField: codeField
    property alias interventoField: interventoField
    property alias lottoField: lottoField
    property alias descrField: descrField
    property alias formatBox: formatBox
    property alias group1Field: group1Field
    property alias group2Field: group2Field
    property alias deleteDlg: deleteDlg

    title: "Lotto dettagli: " + (lotCode === "" ? "Nuovo" : lotCode)

    function loadData(param) {
        if (param === undefined)
            return; // shown again: the fields stay as edited
        var lot = param === null ? {} : param;
        lotCode = lot.code !== undefined ? lot.code : "";
        codeField.text = lotCode;
        interventoField.text = lot.intervento !== undefined ? lot.intervento : "";
        lottoField.text = lot.lotto !== undefined ? lot.lotto : "";
        descrField.text = lot.descrizione !== undefined ? lot.descrizione : "";
        formatBox.currentIndex = lot.formato === 1 ? 1 : 0;
        group1Field.text = lot.sql_group_1 !== undefined && lot.sql_group_1 !== null ? lot.sql_group_1 : "";
        group2Field.text = lot.sql_group_2 !== undefined && lot.sql_group_2 !== null ? lot.sql_group_2 : "";
        changed = false;
    }

    function saveData() {
        return true;
    }

    function save() {
        if (codeField.text.trim() === "" || interventoField.text.trim() === "" || lottoField.text.trim() === ""
                || descrField.text.trim() === "") {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nDevi compilare tutti i campi", false, "");
            return false;
        }
        if (!changed) {
            mainWindow.popStackView();
            return true;
        }
        waiting = true;
        return ediDb.computoSaveLotto({ code: codeField.text, intervento: interventoField.text,
                                        lotto: lottoField.text, descrizione: descrField.text,
                                        formato: formatBox.currentIndex, sql_group_1: group1Field.text,
                                        sql_group_2: group2Field.text });
    }

    function answered(isOk) {
        if (!waiting || mainWindow.currentPage !== page)
            return;
        waiting = false;
        if (isOk)
            mainWindow.popStackView();
    }

    Connections {
        target: ediDb
        function onSetLottiReady(isOk, errorMessage) { page.answered(isOk); }
        function onDelLottiReady(isOk, errorMessage) { page.answered(isOk); }
    }

    CompGenericDialog {
        id: deleteDlg
        objectName: "deleteDlg"
        onExitWithYes: {
            page.waiting = true;
            ediDb.computoDelLotto(page.lotCode);
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth
        GridLayout {
            width: parent.width
            columns: 2
            Label { text: "Codice" }
            TextField { id: codeField; objectName: "codeField"; Layout.fillWidth: true; enabled: page.lotCode === ""; onTextEdited: page.changed = true }
            Label { text: "Intervento" }
            TextField { id: interventoField; objectName: "interventoField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Lotto" }
            TextField { id: lottoField; objectName: "lottoField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Descrizione" }
            TextField { id: descrField; objectName: "descrField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Formato" }
            ComboBox { id: formatBox; objectName: "formatBox"; model: ["Cluster CD", "Cluster AB"]; onActivated: page.changed = true }
            Label { text: "SQL Gruppo 1" }
            TextArea { id: group1Field; objectName: "group1Field"; Layout.fillWidth: true; Layout.preferredHeight: 80; onTextChanged: if (activeFocus) page.changed = true }
            Label { text: "SQL Gruppo 2" }
            TextArea { id: group2Field; objectName: "group2Field"; Layout.fillWidth: true; Layout.preferredHeight: 80; onTextChanged: if (activeFocus) page.changed = true }
            RowLayout {
                Layout.columnSpan: 2
                Button {
                    objectName: "deleteButton"
                    text: "Elimina"
                    visible: page.lotCode !== ""
                    onClicked: deleteDlg.displayDlg("Lotto", "Elimino il lotto?", true, "delete")
                }
                Button { objectName: "saveButton"; text: "Salva"; enabled: !page.waiting; onClicked: page.save() }
                Button { objectName: "cancelButton"; text: "Annulla"; onClicked: mainWindow.popStackView() }
            }
        }
    }
}
