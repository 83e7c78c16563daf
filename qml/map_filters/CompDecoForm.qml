import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1

// One decode table of the map filter: a switch per entry tells whether the map shows it.
Item {
    id: page

    property string tableName: ""
    property alias grid: decoGrid
    property alias searchText: searchField.text

    // The decode tables a filter tab may show (the name goes into the query text).
    readonly property var filterTables: ["IDAVANZA", "IDPROPRI", "IDGUY_TYPE", "IDEBW_TIPO_P", "IDSPEC_ID",
                                          "idcategoria_nodo", "idcategoria_inf", "idarea_class"]

    function loadData() {
        decoGrid.clearData();
        if (filterTables.indexOf(tableName) < 0)
            return false;
        return decoGrid.fillFromQuery(ediDb,
            "select pkid, show_in_map, descr from " + tableName +
            " where (?='' or instr(upper(descr), ?) > 0) order by descr",
            [searchField.text.toUpperCase(), searchField.text.toUpperCase()]);
    }

    function toggle(row) {
        var pkid = decoGrid.cellValue(row, 0);
        var shown = decoGrid.cellValue(row, 1);
        if (ediDb.decoSetShowInMap(tableName, pkid, shown === 0 ? 1 : 0))
            loadData();
    }

    function setAll(value) {
        if (ediDb.decoSetShowInMap(tableName, -1, value))
            loadData();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: "<Descrizione da cercare>"
                selectByMouse: true
                onAccepted: page.loadData()
            }
            Button { text: "Cerca per descrizione"; onClicked: page.loadData() }
            Button {
                text: "Pulisci ricerca"
                onClicked: {
                    searchField.text = "";
                    page.loadData();
                }
            }
        }
        RowLayout {
            Button { text: "Seleziona tutti"; onClicked: page.setAll(1) }
            Button { text: "Deseleziona tutti"; onClicked: page.setAll(0) }
        }

        CompGrid {
            id: decoGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            fromArray: [
                { title: "Id", width: 60, dataType: VTColumn.Int },
                { title: "", width: 50, dataType: VTColumn.Int },
                { title: "Descrizione", minWidth: 200 }
            ]
            cellDelegate: Rectangle {
                color: column === 1 ? (display === 1 ? "forestgreen" : "orangered") : decoGrid.getCellBackground(row)
                CellText {
                    visible: column !== 1
                    text: decoGrid.formatDisplay(display, dataType, 0)
                }
                CellFa {
                    visible: column === 1 && display === 1
                    fa_ico: FaVariables.fa_check
                    color: "white"
                }
                MouseArea {
                    objectName: column === 1 ? "switch" + row : ""
                    anchors.fill: parent
                    enabled: column === 1
                    onClicked: page.toggle(row)
                }
            }
        }
    }

    Component.onCompleted: loadData()
}
