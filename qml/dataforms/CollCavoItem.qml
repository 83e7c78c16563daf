import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One cable: notes, type, owner, "Fondo" and its start and end nodes.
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

    title: FormRecord.title("Cavo dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }


    // The node's code and label; " - NON VALIDO" when no live node has that code, "N.D."
    // without one.
    function nodeText(nodeCode) {
        if (nodeCode === undefined || nodeCode === null || nodeCode === "")
            return "N.D.";
        var inf = ediDb.getFormNodiInf(nodeCode, originalMode);
        var live = FormRecord.isFound(inf) && !FormRecord.isReadOnlyRecord(inf);
        return nodeCode + (live ? " - " + inf.etichetta : " - NON VALIDO");
    }

    function loadData() {
        if (!code)
            return;
        if (found && mainWindow.lastSelectedPropId > 0) {
            toSaveRec.fk_proprietario = mainWindow.lastSelectedPropId;
            ownerText = mainWindow.lastSelectedPropDesc;
            mainWindow.lastSelectedPropId = 0;
            mainWindow.lastSelectedPropDesc = "";
            return;
        }
        var rec = ediDb.getFormCavo(code, originalMode);
        var owner = ediDb.decoValue("idproprietario_all", Number(rec.fk_proprietario), "N.D.", true);
        DiffMan.compareTxtString(page, lblNotes, notesField, rec.notes);
        DiffMan.compareTxtString(page, lblOwner, ownerText, owner);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!found)
            return;
        ownerText = owner;
        notesField.text = rec.notes;
        DiffMan.fillCombo(page, cmbTipo, "idcavo", rec.id_cavo, lblTipo);
        DiffMan.fillCombo(page, cmbFondo, "idfondo", rec.fk_fondo, lblFondo);
        loadFlag = false;
    }

    function autoEnds() {
        var ends = ediDb.getCavoStartEnd(code);
        if (ends.found === true) {
            var rec = FormRecord.copyRecord(toSaveRec);
            rec.node_start = ends.startNode;
            rec.node_end = ends.endNode;
            toSaveRec = rec;
        }
    }

    function swapEnds() {
        var rec = FormRecord.copyRecord(toSaveRec);
        rec.node_start = toSaveRec.node_end;
        rec.node_end = toSaveRec.node_start;
        toSaveRec = rec;
    }

    function saveData() {
        if (!editable || !found)
            return true;
        toSaveRec.notes = notesField.text;
        toSaveRec.id_cavo = FormRecord.comboPkid(cmbTipo, loadedRec.id_cavo);
        toSaveRec.fk_fondo = FormRecord.comboPkid(cmbFondo, loadedRec.fk_fondo);
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (!ediDb.setFormCavo(toSaveRec))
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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        visible: page.found

        GridLayout {
            columns: 2
            enabled: page.editable
            Label { id: lblNotes; text: "Note:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true }
            Label { id: lblTipo; text: "Tipo:" }
            ComboBox { id: cmbTipo; objectName: "cmbTipo"; Layout.fillWidth: true }
            Label { id: lblOwner; text: "Proprietario:" }
            Button {
                Layout.fillWidth: true
                text: page.ownerText
                onClicked: mainWindow.pushStackViewId("dataforms/BrowseProprietario.qml", 16)
            }
            Label { id: lblFondo; text: "Fondo:" }
            ComboBox { id: cmbFondo; Layout.fillWidth: true }
        }
        GroupBox {
            title: "Nodi inizio/fine"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { text: "Nodo inizio:" }
                Label { objectName: "nodeStart"; text: page.nodeText(page.toSaveRec.node_start) }
                Label { text: "Nodo fine:" }
                Label { objectName: "nodeEnd"; text: page.nodeText(page.toSaveRec.node_end) }
                Button {
                    text: "Automatico"
                    enabled: page.editable
                    onClicked: page.autoEnds()
                }
                Button {
                    objectName: "swapButton"
                    text: "Scambia"
                    enabled: page.editable
                    onClicked: page.swapEnds()
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
