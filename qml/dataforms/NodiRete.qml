import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The network items of a format-0 node with the housing units of their terminations.
// Pushed with the node code.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property int pendingDelete: 0
    property alias grid: itemGrid
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    title: "Infrastruttura di rete: " + code + (originalMode ? " (Originale)" : "")

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    // Every live item of the node, also those whose function has no decode row.
    function loadData() {
        if (!code)
            return false;
        var table = originalMode ? "nodi_rete_orig" : "nodi_rete";
        var sql = "select a.code, " + (originalMode ? "0" : "a.pkid") + ", a.code, ifnull(a.etichetta,''), " +
            "ifnull((select f.descr from idfunzione f where f.pkid=a.fk_funzione),''), " +
            "ifnull((select p.descr from idproprietario_all p where p.pkid=a.fk_proprietario),''), " +
            "(select ifnull(sum(t.num_ui),0) from terminazione t where t.code_rete=a.code and t.source<>3) " +
            "from " + table + " a where a.code_node=? and a.source<>3 order by a.fk_funzione, a.code";
        itemGrid.clearData();
        return itemGrid.fillFromQuery(ediDb, sql, [code]);
    }

    function openOptions() {
        originalMode = !originalMode;
        loadData();
    }

    function newItem() {
        var newCode = ediDb.createNodiReteItem(code);
        if (newCode !== "")
            mainWindow.pushStackViewId("dataforms/NodiReteItem.qml", newCode);
        return newCode;
    }

    function askDelete(pkid) {
        if (!mayEdit) {
            msgDlg.displayModal("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return false;
        }
        pendingDelete = pkid;
        msgDlg.displayModal("Cancella elemento", "Sei sicuro?", true, "deleteNodoRete");
        return true;
    }

    function doDelete() {
        var outcome = ediDb.deleteNodiReteItem(pendingDelete);
        pendingDelete = 0;
        if (outcome === "OK")
            loadData();
        return outcome;
    }

    Connections {
        target: msgDlg
        function onExitWithYes() {
            if (msgDlg.operation === "deleteNodoRete" && page.pendingDelete > 0)
                page.doDelete();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Infrastruttura di rete"; font.bold: true; Layout.fillWidth: true }
            Button {
                objectName: "newItem"
                text: "Nuovo"
                visible: !page.originalMode
                enabled: page.mayEdit
                onClicked: page.newItem()
            }
        }
        CompCmdGrid {
            id: itemGrid
            objectName: "itemGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                         2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" } })
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "Nome", minWidth: 120 },
                { title: "Tipo", width: 140 },
                { title: "Proprietario", width: 140 },
                { title: "Ui", width: 50, dataType: VTColumn.Int }
            ]
            onCommand: {
                if (name === "delete")
                    page.askDelete(cellValue(row, 1));
                else
                    mainWindow.pushStackViewId("dataforms/NodiReteItem.qml", cellValue(row, 2));
            }
        }
    }
}
