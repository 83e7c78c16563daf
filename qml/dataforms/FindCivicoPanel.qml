import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1
import "FormVars.js" as Vars

// Finds nodes by type, code and name, or buildings by address and house number; pick zooms
// the map to one, open asks the map page to open its form.
Popup {
    id: panel
    objectName: "findCivicoPanel"

    property var generalMap: null
    readonly property int format: ediDb.getCurrentNetProjectFormato()
    // The building form of format 1 is searched by address and house number.
    readonly property bool addressFields: format === 1 && Number(typeValue()) === 0
    property bool buildingRows: false
    property alias grid: grid
    property alias typeBox: typeBox
    property alias codeField: codeField
    property alias nameField: nameField
    property alias addressField: addressField
    property alias numberField: numberField

    signal openNode(string code)

    width: parent ? parent.width * 0.9 : 600
    height: parent ? parent.height * 0.8 : 500
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true

    function typeValue() {
        return typeBox.model && typeBox.currentIndex >= 0 ? typeBox.model[typeBox.currentIndex].value : Vars.NO_FILTER;
    }

    function search() {
        var fields = addressFields ? { address: addressField.text, number: numberField.text }
                                   : { code: codeField.text, name: nameField.text };
        var q = Vars.civicoQuery(format, typeValue(), fields);
        buildingRows = q.buildings;
        grid.columns.setProperty(3, "visible", !q.buildings && !q.typeHidden);
        grid.columns.setProperty(4, "visible", q.buildings);
        grid.columns.setProperty(5, "visible", q.buildings);
        grid.columns.setProperty(6, "visible", q.buildings);
        grid.columns.setProperty(8, "visible", !q.buildings);
        grid.updateColumns();
        grid.clearData();
        return grid.fillFromQuery(ediDb, q.sql, q.params);
    }

    function clear() {
        codeField.text = "";
        nameField.text = "";
        addressField.text = "";
        numberField.text = "";
        typeBox.currentIndex = 0;
        grid.clearData();
    }

    function command(name, row) {
        var pkid = Number(grid.cellValue(row, 0));
        if (name === "pick") {
            if (generalMap)
                generalMap.zoomFitNtt("nodi_pt", pkid);
        } else if (name === "open") {
            panel.close();
            panel.openNode(String(grid.cellValue(row, 2)));
        }
    }

    Component.onCompleted: typeBox.model = Vars.comboEntries("<Qualsiasi tipo>",
        ediDb.decoGet(format === 1 ? "idscheda_nodi" : "idcategoria_nodo"))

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
            TextField {
                id: codeField
                objectName: "codeField"
                visible: !panel.addressFields
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: panel.search()
            }
            TextField {
                id: nameField
                objectName: "nameField"
                visible: !panel.addressFields
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: panel.search()
            }
            TextField {
                id: addressField
                objectName: "addressField"
                visible: panel.addressFields
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: panel.search()
            }
            TextField {
                id: numberField
                objectName: "numberField"
                visible: panel.addressFields
                Layout.preferredWidth: 80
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
                { title: "Indirizzo", minWidth: 150, role: "indirizzo", visible: false },
                { title: "Civ", width: 60, role: "civ", visible: false },
                { title: "Ui", width: 60, role: "ui", visible: false },
                { title: "Avanzamento", minWidth: 120, role: "avanz" },
                { title: "Nome", minWidth: 120, role: "nome" }
            ]
            onCommand: panel.command(name, row)
        }
    }
}
