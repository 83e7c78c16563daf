import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The link of one cable and route: notes and laying state, edited in a pop-up.
ColumnLayout {
    id: panel

    property string trattaCode: ""
    property string sheathCode: ""
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    signal closed()
    signal saved()

    function load() {
        loadFlag = true;
        var rec = ediDb.getFormTratteSheath(trattaCode, sheathCode, false);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = rec.notes === undefined ? "" : rec.notes;
        DiffMan.fillCombo(panel, cmbPosa, "idsheath_posato", rec.fk_sheath_posato, null);
        loadFlag = false;
    }

    function save() {
        toSaveRec.notes = notesField.text;
        toSaveRec.fk_sheath_posato = FormRecord.comboPkid(cmbPosa, loadedRec.fk_sheath_posato);
        if (FormRecord.differs(loadedRec, toSaveRec) && !ediDb.setFormTratteSheath(toSaveRec))
            return false;
        saved();
        return true;
    }

    GridLayout {
        columns: 2
        Layout.fillWidth: true
        Label { text: "Cavo:" }
        Label { text: (panel.loadedRec.label || "") + " (" + panel.sheathCode + ")" }
        Label { text: "Note" }
        TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; placeholderText: "<note utente>" }
        Label { text: "Posa:" }
        ComboBox { id: cmbPosa; objectName: "cmbPosa"; Layout.fillWidth: true }
    }
    RowLayout {
        Button {
            objectName: "saveButton"
            text: "Salva e chiudi"
            enabled: !mainWindow.prjIsReadOnly && mainWindow.canDo(2 + 1) && panel.loadedRec.pkid !== undefined
            onClicked: panel.save()
        }
        Button { text: "Annulla"; onClicked: panel.closed() }
    }
}
