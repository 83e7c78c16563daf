import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One route infrastructure row (main route, sub-route or added piece) of a format-0 project.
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
    readonly property bool detailsShown: loadedRec.is_sub !== true && loadedRec.is_addu !== true
    property string ownerText: ""
    // The ten coded fields: record key, decode table, combo box, label.
    readonly property var combos: [
        ["fk_categoria_inf", "idcategoria_inf", cmbCategoria, lblCategoria],
        ["fk_tipologia", "idtipologia", cmbTipo, lblTipo],
        ["fk_diritto", "iddiritto", cmbDiritto, lblDiritto],
        ["fk_lato", "idlato", cmbLato, lblLato],
        ["fk_sedeposa", "idsedeposa", cmbSede, lblSede],
        ["fk_superficieposa", "idsuperficieposa", cmbSuperficie, lblSuperficie],
        ["fk_materiale", "idmateriale", cmbMateriale, lblMateriale],
        ["fk_segnalazione", "idsegnalazione", cmbSegnalazione, lblSegnalazione],
        ["fk_stato", "idstato", cmbStato, lblStato],
        ["fk_fondo", "idfondo", cmbFondo, lblFondo]]
    // Lengths in metres: record key, text field, label.
    readonly property var lengths: [
        ["lun_tratto_cm", txtLun, lblLun], ["profondita_cm", txtProf, lblProf],
        ["ripristino_cm", txtRip, lblRip], ["dist_centro_cm", txtDist, lblDist]]

    title: FormRecord.title("Tratta dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }


    function loadData() {
        if (!code || (found && takeOwnerChoice()))
            return;
        var rec = ediDb.getFormTratteInf(code, originalMode);
        var owner = ediDb.decoValue("idproprietario_all", Number(rec.fk_proprietario), "N.D.", true);
        DiffMan.compareTxtString(page, lblOwner, ownerText, owner);
        DiffMan.compareTxtString(page, lblData, txtData, rec.data_messa_esercizio);
        for (var i = 0; i < lengths.length; ++i)
            DiffMan.compareTxtCm(page, lengths[i][2], lengths[i][1], rec[lengths[i][0]]);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!FormRecord.isFound(rec)) {
            loadFlag = false;
            return;
        }
        ownerText = owner;
        notesField.text = rec.notes;
        txtData.text = rec.data_messa_esercizio;
        for (i = 0; i < lengths.length; ++i)
            DiffMan.formatCm(lengths[i][1], rec[lengths[i][0]]);
        for (i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        chkSondata.checked = Number(rec.sondata) === 1;
        chkDelivery.checked = Number(rec.is_delivery) === 1;
        var usable = Number(rec.utilizzabile);
        for (i = 0; i < usability.buttons.length; ++i)
            usability.buttons[i].checked = usability.buttons[i].value === usable;
        loadFlag = false;
    }

    // Back from the owner picker: a positive id is the new owner, kept without a reload.
    function takeOwnerChoice() {
        if (mainWindow.lastSelectedPropId > 0) {
            toSaveRec.fk_proprietario = mainWindow.lastSelectedPropId;
            ownerText = mainWindow.lastSelectedPropDesc;
            mainWindow.lastSelectedPropId = 0;
            mainWindow.lastSelectedPropDesc = "";
            return true;
        }
        if (mainWindow.lastSelectedPropId < 0) {
            mainWindow.lastSelectedPropId = 0;
            mainWindow.lastSelectedPropDesc = "";
        }
        return false;
    }

    function collect() {
        toSaveRec.notes = notesField.text;
        toSaveRec.data_messa_esercizio = txtData.text.trim();
        for (var i = 0; i < lengths.length; ++i)
            toSaveRec[lengths[i][0]] = DiffMan.parseCm(lengths[i][1]);
        toSaveRec.sondata = FormRecord.flagValue(chkSondata.checked, loadedRec.sondata);
        toSaveRec.is_delivery = FormRecord.flagValue(chkDelivery.checked, loadedRec.is_delivery);
        // None chosen keeps a stored value outside the four choices.
        var usable = Number(loadedRec.utilizzabile);
        if (usable >= 0 && usable <= 3)
            usable = -1;
        for (i = 0; i < usability.buttons.length; ++i) {
            if (usability.buttons[i].checked)
                usable = usability.buttons[i].value;
        }
        toSaveRec.utilizzabile = usable;
        for (i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]);
    }

    function saveData() {
        if (!editable || !found)
            return true;
        if (!FormRecord.numbersAcceptable(lengths))
            return false;
        collect();
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (toSaveRec.fk_categoria_inf !== 1)
            toSaveRec.fk_tipologia = 0;
        return ediDb.setFormTratteInf(toSaveRec) === true;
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
        editable: page.editable

        RowLayout {
            Label { text: "Note:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true }
        }

        GroupBox {
            title: "Generale"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 3
                Label { id: lblCategoria; text: "Categoria:" }
                ComboBox { id: cmbCategoria; objectName: "cmbCategoria"; Layout.fillWidth: true }
                CheckBox { id: chkDelivery; objectName: "chkDelivery"; text: "Delivery" }
                Label { id: lblTipo; text: "Tipo:"; visible: cmbTipo.visible }
                ComboBox {
                    id: cmbTipo
                    objectName: "cmbTipo"
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    visible: FormRecord.comboPkid(cmbCategoria, 0) === 1
                }
                Label { id: lblOwner; text: "Proprietario:" }
                Button {
                    objectName: "ownerButton"
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    text: page.ownerText
                    onClicked: mainWindow.pushStackViewId("dataforms/BrowseProprietario.qml", 4)
                }
                Label { id: lblDiritto; text: "Diritto:"; visible: page.detailsShown }
                ComboBox {
                    id: cmbDiritto
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    visible: page.detailsShown
                }
            }
        }

        GroupBox {
            title: "Posa / Materiale"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblLato; text: "Lato:" }
                ComboBox { id: cmbLato; Layout.fillWidth: true }
                Label { id: lblSede; text: "Sede posa:" }
                ComboBox { id: cmbSede; Layout.fillWidth: true }
                Label { id: lblSuperficie; text: "Sup. posa:" }
                ComboBox { id: cmbSuperficie; Layout.fillWidth: true }
                Label { id: lblMateriale; text: "Materiale:" }
                ComboBox { id: cmbMateriale; Layout.fillWidth: true }
                Label { id: lblSegnalazione; text: "Segnalazione:" }
                ComboBox { id: cmbSegnalazione; Layout.fillWidth: true }
            }
        }

        GroupBox {
            title: "Misure"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblLun; text: "Lunghezza(m):" }
                CompNumberField { id: txtLun; objectName: "txtLun"; metres: true; Layout.fillWidth: true }
                Label { id: lblProf; text: "Profondità(m):"; visible: page.detailsShown }
                CompNumberField { id: txtProf; metres: true; Layout.fillWidth: true; visible: page.detailsShown }
                Label { id: lblRip; text: "Ripristino(m):" }
                CompNumberField { id: txtRip; metres: true; Layout.fillWidth: true }
                Label { id: lblDist; text: "Dist. centro strada(m):"; visible: page.detailsShown }
                CompNumberField { id: txtDist; metres: true; Layout.fillWidth: true; visible: page.detailsShown }
                CheckBox { id: chkSondata; text: "Sondata"; Layout.columnSpan: 2 }
                RowLayout {
                    Layout.columnSpan: 2
                    RadioButton { id: rbNonUt; property int value: 0; text: "Non ut." }
                    RadioButton { id: rbUt; property int value: 1; text: "Utilizzabile" }
                    RadioButton { id: rbParz; property int value: 2; text: "Parzialmente ut." }
                    RadioButton { id: rbNonPresente; property int value: 3; text: "Non presente" }
                }
            }
        }

        GroupBox {
            title: "Lavori"
            Layout.fillWidth: true
            visible: page.detailsShown
            GridLayout {
                anchors.fill: parent
                columns: 3
                Label { id: lblStato; text: "Stato:" }
                ComboBox { id: cmbStato; Layout.fillWidth: true }
                Button {
                    text: "Imposta su tubi"
                    enabled: !page.originalMode
                    onClicked: ediDb.setStatoTubi(page.loadedRec.code, FormRecord.comboPkid(cmbStato, page.loadedRec.fk_stato))
                }
                Label { id: lblFondo; text: "Fondo:" }
                ComboBox { id: cmbFondo; Layout.fillWidth: true; Layout.columnSpan: 2 }
                Label { id: lblData; text: "Data messa in esercizio:" }
                TextField {
                    id: txtData
                    objectName: "txtData"
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    placeholderText: "Immetti data"
                }
            }
        }
    }
}
