import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One bay or splice of a format-1 node; its kind (`scheda`) decides which fields show.
// Pushed with the element's code.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    // Combos the user chose in since the last load: the others save the stored key, so a
    // hidden combo or one whose key has no decode row never rewrites it.
    property var touched: ({})
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool editable: !frozen && !mainWindow.prjIsReadOnly && mainWindow.canDo(2 + 1)
    readonly property bool isBay: Number(loadedRec.scheda) === 0
    readonly property var combos: [
        ["fk_man_bh", "IDMAN_BH", cmbManBh, lblManBh],
        ["fk_bay", "IDBAY", cmbBay, lblTipo],
        ["fk_spec_id_splice", "IDSPEC_ID_SPLICE", cmbSplice, lblTipo],
        ["fk_tipo_posa", "IDTIPO_POSA", cmbPosa, lblPosa],
        ["fk_splice_type", "IDSPLICE_TYPE", cmbSpliceType, lblSpliceType],
        ["fk_splice_method", "IDSPLICE_METHOD", cmbSpliceMethod, lblSpliceMethod],
        ["fk_tipo_apparato", "IDTIPO_APPARATO", cmbApparato, null]]
    readonly property var counters: [["numero", txtNumero], ["numero_por", txtPorte],
        ["ftth_1", ftth1], ["ftth_2", ftth2], ["ftth_3", ftth3], ["ftth_4", ftth4],
        ["cabine_1", cabine1], ["cabine_2", cabine2], ["cabine_3", cabine3], ["cabine_4", cabine4],
        ["man_1", man1], ["man_2", man2], ["man_3", man3], ["man_4", man4]]
    readonly property var countLabels: ["Giunzione a fusione di fibra ottica:", "N° attestazione Cavo fino a 24 f.o.:",
                                        "N° attestazione Cavo fino a 96 f.o.:", "N° attestazione Cavo maggiori di 96 f.o.:"]

    title: FormRecord.title("Dettagli elemento", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code)
            return;
        var rec = ediDb.getFormNodiReteAb(code, originalMode);
        DiffMan.compareTxtString(page, lblNome, txtNome, rec.descriptio);
        DiffMan.compareTxtString(page, lblAcceptance, txtAcceptance, rec.acceptan_1);
        loadFlag = true;
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        touched = {};
        if (!FormRecord.isFound(rec)) {
            loadFlag = false;
            return;
        }
        notesField.text = rec.notes;
        txtNome.text = rec.descriptio;
        txtShpId.text = rec.shp_id;
        txtAcceptance.text = rec.acceptan_1;
        chkPtaEnel.checked = Number(rec.pta_enel) > 0;
        for (var i = 0; i < counters.length; ++i)
            counters[i][1].setValue(rec[counters[i][0]]);
        for (i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        loadFlag = false;
    }

    function touch(key) {
        var t = Object.assign({}, touched);
        t[key] = true;
        touched = t;
    }

    function collect() {
        toSaveRec.notes = notesField.text;
        toSaveRec.descriptio = txtNome.text;
        toSaveRec.acceptan_1 = txtAcceptance.text;
        for (var i = 0; i < counters.length; ++i)
            toSaveRec[counters[i][0]] = counters[i][1].value;
        for (i = 0; i < combos.length; ++i) {
            var key = combos[i][0];
            toSaveRec[key] = touched[key] ? FormRecord.comboPkid(combos[i][2], loadedRec[key]) : loadedRec[key];
        }
        // Shown checked above 0: a box left as shown keeps the stored value.
        var pta = Number(loadedRec.pta_enel);
        toSaveRec.pta_enel = chkPtaEnel.checked === (pta > 0) ? loadedRec.pta_enel : (chkPtaEnel.checked ? 1 : 0);
    }

    function saveData() {
        if (!editable || !found)
            return true;
        if (!FormRecord.numbersAcceptable(counters))
            return false;
        collect();
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (ediDb.setFormNodiReteAb(toSaveRec) !== true)
            return false;
        loadData();
        return true;
    }

    function openOptions() {
        if (!saveData())
            return;
        originalMode = !originalMode;
        loadData();
    }

    Label {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !page.found
        text: "Dati non presenti"
    }

    FormFlickable {
        anchors.fill: parent
        visible: page.found
        contentHeight: column.implicitHeight + 16

        ColumnLayout {
            id: column
            width: parent.width - 16
            x: 8
            y: 8
            enabled: page.editable

            GroupBox {
                title: "Generale"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    TextField {
                        id: notesField
                        objectName: "notesField"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        placeholderText: "<note utente>"
                        selectByMouse: true
                    }
                    Label { id: lblNome; text: "Nome:" }
                    TextField { id: txtNome; objectName: "txtNome"; Layout.fillWidth: true; selectByMouse: true }
                    Label { text: "Shp Id:" }
                    TextField { id: txtShpId; objectName: "txtShpId"; Layout.fillWidth: true; enabled: false }
                    Label { id: lblManBh; text: "Tipo rete" }
                    ComboBox { id: cmbManBh; objectName: "cmbManBh"; Layout.fillWidth: true; onActivated: page.touch("fk_man_bh") }
                    Label { id: lblAcceptance; text: "Acceptance Name:"; visible: page.isBay }
                    TextField {
                        id: txtAcceptance
                        objectName: "txtAcceptance"
                        Layout.fillWidth: true
                        visible: page.isBay
                        selectByMouse: true
                    }
                    CompCounter { id: txtNumero; objectName: "txtNumero"; Layout.columnSpan: 2; visible: page.isBay; caption.text: "Pezzi:" }
                    CompCounter { id: txtPorte; objectName: "txtPorte"; Layout.columnSpan: 2; visible: page.isBay; caption.text: "Porte:" }
                    Label { id: lblTipo; text: "Tipo:" }
                    ComboBox {
                        id: cmbBay
                        objectName: "cmbBay"
                        Layout.fillWidth: true
                        visible: page.isBay
                        onActivated: page.touch("fk_bay")
                    }
                    ComboBox {
                        id: cmbSplice
                        objectName: "cmbSplice"
                        Layout.fillWidth: true
                        visible: !page.isBay
                        onActivated: page.touch("fk_spec_id_splice")
                    }
                    Label { id: lblPosa; text: "Posa:" }
                    ComboBox { id: cmbPosa; objectName: "cmbPosa"; Layout.fillWidth: true; onActivated: page.touch("fk_tipo_posa") }
                    Label { id: lblSpliceType; text: "Giunzione:"; visible: !page.isBay }
                    ComboBox {
                        id: cmbSpliceType
                        objectName: "cmbSpliceType"
                        Layout.fillWidth: true
                        visible: !page.isBay
                        onActivated: page.touch("fk_splice_type")
                    }
                    Label { id: lblSpliceMethod; text: "Metodo:"; visible: !page.isBay }
                    ComboBox {
                        id: cmbSpliceMethod
                        objectName: "cmbSpliceMethod"
                        Layout.fillWidth: true
                        visible: !page.isBay
                        onActivated: page.touch("fk_splice_method")
                    }
                    CheckBox { id: chkPtaEnel; objectName: "chkPtaEnel"; Layout.columnSpan: 2; text: "PTA Enel"; visible: page.isBay }
                    ComboBox { id: cmbApparato; visible: false; onActivated: page.touch("fk_tipo_apparato") }
                }
            }

            GroupBox {
                title: "FTTH"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    CompCounter { id: ftth1; objectName: "ftth1"; caption.text: page.countLabels[0] }
                    CompCounter { id: ftth2; caption.text: page.countLabels[1] }
                    CompCounter { id: ftth3; caption.text: page.countLabels[2] }
                    CompCounter { id: ftth4; caption.text: page.countLabels[3] }
                }
            }

            GroupBox {
                title: "Cabine"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    CompCounter { id: cabine1; caption.text: page.countLabels[0] }
                    CompCounter { id: cabine2; caption.text: page.countLabels[1] }
                    CompCounter { id: cabine3; caption.text: page.countLabels[2] }
                    CompCounter { id: cabine4; caption.text: page.countLabels[3] }
                }
            }

            GroupBox {
                title: "MAN-BH"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    CompCounter { id: man1; caption.text: page.countLabels[0] }
                    CompCounter { id: man2; caption.text: page.countLabels[1] }
                    CompCounter { id: man3; caption.text: page.countLabels[2] }
                    CompCounter { id: man4; objectName: "man4"; caption.text: page.countLabels[3] }
                }
            }
        }
    }
}
