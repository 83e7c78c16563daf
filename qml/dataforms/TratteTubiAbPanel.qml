import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord
import "../vrelt/vykcomponents"

// One as-built duct entry, new (code "X") or existing, edited in a pop-up.
ColumnLayout {
    id: panel

    property string tuboCode: ""
    property string trattaCode: ""
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool saved: false
    property bool loadFlag: true
    property var workdb: ediDb
    signal closed()


    function load() {
        saved = false;
        loadFlag = true;
        var rec = ediDb.getformTratteTubiAbItem(tuboCode, false);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        var isNew = !FormRecord.isFound(rec);
        notesField.text = isNew ? "" : rec.notes;
        DiffMan.fillCombo(panel, cmbTipo, "IDSPEC_TUBO", isNew ? 1 : rec.fk_spec_tubo, null);
        DiffMan.fillCombo(panel, cmbRete, "IDMAN_BH", isNew ? 0 : rec.fk_man_bh, null);
        if (isNew)
            numField.text = "1";
        else
            DiffMan.formatInt(numField, Number(rec.num_tubi));
        if (isNew)
            lenField.text = "";
        else
            DiffMan.formatCm(lenField, Number(rec.len_cm));
        var occupation = isNew ? -1 : Number(rec.occupation);
        chkOccupation.checked = occupation >= 0;
        slider.value = occupation >= 0 ? occupation : 0;
    }

    function save() {
        if (!FormRecord.numbersAcceptable([numField, lenField]))
            return false;
        var num = numField.value;
        if (num < 1) {
            msg.displayDlg("Salvataggio", "Impossibile continuare\nManca Num tubi", false, "");
            return false;
        }
        toSaveRec.notes = notesField.text;
        toSaveRec.fk_spec_tubo = FormRecord.comboPkid(cmbTipo, FormRecord.isFound(loadedRec) ? loadedRec.fk_spec_tubo : 1);
        toSaveRec.fk_man_bh = FormRecord.comboPkid(cmbRete, FormRecord.isFound(loadedRec) ? loadedRec.fk_man_bh : 0);
        toSaveRec.num_tubi = num;
        toSaveRec.len_cm = lenField.value;
        toSaveRec.occupation = chkOccupation.checked ? Math.round(slider.value) : -1;
        if (!FormRecord.isFound(loadedRec))
            toSaveRec.code_tratta = trattaCode;
        if (FormRecord.differs(loadedRec, toSaveRec) && !ediDb.setformTratteTubiAbItem(toSaveRec))
            return false;
        saved = true;
        closed();
        return true;
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }

    GridLayout {
        columns: 2
        Layout.fillWidth: true
        Label { text: "Note" }
        TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; placeholderText: "<note utente>" }
        Label { text: "Tipo:" }
        ComboBox { id: cmbTipo; objectName: "cmbTipo"; Layout.fillWidth: true }
        Label { text: "Tipo rete" }
        ComboBox { id: cmbRete; Layout.fillWidth: true }
        Label { text: "Num tubi" }
        RowLayout {
            CompNumberField { id: numField; objectName: "numField"; Layout.fillWidth: true }
            Button { text: "+"; onClicked: numField.text = String((numField.acceptable ? numField.value : 0) + 1) }
            Button {
                text: "-"
                onClicked: {
                    var n = (numField.acceptable ? numField.value : 0) - 1;
                    numField.text = n < 1 ? "" : String(n);
                }
            }
        }
        Label { text: "Lunghezza (m)" }
        RowLayout {
            CompNumberField { id: lenField; objectName: "lenField"; metres: true; Layout.fillWidth: true }
            Label { text: "Opzionale" }
        }
        CheckBox { id: chkOccupation; text: "Rilevata occupazione" }
        RowLayout {
            Slider {
                id: slider
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                enabled: chkOccupation.checked
                Layout.fillWidth: true
            }
            Label { text: Math.round(slider.value) + "%" }
        }
    }
    RowLayout {
        Button {
            objectName: "saveButton"
            text: "Salva e chiudi"
            enabled: mainWindow.canDo(2 + 1)
            onClicked: panel.save()
        }
        Button { text: "Annulla"; onClicked: panel.closed() }
    }
}
