import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1
import "FormVars.js" as Vars

// Finds routes by type, owner and code; pick zooms the map to one, open asks the map page
// to open its form.
Popup {
    id: panel
    objectName: "findTrattePanel"

    property var generalMap: null
    readonly property int format: ediDb.getCurrentNetProjectFormato()
    property alias grid: grid
    property alias typeBox: typeBox
    property alias ownerBox: ownerBox
    property alias codeField: codeField

    signal openTratta(string code)

    width: parent ? parent.width * 0.9 : 600
    height: parent ? parent.height * 0.8 : 500
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true

    function search() {
        var q = Vars.trattaQuery(format, typeBox.model[typeBox.currentIndex].value,
                                 ownerBox.model[ownerBox.currentIndex].value, codeField.text);
        grid.columns.setProperty(3, "visible", !q.typeHidden);
        grid.updateColumns();
        grid.clearData();
        return grid.fillFromQuery(ediDb, q.sql, q.params);
    }

    function clear() {
        codeField.text = "";
        typeBox.currentIndex = 0;
        ownerBox.currentIndex = 0;
        grid.clearData();
    }

    function command(name, row) {
        var pkid = Number(grid.cellValue(row, 0));
        if (name === "pick") {
            if (generalMap)
                generalMap.zoomFitNtt("tratte_ln", pkid);
        } else if (name === "open") {
            panel.close();
            panel.openTratta(String(grid.cellValue(row, 2)));
        }
    }

    Component.onCompleted: {
        typeBox.model = Vars.comboEntries("<Tipo>", ediDb.decoGet(format === 1 ? "idscheda_tratte" : "IDcategoria_inf"));
        ownerBox.model = Vars.comboEntries("<Proprietario>", format === 1 ? ediDb.decoGet("idpropri")
                                                                          : ediDb.decoGetProprietari(0, 4, ""));
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                id: typeBox
                objectName: "typeBox"
                Layout.fillWidth: true
                textRole: "text"
            }
            ComboBox {
                id: ownerBox
                objectName: "ownerBox"
                Layout.fillWidth: true
                textRole: "text"
            }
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
            commands: ({ 0: { name: "pick", ico: FaVariables.fa_search_location, color: "forestgreen" },
                         1: { name: "open", ico: FaVariables.fa_edit, color: "steelblue" } })
            fromArray: [
                { title: "", width: 40, role: "pick", dataType: VTColumn.Int },
                { title: "", width: 40, role: "open", dataType: VTColumn.Int },
                { title: "Cod", minWidth: 120, role: "code" },
                { title: "Tipo", minWidth: 120, role: "tipo" },
                { title: "Lung (m)", width: 90, role: "lun", dataType: VTColumn.Dbl },
                { title: "Proprietario", minWidth: 120, role: "prop" },
                { title: "Avanzamento", minWidth: 120, role: "avanz" }
            ]
            onCommand: panel.command(name, row)
        }
    }
}
