import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The infrastructure of a format-0 node: label, category, owner and, by category, the
// housing units of a building, the laying of an access point or the laying, material and
// measures of any other node. Pushed with the node code.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    property string ownerText: ""
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool editable: !frozen && !mainWindow.prjIsReadOnly
    readonly property int category: FormRecord.comboPkid(cmbCategoria, Number(loadedRec.fk_categoria_nodo))
    readonly property bool buildingMode: category === 27 || category === 13
    readonly property bool accessMode: category === 91 || category === 92
    readonly property int unitsSum: uiRes.value + uiBus.value + uiCom.value
    // The coded fields: record key, decode table, combo box, label.
    readonly property var combos: [
        ["fk_categoria_nodo", "idcategoria_nodo", cmbCategoria, lblCategoria],
        ["fk_diritto", "iddiritto", cmbDiritto, lblDiritto],
        ["fk_vendibilita", "idvendibilita", cmbVendibilita, lblVendibilita],
        ["fk_lato", "idlato", cmbLato, lblLato],
        ["fk_tipoposa", "idtipoposa", cmbTipoPosa, lblTipoPosa],
        ["fk_sedeposa", "idsedeposa", cmbSede, lblSede],
        ["fk_superficieposa", "idsuperficieposa", cmbSuperficie, lblSuperficie],
        ["fk_materiale", "idmateriale", cmbMateriale, lblMateriale],
        ["fk_edificio_pos", "idedificio_pos", cmbEdificioPos, lblEdificioPos],
        ["fk_tipochiusino", "idtipochiusino", cmbChiusino, lblChiusino],
        ["fk_logochiusino", "idlogochiusino", cmbLogo, lblLogo],
        ["fk_stato", "idstato", cmbStato, lblStato],
        ["fk_fondo", "idfondo", cmbFondo, lblFondo]]
    readonly property var lengths: [["profondita_cm", txtProf, lblProf], ["dist_centro_cm", txtDist, lblDist]]
    readonly property var counters: [["ui_res", uiRes], ["ui_bus", uiBus], ["ui_com", uiCom]]

    title: FormRecord.title("Nodo dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code || (found && takeOwnerChoice()))
            return;
        var rec = ediDb.getFormNodiInf(code, originalMode);
        var owner = ediDb.decoValue("idproprietario_all", Number(rec.fk_proprietario), "N.D.", true);
        DiffMan.compareTxtString(page, lblOwner, ownerText, owner);
        DiffMan.compareTxtString(page, lblEtichetta, txtEtichetta, rec.etichetta);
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
        txtEtichetta.text = rec.etichetta;
        for (i = 0; i < lengths.length; ++i)
            DiffMan.formatCm(lengths[i][1], rec[lengths[i][0]]);
        for (i = 0; i < counters.length; ++i)
            counters[i][1].setValue(rec[counters[i][0]]);
        for (i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        DiffMan.fillComboFilter(page, cmbPosaNodo, "idposa_nodo", rec.fk_posa_nodo, lblPosaNodo,
                                "sigla='ALL' or sigla='CD'");
        chkAperto.checked = Number(rec.aperto) === 1;
        chkOstruzione.checked = Number(rec.ostruzione) === 1;
        loadFlag = false;
    }

    // Back from the owner picker: a positive id is the new owner, kept without a reload.
    function takeOwnerChoice() {
        var id = mainWindow.lastSelectedPropId;
        if (id === 0)
            return false;
        if (id > 0) {
            toSaveRec.fk_proprietario = id;
            ownerText = mainWindow.lastSelectedPropDesc;
        }
        mainWindow.lastSelectedPropId = 0;
        mainWindow.lastSelectedPropDesc = "";
        return true;
    }

    // A counter changed by the user: the label becomes their sum, read from the fields as
    // they are now (the model sums the saved counters again).
    function countersEdited() {
        var sum = uiRes.current() + uiBus.current() + uiCom.current();
        if (!loadFlag && isFinite(sum))
            txtEtichetta.text = String(sum);
    }

    function categoryDescr() {
        return cmbCategoria.currentIndex >= 0 ? cmbCategoria.currentText : "";
    }

    function collect() {
        toSaveRec.notes = notesField.text;
        toSaveRec.etichetta = txtEtichetta.text;
        for (var i = 0; i < lengths.length; ++i)
            toSaveRec[lengths[i][0]] = DiffMan.parseCm(lengths[i][1]);
        for (i = 0; i < counters.length; ++i)
            toSaveRec[counters[i][0]] = counters[i][1].value;
        toSaveRec.aperto = FormRecord.flagValue(chkAperto.checked, loadedRec.aperto);
        toSaveRec.ostruzione = FormRecord.flagValue(chkOstruzione.checked, loadedRec.ostruzione);
        for (i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]);
        toSaveRec.fk_posa_nodo = FormRecord.comboPkid(cmbPosaNodo, loadedRec.fk_posa_nodo);
    }

    function saveData() {
        if (!editable || !found)
            return true;
        if (!FormRecord.numbersAcceptable(lengths.concat(counters)))
            return false;
        collect();
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        // Checked only when something is saved: a label shared on the server must not keep
        // an unchanged page from closing.
        if (categoryDescr().indexOf("EDIFICIO") < 0
                && ediDb.countFormNodiInfByEtichetta(code, txtEtichetta.text) > 0) {
            msgDlg.displayModal("Salvataggio", "Etichetta duplicata\nEtichetta già utilizzata", false, "");
            return false;
        }
        if (ediDb.setFormNodiInf(toSaveRec, Number(loadedRec.fk_categoria_nodo)) !== true)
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

            RowLayout {
                Label { text: "Note:" }
                TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; selectByMouse: true }
            }

            GroupBox {
                title: "Generale"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { id: lblEtichetta; objectName: "lblEtichetta"; text: page.buildingMode ? "UI dich. tot.:" : "Etichetta:" }
                    TextField {
                        id: txtEtichetta
                        objectName: "txtEtichetta"
                        Layout.fillWidth: true
                        selectByMouse: true
                        enabled: page.unitsSum === 0
                    }
                    Label { id: lblCategoria; text: "Categoria:" }
                    ComboBox { id: cmbCategoria; objectName: "cmbCategoria"; Layout.fillWidth: true }
                    Label { id: lblOwner; text: "Proprietario:" }
                    Button {
                        objectName: "ownerButton"
                        Layout.fillWidth: true
                        text: page.ownerText
                        onClicked: mainWindow.pushStackViewId("dataforms/BrowseProprietario.qml", page.accessMode ? 32 : 1)
                    }
                    Label { id: lblDiritto; text: "Diritto:" }
                    ComboBox { id: cmbDiritto; Layout.fillWidth: true }
                }
            }

            GroupBox {
                title: "Edificio"
                objectName: "groupEdificio"
                Layout.fillWidth: true
                visible: page.buildingMode
                ColumnLayout {
                    anchors.fill: parent
                    enabled: mainWindow.canDo(2 + 1)
                    CompCounter { id: uiRes; objectName: "uiRes"; caption.text: "UI Residenziali:"; onEdited: page.countersEdited() }
                    CompCounter { id: uiBus; objectName: "uiBus"; caption.text: "UI Business:"; onEdited: page.countersEdited() }
                    CompCounter { id: uiCom; objectName: "uiCom"; caption.text: "UI Commerciali:"; onEdited: page.countersEdited() }
                    RowLayout {
                        Label { id: lblVendibilita; text: "Vendibilità:" }
                        ComboBox { id: cmbVendibilita; Layout.fillWidth: true }
                    }
                }
            }

            GroupBox {
                title: "Posa / Materiale"
                objectName: "groupPosaMateriale"
                Layout.fillWidth: true
                visible: !page.buildingMode && !page.accessMode
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { id: lblLato; text: "Lato:" }
                    ComboBox { id: cmbLato; Layout.fillWidth: true }
                    Label { id: lblTipoPosa; text: "Tipo posa:" }
                    ComboBox { id: cmbTipoPosa; Layout.fillWidth: true }
                    Label { id: lblSede; text: "Sede posa:" }
                    ComboBox { id: cmbSede; Layout.fillWidth: true }
                    Label { id: lblSuperficie; text: "Superficie:" }
                    ComboBox { id: cmbSuperficie; Layout.fillWidth: true }
                    Label { id: lblMateriale; text: "Materiale:" }
                    ComboBox { id: cmbMateriale; Layout.fillWidth: true }
                }
            }

            GroupBox {
                title: "Posa"
                objectName: "groupPosa"
                Layout.fillWidth: true
                visible: page.accessMode
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    enabled: mainWindow.canDo(2 + 1)
                    Label { id: lblPosaNodo; text: "Posa" }
                    ComboBox { id: cmbPosaNodo; objectName: "cmbPosaNodo"; Layout.fillWidth: true }
                    Label { id: lblEdificioPos; text: "Pos. Edificio"; visible: page.category !== 91 }
                    ComboBox { id: cmbEdificioPos; Layout.fillWidth: true; visible: page.category !== 91 }
                }
            }

            GroupBox {
                title: "Misure"
                objectName: "groupMisure"
                Layout.fillWidth: true
                visible: !page.buildingMode && !page.accessMode
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { id: lblProf; text: "Profondità(m):" }
                    CompNumberField { id: txtProf; objectName: "txtProf"; metres: true; Layout.fillWidth: true }
                    Label { id: lblDist; text: "Centro strada (m):" }
                    CompNumberField { id: txtDist; objectName: "txtDist"; metres: true; Layout.fillWidth: true }
                    Label { id: lblChiusino; text: "Chiusino:" }
                    ComboBox { id: cmbChiusino; Layout.fillWidth: true }
                    Label { id: lblLogo; text: "Logo:" }
                    ComboBox { id: cmbLogo; Layout.fillWidth: true }
                    CheckBox { id: chkAperto; objectName: "chkAperto"; text: "Aperto" }
                    CheckBox { id: chkOstruzione; objectName: "chkOstruzione"; text: "Ostruzione" }
                }
            }

            GroupBox {
                title: "Lavori"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { id: lblStato; text: "Stato:" }
                    ComboBox { id: cmbStato; objectName: "cmbStato"; Layout.fillWidth: true }
                    Label { id: lblFondo; text: "Fondo:" }
                    ComboBox { id: cmbFondo; Layout.fillWidth: true }
                }
            }
        }
    }
}
