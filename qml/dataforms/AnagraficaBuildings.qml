import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The nodes an entry administers (loadDataId with the entry's code).
Page {
    id: page

    property string anagCode: ""
    property alias grid: nodeGrid
    property alias searchText: searchField.text

    title: "Nodi amministrati"

    function loadDataId(code) {
        anagCode = code ? code : "";
        loadData();
    }

    function loadData() {
        nodeGrid.clearData();
        return nodeGrid.fillFromQuery(ediDb,
            "select n.code, n.pkid, ifnull(n.indirizzo,''), ifnull(n.civico,''), i.ebw_totale, ifnull(b.descr,''), " +
            "coalesce(n.notes, i.notes, '') from anagrafica_nodi l join nodi_pt n on n.code=l.code_ntt " +
            "join nodi_inf_ab i on i.code_node=n.code join IDBUILDING_TYPE b on b.pkid=i.fk_building_type " +
            "where l.code_anagrafica=? and l.source!=3 and n.source!=3 and (ifnull(?,'')='' or instr(upper(n.indirizzo), ?) > 0) " +
            "order by n.code, n.indirizzo",
            [anagCode, searchField.text.trim().toUpperCase(), searchField.text.trim().toUpperCase()]);
    }

    function openNode(code) {
        ediDb.setCurrentNode(code);
        mainWindow.pushStackView(ediDb.getCurrentNetProjectFormato() === 0 ? "dataforms/NodiPt.qml" : "dataforms/NodiPtAb.qml");
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: "<indirizzo da cercare>"
                selectByMouse: true
                onAccepted: page.loadData()
            }
            ToolButton { text: FaVariables.fa_search; font.family: FaVariables.solid; onClicked: page.loadData() }
        }
        CompCmdGrid {
            id: nodeGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" } })
            fromArray: [
                { title: "Code", width: 75 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "Indirizzo", minWidth: 150 },
                { title: "Civico", width: 80 },
                { title: "Num. UI", width: 70, dataType: VTColumn.Int },
                { title: "Tipo", width: 120 },
                { title: "Note", width: 120 }
            ]
            onCommand: page.openNode(cellValue(row, 0))
        }
    }
}
