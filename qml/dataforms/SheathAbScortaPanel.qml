import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The slack and riser of a cable in one node, edited in a pop-up of the cable page.
ColumnLayout {
    id: panel

    property string code: ""
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    // The placement applies to slack type 0 only.
    readonly property bool placementShown: FormRecord.comboPkid(cmbTipo, -1) === 0
    signal closed()
    signal saved()

    function load() {
        loadFlag = true;
        var rec = ediDb.getFormNodiSheath(code, false);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        DiffMan.formatCm(scortaField, Number(rec.scorta_cm));
        DiffMan.formatCm(salitaField, Number(rec.salita_cm));
        DiffMan.fillCombo(panel, cmbTipo, "IDSCORTA_TIPO", rec.fk_scorta_tipo, null);
        DiffMan.fillCombo(panel, cmbPosa, "IDSCORTA_POSA", rec.fk_scorta_posa, null);
        loadFlag = false;
    }

    function save() {
        if (!FormRecord.numbersAcceptable([scortaField, salitaField]))
            return false;
        toSaveRec.scorta_cm = DiffMan.parseCm(scortaField);
        toSaveRec.salita_cm = DiffMan.parseCm(salitaField);
        toSaveRec.fk_scorta_tipo = FormRecord.comboPkid(cmbTipo, loadedRec.fk_scorta_tipo);
        toSaveRec.fk_scorta_posa = toSaveRec.fk_scorta_tipo === 0 ? FormRecord.comboPkid(cmbPosa, loadedRec.fk_scorta_posa)
                                                                   : 0;
        if (FormRecord.differs(loadedRec, toSaveRec) && !ediDb.setNodiSheath(toSaveRec))
            return false;
        saved();
        return true;
    }

    GridLayout {
        columns: 2
        Layout.fillWidth: true
        Label { text: "Nodo:" }
        Label { text: String(panel.loadedRec.code_node || "") }
        Label { text: "Scorta (m)" }
        CompNumberField { id: scortaField; objectName: "scortaField"; metres: true; Layout.fillWidth: true }
        Label { text: "Scorta tipo" }
        ComboBox { id: cmbTipo; objectName: "cmbTipo"; Layout.fillWidth: true }
        Label { text: "Scorta posa"; visible: panel.placementShown }
        ComboBox { id: cmbPosa; objectName: "cmbPosa"; Layout.fillWidth: true; visible: panel.placementShown }
        Label { text: "Salita (m)" }
        CompNumberField { id: salitaField; objectName: "salitaField"; metres: true; Layout.fillWidth: true }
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
