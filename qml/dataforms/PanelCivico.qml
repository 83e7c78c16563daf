import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The address picker of the node form: streets and house numbers known to the project
// (reference house numbers and other nodes' addresses), or a new street or number checked
// against the toponymic particles. It writes nothing but the last street picked.
Item {
    id: panel

    // 0 search streets, 1 search the numbers of a street, 2 create a street, 3 create a number.
    property int mode: 0
    property alias streetText: streetField.text
    property alias numberText: numberField.text
    property alias ignoreCheck: ignoreBox.checked
    property alias streetGrid: streetGrid
    property alias numberGrid: numberGrid
    property alias particle: particleBox

    readonly property string streetSql:
        "select 'P' as act, s as value from (select ebw_indiri as s from civici where ebw_indiri like ? " +
        "union select indirizzo from nodi_pt where source<>3 and indirizzo is not null and indirizzo like ?) " +
        "where s is not null group by s order by s"
    readonly property string numberSql:
        "select 'P' as act, n as value from (select address_nu as n from civici where ebw_indiri=? and address_nu like ? " +
        "union select civico from nodi_pt where source<>3 and indirizzo=? and civico is not null and civico like ?) " +
        "where n is not null group by n order by n"

    signal doPick(string indirizzo, string civico)

    function newSession(indirizzo) {
        ignoreBox.checked = false;
        if (indirizzo !== undefined && indirizzo !== null && indirizzo !== "") {
            streetField.text = indirizzo;
            mode = 1;
        } else {
            var last = ediDb.getSetting("civico_addr", "");
            streetField.text = last;
            mode = last !== "" ? 1 : 0;
        }
        search();
    }

    function upper(text) {
        return text.trim().toUpperCase();
    }

    function search() {
        var street = upper(streetField.text);
        if (mode === 0) {
            var pattern = "%" + street + "%";
            streetGrid.clearData();
            streetGrid.setFrontRecords(street === "" ? [] : [{ act: "C", value: "Crea nuovo indirizzo" }]);
            return streetGrid.fillFromQuery(ediDb, streetSql, [pattern, pattern]);
        }
        var number = upper(numberField.text);
        var exact = street === "" ? "%" : street;
        var like = "%" + number + "%";
        numberGrid.clearData();
        numberGrid.setFrontRecords(street === "" && number === "" ? [] : [{ act: "C", value: "Crea nuovo civico" }]);
        return numberGrid.fillFromQuery(ediDb, numberSql, [exact, like, exact, like]);
    }

    function pickStreet(row) {
        if (streetGrid.cellValue(row, 0) === "C") {
            mode = 2;
            return;
        }
        streetField.text = streetGrid.cellValue(row, 1);
        mode = 1;
        search();
    }

    function pickNumber(row) {
        if (numberGrid.cellValue(row, 0) === "C") {
            mode = 3;
            return;
        }
        ediDb.setSetting("civico_addr", streetField.text);
        doPick(streetField.text, String(numberGrid.cellValue(row, 1)));
    }

    function refuse(text) {
        msgDlg.displayModal("Errore", text, false, "");
        return false;
    }

    function saveNewStreet() {
        if (newStreet.text.trim() === "")
            return refuse("Non hai inserito l'indirizzo");
        if (newStreetNumber.text.trim() === "")
            return refuse("Non hai inserito il civico");
        if (!ignoreBox.checked) {
            var found = ediDb.checkIndStartsPartic(upper(newStreet.text));
            if (found !== "")
                return refuse("L'indirizzo comincia con un tipo: " + found + "\nPuoi disattivare il controllo");
        }
        doPick(particleBox.currentText + " " + upper(newStreet.text), upper(newStreetNumber.text));
        return true;
    }

    function saveNewNumber() {
        if (newNumber.text.trim() === "")
            return refuse("Non hai inserito il civico");
        doPick(upper(streetField.text), upper(newNumber.text));
        return true;
    }

    function cancelCreate() {
        mode = mode === 2 ? 0 : 1;
        search();
    }

    // The create panes start from what was typed in the search fields.
    onModeChanged: {
        if (mode === 2) {
            newStreet.text = streetField.text;
            newStreetNumber.text = numberField.text;
        } else if (mode === 3) {
            newNumber.text = numberField.text;
        }
    }

    Component.onCompleted: {
        var rows = ediDb.decoGet("IDEBW_PARTIC");
        var model = [];
        var selected = 0;
        for (var i = 0; i < rows.length; ++i) {
            model.push(rows[i].descr);
            if (Number(rows[i].pkid) === 1)
                selected = i;
        }
        particleBox.model = model;
        particleBox.currentIndex = model.length > 0 ? selected : -1;
    }

    ColumnLayout {
        anchors.fill: parent
        visible: panel.mode <= 1
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Indirizzo" }
            TextField {
                id: streetField
                objectName: "streetField"
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: {
                    panel.mode = 0;
                    panel.search();
                }
            }
            ToolButton {
                objectName: "clearStreet"
                text: FaVariables.fa_times
                font.family: FaVariables.solid
                onClicked: {
                    streetField.text = "";
                    panel.mode = 0;
                    panel.search();
                }
            }
            Button {
                objectName: "searchStreet"
                text: "Cerca"
                onClicked: {
                    panel.mode = 0;
                    panel.search();
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            enabled: panel.mode === 1
            Label { text: "Civico" }
            TextField {
                id: numberField
                objectName: "numberField"
                Layout.fillWidth: true
                placeholderText: "<cerca>"
                selectByMouse: true
                onAccepted: panel.search()
            }
            ToolButton {
                text: FaVariables.fa_times
                font.family: FaVariables.solid
                onClicked: {
                    numberField.text = "";
                    panel.search();
                }
            }
            Button {
                objectName: "searchNumber"
                text: "Cerca"
                onClicked: panel.search()
            }
        }
        CompCmdGrid {
            id: streetGrid
            objectName: "streetGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.mode === 0
            commands: ({ 0: { name: "pick", ico: FaVariables.fa_hand_pointer, color: "forestgreen" } })
            fromArray: [
                { title: "", width: 40, role: "act" },
                { title: "Indirizzo", minWidth: 250, role: "value" }
            ]
            onCommand: panel.pickStreet(row)
        }
        CompCmdGrid {
            id: numberGrid
            objectName: "numberGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.mode === 1
            commands: ({ 0: { name: "pick", ico: FaVariables.fa_hand_pointer, color: "forestgreen" } })
            fromArray: [
                { title: "", width: 40, role: "act" },
                { title: "Civico", minWidth: 250, role: "value" }
            ]
            onCommand: panel.pickNumber(row)
        }
    }

    // "Crea nuovo indirizzo"
    GridLayout {
        anchors.fill: parent
        visible: panel.mode === 2
        columns: 2
        Label { text: "Crea nuovo indirizzo"; font.bold: true; Layout.columnSpan: 2 }
        Label { text: "Tipo" }
        ComboBox { id: particleBox; objectName: "particleBox"; Layout.fillWidth: true }
        Label { text: "Indirizzo" }
        TextField { id: newStreet; objectName: "newStreet"; Layout.fillWidth: true; selectByMouse: true }
        Label { text: "Civico" }
        TextField { id: newStreetNumber; objectName: "newStreetNumber"; Layout.fillWidth: true; selectByMouse: true }
        CheckBox { id: ignoreBox; objectName: "ignoreBox"; text: "Ignora controllo tipo"; Layout.columnSpan: 2 }
        Label {
            objectName: "newStreetPreview"
            Layout.columnSpan: 2
            text: particleBox.currentText + " " + panel.upper(newStreet.text) + ", " + panel.upper(newStreetNumber.text)
        }
        RowLayout {
            Layout.columnSpan: 2
            Button { objectName: "saveNewStreet"; text: "Salva e chiudi"; onClicked: panel.saveNewStreet() }
            Button { text: "Annulla"; onClicked: panel.cancelCreate() }
        }
        Item { Layout.fillHeight: true; Layout.columnSpan: 2 }
    }

    // "Crea nuovo civico"
    GridLayout {
        anchors.fill: parent
        visible: panel.mode === 3
        columns: 2
        Label { text: "Crea nuovo civico"; font.bold: true; Layout.columnSpan: 2 }
        Label { text: "Indirizzo" }
        Label { text: streetField.text; Layout.fillWidth: true }
        Label { text: "Civico" }
        TextField { id: newNumber; objectName: "newNumber"; Layout.fillWidth: true; selectByMouse: true }
        Label {
            objectName: "newNumberPreview"
            Layout.columnSpan: 2
            text: panel.upper(streetField.text) + ", " + panel.upper(newNumber.text)
        }
        RowLayout {
            Layout.columnSpan: 2
            Button { objectName: "saveNewNumber"; text: "Salva e chiudi"; onClicked: panel.saveNewNumber() }
            Button { text: "Annulla"; onClicked: panel.cancelCreate() }
        }
        Item { Layout.fillHeight: true; Layout.columnSpan: 2 }
    }
}
