import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The drops around the selected node of a format-1 project: draws the chains that enter or
// leave it, or those of its buildings, and lets the user pick one of their lines.
// `map` is the project map.
Rectangle {
    id: panel

    property var map: null
    property int nodePkid: 0
    property string nodeCode: ""
    property int scheda: -1
    property bool canSelect: false
    property alias notesText: notesLabel.text
    property alias typeText: typeLabel.text
    property alias codeText: codeLabel.text
    property alias roleText: roleLabel.text

    signal selectTerminazioni()
    signal message(string title, string text)

    visible: false
    width: 360
    height: 160
    color: "#F0FFFFFF"
    border.color: "gray"
    radius: 5

    function show() {
        visible = true;
    }
    function hide() {
        visible = false;
        if (map)
            map.hideTerminazioniAb();
    }

    function setNode(code) {
        if (!visible)
            return;
        nodeCode = code;
        roleLabel.text = "";
        canSelect = false;
        // No node, an unknown one or a failed read (an empty form): nothing to draw from.
        var n = code !== "" ? mainWindow.dbCall("getFormNodiPtAb", [code, false]) : null;
        if (!n || n.rec_found !== true) {
            nodePkid = 0;
            scheda = -1;
            notesLabel.text = "Selezionare nodo";
            typeLabel.text = "";
            codeLabel.text = "";
            return;
        }
        nodePkid = n.pkid;
        scheda = n.scheda;
        notesLabel.text = n.notes ? n.notes : "Nessuna nota";
        typeLabel.text = ediDb.decoValue("IDSCHEDA_NODI", scheda, "N.D.", true);
        codeLabel.text = "Cod: " + code;
    }

    function showInOut(direction) {
        var role = map.viewTerminazioniAbInOut(nodeCode, direction, scheda);
        roleLabel.text = "Ruolo: " + role;
        canSelect = direction === 1 && role === "EDIFICIO";
    }
    function showEdifici() {
        roleLabel.text = "Ruolo: " + map.viewTerminazioniAbEdifici(nodeCode);
        canSelect = false;
    }
    function hideDrops() {
        roleLabel.text = "";
        canSelect = false;
        map.hideTerminazioniAb();
    }
    function select() {
        if (map.countFeatures("termLine", false) === 0) {
            message("Terminazioni", "Nessuna terminazione in mappa");
            return;
        }
        selectTerminazioni();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 2
        Label { id: notesLabel; objectName: "notesLabel"; Layout.fillWidth: true; elide: Text.ElideRight; font.bold: true }
        Label { id: typeLabel; objectName: "typeLabel"; Layout.fillWidth: true; elide: Text.ElideRight }
        Label { id: codeLabel; objectName: "codeLabel"; Layout.fillWidth: true; elide: Text.ElideRight }
        Label { id: roleLabel; objectName: "roleLabel"; Layout.fillWidth: true; elide: Text.ElideRight }
        RowLayout {
            component Glyph: ToolButton {
                font.family: FaVariables.solid
                font.pointSize: 14
            }
            Glyph {
                objectName: "inButton"
                text: FaVariables.fa_sign_in_alt
                enabled: panel.scheda >= 0
                onClicked: panel.showInOut(1)
            }
            Glyph {
                objectName: "outButton"
                text: FaVariables.fa_sign_out_alt
                enabled: panel.scheda >= 1
                onClicked: panel.showInOut(-1)
            }
            Glyph {
                objectName: "homeButton"
                text: FaVariables.fa_home
                enabled: panel.scheda >= 1
                onClicked: panel.showEdifici()
            }
            Glyph {
                objectName: "hideButton"
                text: FaVariables.fa_eye_slash
                onClicked: panel.hideDrops()
            }
            Glyph {
                objectName: "selectButton"
                text: FaVariables.fa_hand_pointer
                enabled: panel.canSelect && mainWindow.canDo(2 + 1)
                onClicked: panel.select()
            }
        }
    }
}
