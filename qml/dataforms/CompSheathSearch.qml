import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The search row of the sheath lists: a name to look for and a type filter. The lists read
// live sheaths that have both a type and a network-type decode row; the typed name is bound
// as a value, never put into the SQL text.
RowLayout {
    id: row

    property alias searchField: searchField
    property alias typeBox: typeBox
    signal search()

    // The shared FROM and WHERE of a sheath list over `s` (sheath), `d` (type), `m` (network
    // type), with the values to bind; extra is ANDed in first with its own values.
    function listSql(extra, extraValues) {
        var sql = " from sheath s join idsheath_id d on d.pkid=s.fk_sheath_id join IDMAN_BH m on m.pkid=s.fk_man_bh"
            + " where s.source<>3" + (extra ? " and " + extra : "");
        var values = extraValues ? extraValues.slice() : [];
        var text = searchField.text.trim();
        if (text !== "") {
            sql += " and instr(upper(coalesce(s.label,'')), upper(?))>0";
            values.push(text);
        }
        var type = typeBox.currentIndex > 0 ? Number(typeBox.model[typeBox.currentIndex].pkid) : 0;
        if (type !== 0) {
            sql += " and s.fk_sheath_id=?";
            values.push(type);
        }
        return { sql: sql + " order by s.label, d.descr", values: values };
    }

    Component.onCompleted: {
        typeBox.model = [{ pkid: 0, descr: "<filtro tipo>" }].concat(ediDb.decoGet("idsheath_id"));
        typeBox.currentIndex = 0;
    }

    Button {
        objectName: "clearSearch"
        text: "X"
        onClicked: {
            searchField.text = "";
            typeBox.currentIndex = 0;
            row.search();
        }
    }
    TextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        placeholderText: "<denominazione da cercare>"
        onAccepted: row.search()
    }
    ComboBox {
        id: typeBox
        objectName: "typeBox"
        textRole: "descr"
        Layout.preferredWidth: 180
    }
    Button {
        objectName: "searchButton"
        text: "Cerca"
        onClicked: row.search()
    }
}
