import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1
import "FormVars.js" as Vars

// Finds street-graph elements by code; pick zooms the map to one and selects it.
Popup {
    id: panel
    objectName: "findGrafoPanel"

    property var generalMap: null
    property alias grid: grid
    property alias codeField: codeField

    width: parent ? parent.width * 0.9 : 600
    height: parent ? parent.height * 0.8 : 500
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true

    function search() {
        var q = Vars.grafoQuery(codeField.text);
        grid.clearData();
        return grid.fillFromQuery(ediDb, q.sql, q.params);
    }

    function clear() {
        codeField.text = "";
        grid.clearData();
    }

    function command(name, row) {
        var pkid = Number(grid.cellValue(row, 0));
        if (name === "pick" && generalMap) {
            generalMap.zoomFitNtt("grafo", pkid);
            generalMap.setSelectedGrafo(pkid);
        }
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: codeField
                objectName: "codeField"
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: panel.search()
            }
            Button {
                objectName: "searchButton"
                text: FaVariables.fa_search
                font.family: FaVariables.solid
                onClicked: panel.search()
            }
            Button {
                objectName: "clearButton"
                text: FaVariables.fa_broom
                font.family: FaVariables.solid
                onClicked: panel.clear()
            }
        }
        CompCmdGrid {
            id: grid
            objectName: "grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 0: { name: "pick", ico: FaVariables.fa_search_location, color: "forestgreen" } })
            fromArray: [
                { title: "", width: 40, role: "pick", dataType: VTColumn.Int },
                { title: "Cod", minWidth: 120, role: "code" },
                { title: "Tipo", minWidth: 120, role: "tipo" },
                { title: "Stato", minWidth: 120, role: "stato" }
            ]
            onCommand: panel.command(name, row)
        }
    }
}
