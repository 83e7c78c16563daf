import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The as-built details of a route (main route, sub-route or added piece) of a format-1
// project. What the user did not touch is saved as it was read, so leaving an unchanged page
// writes nothing, whatever odd value a flag or code holds.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool detailRight: !frozen && mainWindow.canDo(2 + 1)
    readonly property bool notesRight: !frozen && mainWindow.canDo(4 + 2 + 1)
    readonly property bool underground: cmbScheda.currentIndex !== 1
    readonly property bool worksShown: loadedRec.is_sub !== true && loadedRec.is_addu !== true
    // What each control showed after the load: control -> shown index or text.
    property var shown: ({})
    // The seven coded choices and the two materials: record key, decode table, combo, label.
    readonly property var combos: [
        ["fk_ebw_tipo_p", "idebw_tipo_p", cmbTipo, lblTipo],
        ["fk_guy_type", "idguy_type", cmbPosa, lblPosa],
        ["fk_propri", "idpropri", cmbPropri, lblPropri],
        ["fk_man_bh", "idman_bh", cmbRete, lblRete],
        ["fk_avanza", "idavanza", cmbAvanza, lblAvanza],
        ["fk_cantiere", "idcantiere", cmbCantiere, lblCantiere],
        ["fk_ripristino", "idripristino", cmbRipristino, lblRipristino],
        ["fk_surface_mater", "idmater", cmbSuperficie, lblSuperficie],
        ["fk_core_mater", "idmater", cmbRiempimento, lblRiempimento]]
    // Centimetre fields shown in metres: record key, field, label.
    readonly property var lengths: [
        ["lun_tratto_cm", txtLun, lblLun], ["ripristino_cm", txtRipLarg, lblRipLarg],
        ["ripristino_lun_cm", txtRipLun, lblRipLun]]
    readonly property var accBoxes: [chkBinder, chkEntro, chkRete, chkGeo]

    title: FormRecord.title("Tratta dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code)
            return;
        var rec = ediDb.getFormTratteInfAb(code, originalMode);
        DiffMan.compareTxtString(page, lblNotes, notesField, rec.notes);
        DiffMan.compareTxtString(page, lblShp, shpField, rec.shp_id);
        DiffMan.compareTxtInt(page, lblLarg, txtLarg, rec.larghezza);
        DiffMan.compareTxtInt(page, lblProf, txtProf, rec.core_mat_1);
        for (var i = 0; i < lengths.length; ++i)
            DiffMan.compareTxtCm(page, lengths[i][2], lengths[i][1], rec[lengths[i][0]]);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!FormRecord.isFound(rec)) {
            loadFlag = false;
            return;
        }
        notesField.text = rec.notes;
        shpField.text = rec.shp_id;
        cmbScheda.currentIndex = Number(rec.scheda) === 1 ? 1 : 0;
        for (i = 0; i < lengths.length; ++i)
            DiffMan.formatCm(lengths[i][1], Number(rec[lengths[i][0]]));
        DiffMan.formatInt(txtLarg, Number(rec.larghezza));
        txtProf.text = String(Number(rec.core_mat_1) || 0);
        for (i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        chkAddu.checked = Number(rec.ebw_flag_o) > 0;
        chkMt.checked = Number(rec.flag_mt) > 0;
        chkDelivery.checked = Number(rec.is_delivery) === 1;
        chkSondata.checked = Number(rec.sondata) === 1;
        var acc = Number(rec.ripristino_acc);
        for (i = 0; i < accBoxes.length; ++i)
            accBoxes[i].checked = (acc & accBoxes[i].bit) !== 0;
        var usable = Number(rec.utilizzabile);
        for (i = 0; i < usability.buttons.length; ++i)
            usability.buttons[i].checked = usability.buttons[i].value === usable;
        remember();
        loadFlag = false;
    }

    function remember() {
        var s = { scheda: cmbScheda.currentIndex, larghezza: txtLarg.text, core_mat_1: txtProf.text,
                  ebw_flag_o: chkAddu.checked, flag_mt: chkMt.checked, acc: checkedBits(),
                  usable: checkedUsability() };
        for (var i = 0; i < combos.length; ++i)
            s[combos[i][0]] = combos[i][2].currentIndex;
        for (i = 0; i < lengths.length; ++i)
            s[lengths[i][0]] = lengths[i][1].text;
        shown = s;
    }

    function checkedBits() {
        var sum = 0;
        for (var i = 0; i < accBoxes.length; ++i)
            sum += accBoxes[i].checked ? accBoxes[i].bit : 0;
        return sum;
    }

    function checkedUsability() {
        for (var i = 0; i < usability.buttons.length; ++i) {
            if (usability.buttons[i].checked)
                return usability.buttons[i].value;
        }
        return -1;
    }

    // The loaded value while the control still shows what it showed after the load.
    function kept(key, nowShown, fresh) {
        return nowShown === shown[key] ? loadedRec[key] : fresh;
    }

    function collect() {
        toSaveRec.notes = notesField.text;
        toSaveRec.scheda = kept("scheda", cmbScheda.currentIndex, cmbScheda.currentIndex);
        for (var i = 0; i < lengths.length; ++i)
            toSaveRec[lengths[i][0]] = kept(lengths[i][0], lengths[i][1].text, DiffMan.parseCm(lengths[i][1]));
        toSaveRec.larghezza = kept("larghezza", txtLarg.text, txtLarg.value);
        // An empty depth stores 0.
        toSaveRec.core_mat_1 = kept("core_mat_1", txtProf.text, txtProf.value);
        for (i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = kept(combos[i][0], combos[i][2].currentIndex,
                                           FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]));
        toSaveRec.ebw_flag_o = chkAddu.checked === shown.ebw_flag_o ? loadedRec.ebw_flag_o : (chkAddu.checked ? 1 : 0);
        toSaveRec.flag_mt = chkMt.checked === shown.flag_mt ? loadedRec.flag_mt : (chkMt.checked ? 1 : 0);
        toSaveRec.is_delivery = FormRecord.flagValue(chkDelivery.checked, loadedRec.is_delivery);
        toSaveRec.sondata = FormRecord.flagValue(chkSondata.checked, loadedRec.sondata);
        var bits = checkedBits();
        toSaveRec.ripristino_acc = bits === shown.acc ? loadedRec.ripristino_acc : bits;
        var usable = checkedUsability();
        toSaveRec.utilizzabile = usable === shown.usable ? loadedRec.utilizzabile : usable;
    }

    function saveData() {
        if (frozen || !found)
            return true;
        if (!FormRecord.numbersAcceptable(lengths.concat([txtLarg, txtProf])))
            return false;
        collect();
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        return ediDb.setFormTratteInfAb(toSaveRec) === true;
    }

    function openOptions() {
        if (!saveData())
            return;
        originalMode = !originalMode;
        loadData();
    }

    ButtonGroup {
        id: usability
        buttons: [rbNonUt, rbUt, rbParz, rbNonPresente]
    }

    RecordFormBody {
        found: page.found

        GridLayout {
            columns: 4
            Layout.fillWidth: true
            Label { id: lblNotes; text: "Note:" }
            TextField {
                id: notesField
                objectName: "notesField"
                Layout.fillWidth: true
                Layout.columnSpan: 3
                enabled: page.notesRight
            }
            Label { text: "Scheda" }
            ComboBox {
                id: cmbScheda
                objectName: "cmbScheda"
                model: ["INTERRATO", "AEREO"]
                enabled: page.detailRight
            }
            Label { id: lblShp; text: "ID" }
            TextField { id: shpField; readOnly: true; Layout.fillWidth: true }
        }

        GroupBox {
            title: "Generale"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblTipo; text: "Tipo"; visible: page.underground }
                ComboBox {
                    id: cmbTipo
                    objectName: "cmbTipo"
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: page.detailRight
                }
                Label { id: lblPosa; text: "Posa"; visible: !page.underground }
                ComboBox {
                    id: cmbPosa
                    objectName: "cmbPosa"
                    Layout.fillWidth: true
                    visible: !page.underground
                    enabled: page.detailRight
                }
                RowLayout {
                    Layout.columnSpan: 2
                    enabled: !page.frozen
                    CheckBox { id: chkAddu; objectName: "chkAddu"; text: "Adduzione" }
                    CheckBox { id: chkMt; objectName: "chkMt"; text: "MT" }
                    CheckBox { id: chkDelivery; objectName: "chkDelivery"; text: "Delivery" }
                }
                Label { id: lblPropri; text: "Propri." }
                ComboBox { id: cmbPropri; Layout.fillWidth: true; enabled: page.detailRight }
                Label { id: lblLun; text: "Lunghezza (m)" }
                CompNumberField { id: txtLun; objectName: "txtLun"; metres: true; Layout.fillWidth: true; enabled: page.detailRight }
                Label { id: lblLarg; text: "Larghezza (mm)"; visible: page.underground }
                CompNumberField {
                    id: txtLarg
                    objectName: "txtLarg"
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: page.detailRight
                }
            }
        }

        GroupBox {
            title: "Lavori"
            Layout.fillWidth: true
            visible: page.worksShown
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblRete; text: "Tipo rete" }
                ComboBox { id: cmbRete; Layout.fillWidth: true; enabled: page.notesRight }
                Label { id: lblAvanza; text: "Avanzamento" }
                ComboBox { id: cmbAvanza; objectName: "cmbAvanza"; Layout.fillWidth: true; enabled: page.notesRight }
                Label { id: lblCantiere; text: "Cantiere" }
                ComboBox { id: cmbCantiere; Layout.fillWidth: true; enabled: page.notesRight }
                Label { id: lblRipristino; text: "Ripristino"; visible: page.underground }
                ComboBox {
                    id: cmbRipristino
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: page.notesRight
                }
                Flow {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: !page.frozen
                    CheckBox { id: chkBinder; property int bit: 1; text: "Binder" }
                    CheckBox { id: chkEntro; property int bit: 2; text: "Entro 3 gg" }
                    CheckBox { id: chkRete; property int bit: 4; text: "Rete elettrosaldata" }
                    CheckBox { id: chkGeo; property int bit: 8; text: "Geogriglia" }
                }
                Label { id: lblRipLarg; text: "Larghezza rip. (m)"; visible: page.underground }
                CompNumberField {
                    id: txtRipLarg
                    metres: true
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: page.notesRight
                }
                Label { id: lblRipLun; text: "Lunghezza rip. (m)"; visible: page.underground }
                CompNumberField {
                    id: txtRipLun
                    metres: true
                    Layout.fillWidth: true
                    visible: page.underground
                    enabled: page.notesRight
                }
                CheckBox {
                    id: chkSondata
                    objectName: "chkSondata"
                    text: "Sondata"
                    Layout.columnSpan: 2
                    enabled: !page.frozen
                }
                Flow {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    enabled: !page.frozen
                    RadioButton { id: rbNonUt; property int value: 0; text: "Non ut." }
                    RadioButton { id: rbUt; property int value: 1; text: "Utilizzabile" }
                    RadioButton { id: rbParz; property int value: 2; text: "Parzialmente ut." }
                    RadioButton { id: rbNonPresente; property int value: 3; text: "Non presente" }
                }
            }
        }

        GroupBox {
            title: "Materiali"
            Layout.fillWidth: true
            visible: page.underground
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblSuperficie; text: "Superficie" }
                ComboBox { id: cmbSuperficie; Layout.fillWidth: true; enabled: page.notesRight }
                Label { id: lblProf; text: "Profondità (cm)" }
                CompNumberField {
                    id: txtProf
                    objectName: "txtProf"
                    Layout.fillWidth: true
                    enabled: page.notesRight
                }
                Label { id: lblRiempimento; text: "Riempimento" }
                ComboBox { id: cmbRiempimento; Layout.fillWidth: true; enabled: page.notesRight }
            }
        }
    }
}
