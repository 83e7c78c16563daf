import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The cable chosen on the project map: its name, type and code, and the commands that show
// its routes, open its form or hand it to the groups panel. `map` is the project map.
Rectangle {
    id: panel

    property var map: null
    property int formato: 0
    property int cavoPkid: map ? map.selCavo : 0
    property string cavoCode: ""
    property alias nameText: nameLabel.text
    property alias typeText: typeLabel.text
    property alias codeText: codeLabel.text

    signal addCavoGruppo(string cavoCode)
    signal addNodoCavo(string cavoCode, string nodoCode)
    signal message(string title, string text)

    visible: false
    width: 360
    height: 150
    color: "#F0FFFFFF"
    border.color: "gray"
    radius: 5

    function show() {
        visible = true;
        refresh();
    }
    function hide() {
        visible = false;
    }

    onCavoPkidChanged: if (visible) refresh()

    function refresh() {
        cavoCode = "";
        typeLabel.text = "";
        codeLabel.text = "";
        if (cavoPkid <= 0) {
            nameLabel.text = "Selezionare cavo";
            return;
        }
        if (formato === 0) {
            var c = ediDb.getFormCavoId(cavoPkid, false);
            cavoCode = c.code || "";
            nameLabel.text = c.notes ? c.notes : "Nessuna nota";
            typeLabel.text = ediDb.decoValue("idcavo", c.id_cavo || 0, "N.D.", false);
        } else {
            var s = ediDb.getFormSheathId(cavoPkid, false);
            cavoCode = s.code || "";
            nameLabel.text = s.label ? s.label : "Nome non definito";
            typeLabel.text = ediDb.decoValue("idsheath_id", s.fk_sheath_id || 0, "N.D.", false)
                             + (s.posato > 0 ? " (posato)" : "");
        }
        codeLabel.text = "Cod: " + cavoCode;
        map.viewSelectedCavo();
    }

    function openCavo() {
        if (cavoCode === "")
            return;
        mainWindow.pushStackViewId(formato === 0 ? "dataforms/CollCavoItem.qml" : "dataforms/SheathAbItem.qml",
                                   cavoCode);
    }

    // Slack or riser of the cable at the one node selected on the map.
    function defineNodo() {
        if (ediDb.selNode <= 0 || map.countSelectedNodes() !== 1) {
            message("Lavorazione", "Impossibile continuare\nDevi selezionare un nodo");
            return;
        }
        addNodoCavo(cavoCode, ediDb.getNttCode(0, ediDb.selNode));
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 2
        Label { id: nameLabel; objectName: "cavoName"; Layout.fillWidth: true; elide: Text.ElideRight; font.bold: true }
        Label { id: typeLabel; objectName: "cavoType"; Layout.fillWidth: true; elide: Text.ElideRight }
        Label { id: codeLabel; objectName: "cavoCode"; Layout.fillWidth: true; elide: Text.ElideRight }
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Button {
                objectName: "evidenziaButton"
                text: "Evidenzia"
                enabled: panel.cavoPkid > 0
                onClicked: panel.map.viewSelectedCavo()
            }
            Button {
                objectName: "annullaButton"
                text: "Annulla evidenziazione"
                onClicked: panel.map.hideSelectedCavo()
            }
            Button {
                objectName: "apriButton"
                text: "Apri scheda cavo"
                enabled: panel.cavoCode !== ""
                onClicked: panel.openCavo()
            }
            Button {
                objectName: "gruppoButton"
                text: "Aggiungi cavo al gruppo"
                enabled: panel.cavoCode !== ""
                onClicked: panel.addCavoGruppo(panel.cavoCode)
            }
            Button {
                objectName: "scortaButton"
                visible: panel.formato === 1
                text: "Definisci scorta/risalita"
                enabled: panel.cavoCode !== ""
                onClicked: panel.defineNodo()
            }
        }
    }
}
