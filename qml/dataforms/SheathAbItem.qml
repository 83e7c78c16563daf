import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord
import "../vrelt/vykcomponents"

// One cable (sheath) of a format-1 project with the slack it leaves in the nodes it passes.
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
    readonly property bool editable: !frozen && mainWindow.canDo(2 + 1)
    property string pendingUnlink: ""

    title: "Cavo dettagli" + ": " + code + (originalMode ? " (Originale)" : "")

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        var rec = ediDb.getFormSheath(code, originalMode);
        DiffMan.compareTxtString(page, lblNotes, notesField, rec.notes);
        DiffMan.compareTxtString(page, lblShp, shpField, rec.shp_id);
        DiffMan.compareTxtString(page, lblLabel, labelField, rec.label);
        DiffMan.compareTxtCm(page, lblLun, lunField, rec.lun_cavo);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (FormRecord.isFound(rec)) {
            notesField.text = rec.notes;
            shpField.text = rec.shp_id;
            labelField.text = rec.label;
            DiffMan.formatCm(lunField, Number(rec.lun_cavo));
            DiffMan.fillCombo(page, cmbRete, "idman_bh", rec.fk_man_bh, lblRete);
            DiffMan.fillCombo(page, cmbTipo, "idsheath_id", rec.fk_sheath_id, lblTipo);
        }
        loadSlack();
        loadFlag = false;
    }

    function loadSlack() {
        grid.clearData();
        var commands = originalMode ? "'', ''" : "n.code, n.code";
        grid.fillFromQuery(ediDb,
            "select n.code_node, " + commands + ", n.code_node, i.label, n.salita_cm / 100.0, n.scorta_cm / 100.0, "
            + "t.descr, p.descr from " + (originalMode ? "nodi_sheath_orig" : "nodi_sheath") + " n "
            + "left join " + (originalMode ? "nodi_inf_ab_orig" : "nodi_inf_ab") + " i on i.code_node=n.code_node "
            + "and i.source<>3 left join IDSCORTA_TIPO t on t.pkid=n.fk_scorta_tipo "
            + "left join IDSCORTA_POSA p on p.pkid=n.fk_scorta_posa "
            + "where n.code_sheath=? and n.source<>3 order by n.code_node", [code]);
    }

    function saveData() {
        if (frozen || !found || !editable)
            return true;
        if (!lunField.acceptable)
            return false;
        toSaveRec.notes = notesField.text;
        toSaveRec.label = labelField.text;
        toSaveRec.lun_cavo = DiffMan.parseCm(lunField);
        toSaveRec.fk_man_bh = FormRecord.comboPkid(cmbRete, loadedRec.fk_man_bh);
        toSaveRec.fk_sheath_id = FormRecord.comboPkid(cmbTipo, loadedRec.fk_sheath_id);
        toSaveRec.posato = Number(loadedRec.posato) > 0 ? 1 : 0;
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (!ediDb.setFormSheath(toSaveRec))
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

    function openSlack(slackCode) {
        panel.code = slackCode;
        panel.load();
        popup.open();
    }

    function zoomNode(nodeCode) {
        if (!saveData())
            return;
        mainWindow.selectedNodeForMap = ediDb.getNttId(0, nodeCode);
        mainWindow.popStackViewMap();
    }

    CompGenericDialog {
        id: question
        objectName: "questionDlg"
        onExitWithYes: {
            ediDb.remNodoSheathCode(page.pendingUnlink);
            page.loadSlack();
        }
    }

    Popup {
        id: popup
        objectName: "slackPopup"
        modal: true
        anchors.centerIn: parent
        width: page.width * 0.9
        SheathAbScortaPanel {
            id: panel
            objectName: "slackPanel"
            width: parent.width
            onClosed: popup.close()
            onSaved: {
                popup.close();
                page.loadData();
            }
        }
    }

    Label {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !page.found
        text: "Dati non presenti"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        visible: page.found

        GridLayout {
            columns: 4
            Layout.fillWidth: true
            enabled: page.editable
            Label { id: lblNotes; text: "Note:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; Layout.columnSpan: 3 }
            Label { id: lblShp; text: "ShpId:" }
            TextField { id: shpField; readOnly: true; enabled: false; Layout.fillWidth: true }
            Label { id: lblRete; text: "Tipo rete" }
            ComboBox { id: cmbRete; objectName: "cmbRete"; Layout.fillWidth: true }
            Label { id: lblTipo; text: "Tipo:" }
            ComboBox { id: cmbTipo; objectName: "cmbTipo"; Layout.fillWidth: true; Layout.columnSpan: 3 }
            Label { id: lblLabel; text: "Nome:" }
            TextField { id: labelField; objectName: "labelField"; Layout.fillWidth: true }
            Label { id: lblLun; text: "Lungh (m):" }
            CompNumberField { id: lunField; objectName: "lunField"; metres: true; Layout.fillWidth: true }
            Label { text: "Tratte:" }
            Label { objectName: "numTratte"; text: String(page.loadedRec.num_tratte) }
            Label { text: "Lung. tratte (m):" }
            Label { objectName: "lenTratte"; text: DiffMan.cmToMtNoM(Number(page.loadedRec.len_tratte)) }
        }
        CompCmdGrid {
            id: grid
            objectName: "slackGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                         2: { name: "unlink", ico: FaVariables.fa_unlink, color: "orangered" },
                         3: { name: "zoom", ico: FaVariables.fa_search_location, color: "steelblue" } })
            fromArray: [
                { title: "Nodo", width: 90 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "Nome", minWidth: 120 },
                { title: "Salita(m)", width: 80, dataType: VTColumn.Dbl },
                { title: "Scorta(m)", width: 80, dataType: VTColumn.Dbl },
                { title: "S.Tipo", width: 100 },
                { title: "S.Posa", width: 100 }
            ]
            onCommand: {
                if (name === "open") {
                    page.openSlack(cellValue(row, 1));
                } else if (name === "unlink") {
                    page.pendingUnlink = cellValue(row, 2);
                    question.displayDlg("Scollego", "Scollego il nodo dal cavo?", true, "unlink");
                } else {
                    page.zoomNode(cellValue(row, 3));
                }
            }
        }
    }
}
