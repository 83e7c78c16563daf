import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1
import "../vrelt/vykcomponents"

// Every cable (sheath) of a format-1 project: search, open, show on the map, delete, create.
Page {
    id: page

    readonly property bool canEdit: mainWindow.canDo(2 + 1)
    property int pendingDelete: 0

    title: "Tutti i cavi " + ": "

    function loadData() {
        var q = search.listSql("", []);
        grid.clearData();
        grid.fillFromQuery(ediDb, "select s.code, s.pkid, s.code, s.pkid, s.label, d.descr, s.lun_cavo / 100.0, m.sigla"
                           + q.sql, q.values);
    }

    function saveData() {
        return true;
    }

    function askDelete(pkid) {
        if (!canEdit) {
            msg.displayDlg("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return;
        }
        pendingDelete = pkid;
        question.displayDlg("Eliminazione", "Cancello il cavo\ne lo scollego da tutte le tratte?", true, "delete");
    }

    function showOnMap(pkid) {
        mainWindow.selectedCavoForMap = pkid;
        mainWindow.popStackView();
    }

    function createCable() {
        var code = ediDb.createSheath();
        if (code !== "")
            mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", code);
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }
    CompGenericDialog {
        id: question
        objectName: "questionDlg"
        onExitWithYes: {
            if (ediDb.deleteSheath(page.pendingDelete))
                page.loadData();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        CompSheathSearch {
            id: search
            objectName: "search"
            Layout.fillWidth: true
            onSearch: page.loadData()
        }
        RowLayout {
            visible: page.canEdit
            Button { objectName: "createButton"; text: "Crea nuovo cavo"; onClicked: page.createCable() }
        }
        CompCmdGrid {
            id: grid
            objectName: "grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                         2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                         3: { name: "show", ico: FaVariables.fa_search_location, color: "steelblue" } })
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "Nome", minWidth: 150 },
                { title: "Tipo", width: 140 },
                { title: "Lun (m)", width: 80, dataType: VTColumn.Dbl },
                { title: "Rete", width: 70 }
            ]
            onCommand: {
                if (name === "delete")
                    page.askDelete(cellValue(row, 1));
                else if (name === "open")
                    mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", cellValue(row, 2));
                else
                    page.showOnMap(cellValue(row, 3));
            }
        }
    }
}
