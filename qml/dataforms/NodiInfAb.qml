import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The infrastructure of a format-1 node; which fields it shows depends on the sheet kind
// (building, manhole, cabinet, delivery point, access point, point of presence). Pushed
// with the node code.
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
    readonly property bool editable: !frozen && !mainWindow.prjIsReadOnly
    readonly property int scheda: cmbScheda.currentIndex
    readonly property bool typeShown: scheda === 1 || scheda === 2
    // The chosen type is a manhole type that can be "a riempimento".
    readonly property bool fillable: typeShown
        && ediDb.decoValueField("IDSPEC_ID", FormRecord.comboPkid(cmbTipologia, Number(loadedRec.fk_spec_id)),
                                "A", "sigla", true) === "P"
    readonly property int unitsSum: uiRes.value + uiBus.value + uiCom.value
    readonly property var combos: [
        ["fk_building_type", "IDBUILDING_TYPE", cmbCategoria, lblCategoria],
        ["fk_vendibilita", "IDVENDIBILITA", cmbVendibilita, lblVendibilita],
        ["fk_spec_id", "IDSPEC_ID", cmbTipologia, lblTipologia],
        ["fk_propri", "IDPROPRI", cmbPropri, lblPropri],
        ["fk_posa_nodo", "IDPOSA_NODO", cmbPosa, lblPosa],
        ["fk_edificio_pos", "IDEDIFICIO_POS", cmbEdificioPos, lblEdificioPos],
        ["fk_man_bh", "IDMAN_BH", cmbManBh, lblManBh],
        ["fk_avanza", "IDAVANZA", cmbAvanza, lblAvanza],
        ["fk_cantiere", "IDCANTIERE", cmbCantiere, lblCantiere],
        ["fk_ripristino", "IDRIPRISTINO", cmbRipristino, lblRipristino]]
    readonly property var texts: [["label", txtNome, lblNome], ["ebw_serial", txtSerial, lblSerial],
                                  ["ebw_matric", txtMatric, lblMatric]]
    readonly property var lengths: [["ripristino_cm", txtRipLarg, lblRipLarg],
                                    ["ripristino_lun_cm", txtRipLun, lblRipLun]]
    readonly property var counters: [["ui_res", uiRes], ["ui_bus", uiBus], ["ui_com", uiCom], ["ebw_totale", uiTot]]
    readonly property var accBoxes: [[1, chkBinder], [2, chkEntro3], [4, chkRete], [8, chkGeogriglia]]

    title: FormRecord.title("Nodo dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code)
            return;
        var rec = ediDb.getFormNodiInfAb(code, originalMode);
        for (var i = 0; i < texts.length; ++i)
            DiffMan.compareTxtString(page, texts[i][2], texts[i][1], rec[texts[i][0]]);
        DiffMan.compareTxtString(page, lblShpId, txtShpId, rec.shp_id);
        for (i = 0; i < lengths.length; ++i)
            DiffMan.compareTxtCm(page, lengths[i][2], lengths[i][1], rec[lengths[i][0]]);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!FormRecord.isFound(rec)) {
            loadFlag = false;
            return;
        }
        notesField.text = rec.notes;
        cmbScheda.currentIndex = rec.scheda >= 0 && rec.scheda < cmbScheda.count ? rec.scheda : 0;
        txtShpId.text = rec.shp_id;
        for (i = 0; i < texts.length; ++i)
            texts[i][1].text = rec[texts[i][0]];
        for (i = 0; i < lengths.length; ++i)
            DiffMan.formatCm(lengths[i][1], rec[lengths[i][0]]);
        for (i = 0; i < counters.length; ++i)
            counters[i][1].setValue(rec[counters[i][0]]);
        for (i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        for (i = 0; i < accBoxes.length; ++i)
            accBoxes[i][1].checked = (rec.ripristino_acc & accBoxes[i][0]) !== 0;
        chkNuovaPosa.checked = Number(rec.ebw_flag_p) === 1;
        chkRiempimento.checked = Number(rec.fl_riempimento) === 1;
        chkAperto.checked = Number(rec.aperto) === 1;
        chkOstruzione.checked = Number(rec.ostruzione) === 1;
        loadFlag = false;
    }

    // A counter changed by the user: the total becomes their sum, read from the fields as
    // they are now (the model sums the saved counters again).
    function countersEdited() {
        var sum = uiRes.current() + uiBus.current() + uiCom.current();
        if (!loadFlag && isFinite(sum))
            uiTot.setValue(sum);
    }

    function collect() {
        toSaveRec.notes = notesField.text;
        toSaveRec.scheda = cmbScheda.currentIndex;
        for (var i = 0; i < texts.length; ++i)
            toSaveRec[texts[i][0]] = texts[i][1].text;
        for (i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]);
        toSaveRec.ebw_flag_p = chkNuovaPosa.checked ? 1 : 0;
        for (i = 0; i < lengths.length; ++i)
            toSaveRec[lengths[i][0]] = DiffMan.parseCm(lengths[i][1]);
        var acc = 0;
        for (i = 0; i < accBoxes.length; ++i)
            acc += accBoxes[i][1].checked ? accBoxes[i][0] : 0;
        toSaveRec.ripristino_acc = acc;
        for (i = 0; i < counters.length; ++i)
            toSaveRec[counters[i][0]] = counters[i][1].value;
        toSaveRec.aperto = chkAperto.checked ? 1 : 0;
        toSaveRec.ostruzione = chkOstruzione.checked ? 1 : 0;
        toSaveRec.fl_riempimento = fillable && chkRiempimento.checked ? 1 : 0;
    }

    function saveData() {
        if (!editable || !found)
            return true;
        if (!FormRecord.numbersAcceptable(lengths.concat(counters)))
            return false;
        collect();
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (ediDb.setFormNodiInfAb(toSaveRec) !== true)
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

            GridLayout {
                columns: 2
                Layout.fillWidth: true
                Label { text: "Note:" }
                TextField {
                    id: notesField
                    objectName: "notesField"
                    Layout.fillWidth: true
                    selectByMouse: true
                    enabled: mainWindow.canDo(4 + 2 + 1)
                }
                Label { text: "Scheda" }
                ComboBox {
                    id: cmbScheda
                    objectName: "cmbScheda"
                    Layout.fillWidth: true
                    enabled: mainWindow.canDo(2 + 1)
                    model: ["EDIFICIO", "POZZETTO", "COLONNINA", "PUNTO DELIVERY", "ACCESS POINT", "POP"]
                }
                Label { id: lblShpId; text: "ID" }
                Label { id: txtShpId; objectName: "txtShpId" }
            }

            GroupBox {
                title: "Generale"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    enabled: mainWindow.canDo(2 + 1)
                    Label { id: lblCategoria; text: "Categoria"; visible: page.scheda === 0 }
                    ComboBox { id: cmbCategoria; objectName: "cmbCategoria"; Layout.fillWidth: true; visible: page.scheda === 0 }
                    CompCounter {
                        id: uiTot
                        objectName: "uiTot"
                        Layout.columnSpan: 2
                        visible: page.scheda === 0
                        enabled: page.unitsSum === 0
                        caption.text: "UI dich. tot.:"
                    }
                    CompCounter { id: uiRes; objectName: "uiRes"; Layout.columnSpan: 2; visible: page.scheda === 0; caption.text: "UI Residenziali:"; onEdited: page.countersEdited() }
                    CompCounter { id: uiBus; objectName: "uiBus"; Layout.columnSpan: 2; visible: page.scheda === 0; caption.text: "UI Business:"; onEdited: page.countersEdited() }
                    CompCounter { id: uiCom; objectName: "uiCom"; Layout.columnSpan: 2; visible: page.scheda === 0; caption.text: "UI Commerciali:"; onEdited: page.countersEdited() }
                    Label { id: lblVendibilita; text: "Vendibilità:"; visible: page.scheda === 0 }
                    ComboBox { id: cmbVendibilita; Layout.fillWidth: true; visible: page.scheda === 0 }

                    Label { id: lblTipologia; text: "Tipologia"; visible: page.typeShown }
                    RowLayout {
                        visible: page.typeShown
                        Layout.fillWidth: true
                        ComboBox { id: cmbTipologia; objectName: "cmbTipologia"; Layout.fillWidth: true }
                        CheckBox { id: chkRiempimento; objectName: "chkRiempimento"; text: "A riempimento"; visible: page.fillable }
                        CheckBox { id: chkNuovaPosa; objectName: "chkNuovaPosa"; text: "Nuova posa"; visible: page.scheda === 1 }
                    }
                    Label { id: lblPropri; text: "Proprietario"; visible: page.scheda !== 0 }
                    ComboBox { id: cmbPropri; objectName: "cmbPropri"; Layout.fillWidth: true; visible: page.scheda !== 0 }
                    Label { id: lblPosa; text: "Posa"; visible: page.scheda === 3 || page.scheda === 4 }
                    ComboBox { id: cmbPosa; objectName: "cmbPosa"; Layout.fillWidth: true; visible: page.scheda === 3 || page.scheda === 4 }
                    Label { id: lblEdificioPos; text: "Pos. Edificio"; visible: page.scheda === 4 }
                    ComboBox { id: cmbEdificioPos; objectName: "cmbEdificioPos"; Layout.fillWidth: true; visible: page.scheda === 4 }
                    Label { id: lblNome; text: "Nome" }
                    TextField { id: txtNome; objectName: "txtNome"; Layout.fillWidth: true; selectByMouse: true }
                    Label { id: lblSerial; text: "Fornitore"; visible: page.scheda === 2 }
                    TextField { id: txtSerial; objectName: "txtSerial"; Layout.fillWidth: true; visible: page.scheda === 2 }
                    Label { id: lblMatric; text: "Modello"; visible: page.scheda === 2 }
                    TextField { id: txtMatric; objectName: "txtMatric"; Layout.fillWidth: true; visible: page.scheda === 2 }
                }
            }

            GroupBox {
                title: "Lavori"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { id: lblManBh; text: "Tipo rete" }
                    ComboBox { id: cmbManBh; Layout.fillWidth: true; enabled: mainWindow.canDo(4 + 2 + 1) }
                    Label { id: lblAvanza; text: "Avanzamento" }
                    ComboBox { id: cmbAvanza; Layout.fillWidth: true; enabled: mainWindow.canDo(4 + 2 + 1) }
                    Label { id: lblCantiere; text: "Cantiere" }
                    ComboBox { id: cmbCantiere; Layout.fillWidth: true; enabled: mainWindow.canDo(4 + 2 + 1) }
                    Label { id: lblRipristino; text: "Ripristino"; visible: page.scheda !== 0 }
                    ComboBox {
                        id: cmbRipristino
                        Layout.fillWidth: true
                        visible: page.scheda !== 0
                        enabled: mainWindow.canDo(4 + 2 + 1)
                    }
                    Flow {
                        objectName: "restorationBoxes"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        visible: page.scheda !== 0
                        CheckBox { id: chkBinder; objectName: "chkBinder"; text: "Binder" }
                        CheckBox { id: chkEntro3; objectName: "chkEntro3"; text: "Entro 3 gg" }
                        CheckBox { id: chkRete; objectName: "chkRete"; text: "Rete elettrosaldata" }
                        CheckBox { id: chkGeogriglia; objectName: "chkGeogriglia"; text: "Geogriglia" }
                    }
                    Label { id: lblRipLarg; text: "Larghezza rip. (m)"; visible: page.scheda !== 0 }
                    CompNumberField {
                        id: txtRipLarg
                        metres: true
                        Layout.fillWidth: true
                        visible: page.scheda !== 0
                        enabled: mainWindow.canDo(4 + 2 + 1)
                    }
                    Label { id: lblRipLun; text: "Lunghezza rip. (m)"; visible: page.scheda !== 0 }
                    CompNumberField {
                        id: txtRipLun
                        metres: true
                        Layout.fillWidth: true
                        visible: page.scheda !== 0
                        enabled: mainWindow.canDo(4 + 2 + 1)
                    }
                    CheckBox { id: chkAperto; text: "Aperto"; visible: page.scheda !== 0 }
                    CheckBox { id: chkOstruzione; text: "Ostruzione"; visible: page.scheda !== 0 }
                }
            }
        }
    }
}
