import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A new drop from a building (the start node) to the node that feeds it, with its cable,
// plant and node type.
Rectangle {
    id: panel

    property int buildingPkid: 0
    property int feederPkid: 0
    property alias nameField: nameField
    property alias cavoBox: cavoBox
    property alias impiantoBox: impiantoBox
    property alias tipoBox: tipoBox

    signal message(string title, string text)

    visible: false
    width: 360
    height: 230
    color: "#F8FFFFFF"
    border.color: "gray"
    radius: 5

    function setNode(building, feeder) {
        buildingPkid = building;
        feederPkid = feeder;
    }

    // A combo's choice: the entry with pkid 0, else the first.
    function fill(box, table) {
        if (box.count > 0)
            return;
        var list = ediDb.decoGet(table);
        box.model = list;
        var chosen = 0;
        for (var i = 0; i < list.length; ++i) {
            if (list[i].pkid === 0) {
                chosen = i;
                break;
            }
        }
        box.currentIndex = list.length > 0 ? chosen : -1;
    }

    function chosenPkid(box) {
        return box.currentIndex >= 0 ? box.model[box.currentIndex].pkid : 0;
    }

    function show() {
        fill(cavoBox, "idsheath_id");
        fill(impiantoBox, "idimpianto");
        fill(tipoBox, "idterm_tipo_nodo");
        visible = true;
    }
    function hide() {
        visible = false;
    }

    function save() {
        if (!mainWindow.canDo(2 + 1)) {
            message("Autorizzazione", "Non hai i diritti per questa operazione");
            return false;
        }
        var name = nameField.text !== "" ? nameField.text : "Nuovo";
        if (!mainWindow.dbCall("saveNewTerminazioneAB", [name, buildingPkid, feederPkid, chosenPkid(cavoBox),
                                                         chosenPkid(impiantoBox), chosenPkid(tipoBox)]))
            return false;
        hide();
        return true;
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 2
        Label { text: "Nome drop:" }
        TextField { id: nameField; objectName: "nameField"; Layout.fillWidth: true; placeholderText: "Nome drop" }
        Label { text: "Cavo:" }
        ComboBox { id: cavoBox; objectName: "cavoBox"; Layout.fillWidth: true; textRole: "descr" }
        Label { text: "Impianto:" }
        ComboBox { id: impiantoBox; objectName: "impiantoBox"; Layout.fillWidth: true; textRole: "descr" }
        Label { text: "Tipo nodo:" }
        ComboBox { id: tipoBox; objectName: "tipoBox"; Layout.fillWidth: true; textRole: "descr" }
        RowLayout {
            Layout.columnSpan: 2
            Layout.alignment: Qt.AlignRight
            Button { objectName: "salvaButton"; text: "Salva"; onClicked: panel.save() }
            Button { objectName: "annullaButton"; text: "Annulla"; onClicked: panel.hide() }
        }
    }
}
