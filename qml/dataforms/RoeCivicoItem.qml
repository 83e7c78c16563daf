import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One house number served by a node, or a new one ("roecivicoid" 0) for the node's label.
// Pushed with {"nodeptid", "roecivicoid"}.
Page {
    id: page

    property int nodePtId: 0
    property int roeCivicoId: 0
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool editable: !originalMode && !mainWindow.prjIsReadOnly
                                     && !FormRecord.isReadOnlyRecord(loadedRec)
    readonly property var texts: [["topo", txtTopo, lblTopo], ["strada", txtStrada, lblStrada],
                                  ["civico", txtCivico, lblCivico], ["esponente", txtEsponente, lblEsponente]]
    readonly property var counters: [["num_ui_res", uiRes], ["num_ui_bus", uiBus]]

    title: FormRecord.title("Civico dettagli", "", originalMode)

    function loadDataId(params) {
        nodePtId = params && params.nodeptid ? Number(params.nodeptid) : 0;
        roeCivicoId = params && params.roecivicoid ? Number(params.roecivicoid) : 0;
        loadData();
    }

    function loadData() {
        var label = ediDb.getNodePtEtichetta(nodePtId);
        var rec = ediDb.getFormRoeCivicoId(roeCivicoId, originalMode, label);
        for (var i = 0; i < texts.length; ++i)
            DiffMan.compareTxtString(page, texts[i][2], texts[i][1], rec[texts[i][0]]);
        for (i = 0; i < counters.length; ++i)
            DiffMan.compareTxtInt(page, counters[i][1].caption, counters[i][1].text, rec[counters[i][0]]);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = rec.notes === undefined ? "" : rec.notes;
        for (i = 0; i < texts.length; ++i)
            texts[i][1].text = rec[texts[i][0]] === undefined ? "" : rec[texts[i][0]];
        for (i = 0; i < counters.length; ++i)
            counters[i][1].setValue(rec[counters[i][0]]);
        loadFlag = false;
    }

    function saveData() {
        if (!editable || loadedRec.rec_found === undefined)
            return true;
        if (!FormRecord.numbersAcceptable(counters))
            return false;
        toSaveRec.notes = notesField.text;
        for (var i = 0; i < texts.length; ++i)
            toSaveRec[texts[i][0]] = texts[i][1].text;
        for (i = 0; i < counters.length; ++i)
            toSaveRec[counters[i][0]] = counters[i][1].value;
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (ediDb.createFormRoeCivicoId(toSaveRec) !== true)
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

    FormFlickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16

        GridLayout {
            id: column
            width: parent.width - 16
            x: 8
            y: 8
            columns: 2
            enabled: page.editable
            Label { text: "Note:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblTopo; text: "Particella toponomastica:" }
            TextField { id: txtTopo; objectName: "txtTopo"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblStrada; text: "Strada:" }
            TextField { id: txtStrada; objectName: "txtStrada"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblCivico; text: "Civico:" }
            TextField { id: txtCivico; objectName: "txtCivico"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblEsponente; text: "Esponente:" }
            TextField { id: txtEsponente; objectName: "txtEsponente"; Layout.fillWidth: true; selectByMouse: true }
            CompCounter { id: uiRes; objectName: "uiRes"; Layout.columnSpan: 2; caption.text: "Num UI Residenziali:" }
            CompCounter { id: uiBus; objectName: "uiBus"; Layout.columnSpan: 2; caption.text: "Num UI Business:" }
        }
    }
}
