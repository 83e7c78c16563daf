import QtQuick 2.15
import VykTable 0.1
import VykTableModel 0.1

// A list page in miniature: a grid of cables over a query of the test database.
Item {
    id: page

    property alias grid: cableGrid
    property int commands: 0

    width: 500
    height: 300

    function loadData() {
        return cableGrid.fillFromQuery(gridDb, "select code, fibre, lung from cavi", []);
    }

    CompGrid {
        id: cableGrid
        anchors.fill: parent
        fromArray: [
            { title: "Codice", width: 100, role: "code" },
            { title: "Fibre", width: 80, dataType: VTColumn.Int, sort: 4 },
            { title: "Lunghezza", minWidth: 200, dataType: VTColumn.Dbl }
        ]
        cellDelegate: Rectangle {
            color: cableGrid.getCellBackground(row)
            CellText {
                text: cableGrid.formatDisplay(display, dataType, 2)
                horizontalAlignment: cableGrid.getAlign(dataType)
            }
            CellClicker {
                grid: cableGrid
                linkEnabled: column === 0
                onDoCommand: page.commands++
            }
        }
    }
}
