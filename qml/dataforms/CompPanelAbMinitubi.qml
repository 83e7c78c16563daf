import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A tubes (or fibres) descriptor text, "<quantity> <type>" pairs separated by blanks, edited
// as rows of quantity and type. doSave emits the rebuilt text and the total quantity.
ColumnLayout {
    id: panel

    property int tipoNtt: 0
    property var rows: []
    readonly property var types: tipoNtt === 0
        ? ["10x12", "10x14", "50", "63", "Fender7-10x14", "Bundle7-10x12"]
        : ["1", "4", "12", "24", "48", "72", "96", "120", "144", "192", "288", "396"]
    signal saved(string tubiStr, int tubiTot)

    function load(tubiStr) {
        var decoded = ediDb.decodeTubi(tubiStr);
        var list = [];
        for (var i = 0; i < decoded.length; ++i)
            list.push({ qty: Number(decoded[i].num_tubi), tipo: String(decoded[i].tipo) });
        rows = list;
    }

    function addRow(qty, tipo) {
        if (!(qty > 0) || tipo === "")
            return false;
        var list = rows.slice();
        list.push({ qty: qty, tipo: tipo });
        rows = list;
        return true;
    }

    function removeRow(index) {
        var list = rows.slice();
        list.splice(index, 1);
        rows = list;
    }

    function doSave() {
        var parts = [];
        var total = 0;
        for (var i = 0; i < rows.length; ++i) {
            parts.push(rows[i].qty + " " + rows[i].tipo);
            total += rows[i].qty;
        }
        saved(parts.join(" "), total);
    }

    RowLayout {
        Label { text: "Quantità"; Layout.preferredWidth: 80 }
        Label { text: "Tipo"; Layout.fillWidth: true }
    }
    Repeater {
        model: panel.rows
        delegate: RowLayout {
            Label { text: String(modelData.qty); Layout.preferredWidth: 80 }
            Label { text: modelData.tipo; Layout.fillWidth: true }
            Button { text: "X"; onClicked: panel.removeRow(index) }
        }
    }
    RowLayout {
        SpinBox { id: qtyBox; from: 0; to: 999; value: 1 }
        ComboBox { id: typeBox; model: panel.types; Layout.fillWidth: true }
        Button { text: "+"; onClicked: panel.addRow(qtyBox.value, typeBox.currentText) }
    }
}
