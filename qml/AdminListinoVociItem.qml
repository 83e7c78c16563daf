import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// One price item of a lot: its fields and scripts, saved or deleted on the project server.
Page {
    id: page

    property string lotCode: ""
    property string itemCode: ""
    property string testData: ""
    property bool changed: false
    property bool waiting: false
    property alias codeField: codeField
    property alias uomField: uomField
    property alias priceField: priceField
    property alias descrField: descrField
    property alias formulaField: formulaField
    property alias eligField: eligField
    property alias valueField: valueField
    property alias deleteDlg: deleteDlg

    title: "Voce dettagli: " + lotCode + "/" + itemCode

    function priceText(cents) {
        if (!cents)
            return "";
        return (cents / 100).toFixed(2).replace(".", ",");
    }

    function loadData(param) {
        if (param === undefined) {
            // Shown again: what the test page saved comes into the item.
            var back = mainWindow.toSaveVoceListino;
            mainWindow.toSaveVoceListino = null;
            if (back) {
                eligField.text = back.jsElig;
                valueField.text = back.jsValue;
                testData = back.testData;
                changed = true;
            }
            return;
        }
        var item = param === null ? {} : param;
        lotCode = item.code_lotto !== undefined ? item.code_lotto : "";
        itemCode = item.code !== undefined ? item.code : "";
        codeField.text = itemCode;
        uomField.text = item.uom !== undefined ? item.uom : "";
        priceField.text = priceText(item.prezzo_cent);
        descrField.text = item.descrizione !== undefined ? item.descrizione : "";
        formulaField.text = item.total_formula !== undefined ? item.total_formula : "";
        eligField.text = item.jsElig !== undefined ? item.jsElig : "";
        valueField.text = item.jsValue !== undefined ? item.jsValue : "";
        testData = item.testData !== undefined ? item.testData : "";
        changed = false;
    }

    function saveData() {
        return true;
    }

    function save() {
        if (codeField.text.trim() === "" || uomField.text.trim() === "" || priceField.text.trim() === ""
                || descrField.text.trim() === "") {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nDevi compilare tutti i campi", false, "");
            return false;
        }
        var cents = ediDb.computoPriceCents(priceField.text);
        if (cents < 0) {
            msgDlg.displayDlg("Lavorazione", "Prezzo non valido", false, "");
            return false;
        }
        if (!changed) {
            mainWindow.popStackView();
            return true;
        }
        waiting = true;
        return ediDb.computoSaveVoce({ code_lotto: lotCode, code: codeField.text, descrizione: descrField.text,
                                       uom: uomField.text, prezzo_cent: cents, jsElig: eligField.text,
                                       jsValue: valueField.text, testData: testData,
                                       total_formula: formulaField.text.trim() });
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
        function onSetVociReady(isOk, errorMessage) { page.answered(isOk); }
        function onDelVociReady(isOk, errorMessage) { page.answered(isOk); }
    }

    CompGenericDialog {
        id: deleteDlg
        objectName: "deleteDlg"
        onExitWithYes: {
            page.waiting = true;
            ediDb.computoDelVoce(page.lotCode, page.itemCode);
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
            TextField { id: codeField; objectName: "codeField"; Layout.fillWidth: true; enabled: page.itemCode === ""; onTextEdited: page.changed = true }
            Label { text: "Unità di misura" }
            TextField { id: uomField; objectName: "uomField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Prezzo unitario €" }
            TextField { id: priceField; objectName: "priceField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Descrizione" }
            TextField { id: descrField; objectName: "descrField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "Formula totale" }
            TextField { id: formulaField; objectName: "formulaField"; Layout.fillWidth: true; onTextEdited: page.changed = true }
            Label { text: "function isEligible()" }
            TextArea { id: eligField; objectName: "eligField"; Layout.fillWidth: true; Layout.preferredHeight: 100; font.family: "monospace"; onTextChanged: if (activeFocus) page.changed = true }
            Label { text: "function getValue()" }
            TextArea { id: valueField; objectName: "valueField"; Layout.fillWidth: true; Layout.preferredHeight: 100; font.family: "monospace"; onTextChanged: if (activeFocus) page.changed = true }
            RowLayout {
                Layout.columnSpan: 2
                Button {
                    objectName: "deleteButton"
                    text: "Elimina"
                    visible: page.itemCode !== ""
                    onClicked: deleteDlg.displayDlg("Voce", "Elimino questa voce?", true, "delete")
                }
                Button { objectName: "saveButton"; text: "Salva"; enabled: !page.waiting; onClicked: page.save() }
                Button { objectName: "cancelButton"; text: "Annulla"; onClicked: mainWindow.popStackView() }
                Button {
                    objectName: "testButton"
                    text: "Test"
                    onClicked: mainWindow.pushStackViewId("AdminListinoTestVoce.qml",
                                                          { jsElig: eligField.text, jsValue: valueField.text,
                                                            testData: page.testData })
                }
            }
        }
    }
}
