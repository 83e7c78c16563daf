import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The bays ("Punti di snodo") and splices ("Giunti") of a format-1 node. Pushed with the
// node code.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property int pendingDelete: 0
    property alias bayGrid: bayGrid
    property alias spliceGrid: spliceGrid
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    title: "Infrastruttura di rete: " + code + (originalMode ? " (Originale)" : "")

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    // Only rows whose keys all have a decode row are listed, as the server's lists do.
    function loadData() {
        if (!code)
            return false;
        var table = originalMode ? "nodi_rete_ab_orig" : "nodi_rete_ab";
        var key = originalMode ? "0" : "a.pkid";
        var bays = "select a.code, " + key + ", a.code, ifnull(a.descriptio,''), b.descr||'-'||m.sigla, a.numero, "
            + "a.numero_por, p.descr from " + table + " a join idbay b on b.pkid=a.fk_bay "
            + "join idtipo_posa p on p.pkid=a.fk_tipo_posa join idman_bh m on m.pkid=a.fk_man_bh "
            + "where a.code_node=? and a.source<>3 and a.scheda=0 order by a.code";
        var splices = "select a.code, " + key + ", a.code, ifnull(a.descriptio,''), s.descr||'-'||m.sigla from "
            + table + " a join idspec_id_splice s on s.pkid=a.fk_spec_id_splice "
            + "join idman_bh m on m.pkid=a.fk_man_bh where a.code_node=? and a.source<>3 and a.scheda=1 order by a.code";
        bayGrid.clearData();
        spliceGrid.clearData();
        return bayGrid.fillFromQuery(ediDb, bays, [code]) && spliceGrid.fillFromQuery(ediDb, splices, [code]);
    }

    function openOptions() {
        originalMode = !originalMode;
        loadData();
    }

    function newElement(scheda) {
        var newCode = ediDb.createNodiReteAb(code, scheda);
        if (newCode !== "")
            mainWindow.pushStackViewId("dataforms/NodiBayItem.qml", newCode);
        return newCode;
    }

    function askDelete(pkid) {
        if (!mayEdit) {
            msgDlg.displayModal("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return false;
        }
        pendingDelete = pkid;
        msgDlg.displayModal("Eliminazione", "Cancello l'elemento selezionato?", true, "deleteNodiReteAb");
        return true;
    }

    function doDelete() {
        var done = ediDb.deleteNodiReteAb(code, pendingDelete);
        pendingDelete = 0;
        if (done)
            loadData();
        return done;
    }

    function onCommand(grid, name, row) {
        if (name === "delete")
            askDelete(grid.cellValue(row, 1));
        else
            mainWindow.pushStackViewId("dataforms/NodiBayItem.qml", grid.cellValue(row, 2));
    }

    Connections {
        target: msgDlg
        function onExitWithYes() {
            if (msgDlg.operation === "deleteNodiReteAb" && page.pendingDelete > 0)
                page.doDelete();
        }
    }

    readonly property var gridCommands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                                           2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" } })

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Punti di snodo"; font.bold: true; Layout.fillWidth: true }
            Button {
                objectName: "newBay"
                text: "Nuovo"
                visible: !page.originalMode
                enabled: page.mayEdit
                onClicked: page.newElement(0)
            }
        }
        CompCmdGrid {
            id: bayGrid
            objectName: "bayGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: page.gridCommands
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "Nome", minWidth: 120 },
                { title: "Tipo", width: 160 },
                { title: "Cad", width: 50, dataType: VTColumn.Int },
                { title: "Porte", width: 50, dataType: VTColumn.Int },
                { title: "Posa", width: 120 }
            ]
            onCommand: page.onCommand(bayGrid, name, row)
        }
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Giunti"; font.bold: true; Layout.fillWidth: true }
            Button {
                objectName: "newSplice"
                text: "Nuovo"
                visible: !page.originalMode
                enabled: page.mayEdit
                onClicked: page.newElement(1)
            }
        }
        CompCmdGrid {
            id: spliceGrid
            objectName: "spliceGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: page.gridCommands
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "Nome", minWidth: 120 },
                { title: "Tipo", width: 200 }
            ]
            onCommand: page.onCommand(spliceGrid, name, row)
        }
    }
}
