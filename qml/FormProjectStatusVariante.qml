import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// Moves one variant through its states: design (0), control (1), accepted (2), refused (3).
Item {
    id: panel

    property int projectKey: 0
    property string variant: ""
    property int state: 0
    property alias modeBox: modeBox
    property alias dialog: msg

    signal statusChanged()

    readonly property var helpTexts: [
        "Per avere un aiuto, scegli\nuna modalità di importazione avanzamento",
        "Lo stato di avanzamento verrà importato\nsovrascrivendo lo stato degli oggetti in comune\nfra la variante e il progetto principale",
        "Lo stato di avanzamento verrà importato\nsolo per gli oggetti nuovi della variante",
        "Lo stato di avanzamento non verrà importato\ngli oggetti nuovi della variante\navranno stato='ND'"
    ]

    function show(key, code, current) {
        projectKey = key;
        variant = code;
        state = current;
        modeBox.currentIndex = 0;
    }

    function fail(text) {
        msg.displayDlg("Errore", text, false, "");
        return false;
    }

    // Design and control belong to designers and works supervisors; acceptance and refusal to
    // designers only.
    function moveTo(newState, mode) {
        var needed = newState >= 2 ? 1 : 1 + 2;
        if (!mainWindow.canDoNoReadonly(needed))
            return fail("Non hai i diritti necessari");
        var reply = ediServices.updateVarianteStatus(projectKey, variant, state, newState, mode);
        if (reply === "ok") {
            statusChanged();
            return true;
        }
        if (reply === "CHANGED")
            return fail("Lo stato della variante è stato cambiato da un altro utente");
        if (reply === "EDITS")
            return fail("Ci sono delle sessioni di modifica aperte sulla variante");
        return fail("Errore chiamando il server");
    }

    function accept() {
        if (modeBox.currentIndex <= 0)
            return fail("Devi scegliere\nuna modalità di importazione avanzamento");
        return moveTo(2, modeBox.currentIndex);
    }

    CompGenericDialog {
        id: msg
        objectName: "panelDlg"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Label { text: "Variante:" }
            Label { objectName: "variantCode"; text: panel.variant; font.bold: true }
        }
        RowLayout {
            Label { text: "Stato:" }
            Label {
                objectName: "stateText"
                text: panel.variant !== "" ? ediDb.decoValue("IDVAR_STATUS", panel.state, "ND", true) : ""
                font.bold: true
            }
        }
        Button {
            objectName: "toControl"
            visible: panel.state === 0
            text: "Vai a fase di controllo"
            onClicked: panel.moveTo(1, 0)
        }
        Button {
            objectName: "toDesign"
            visible: panel.state === 1
            text: "Vai a progettazione"
            onClicked: panel.moveTo(0, 0)
        }
        RowLayout {
            visible: panel.state === 1
            ComboBox {
                id: modeBox
                objectName: "modeBox"
                Layout.fillWidth: true
                model: ["<Seleziona modalità avanzamento>", "Importa avanzamento", "Avanzamento solo su oggetti nuovi",
                        "Non importare avanzamento"]
            }
            Button {
                objectName: "helpButton"
                text: "?"
                onClicked: msg.displayDlg("Info", panel.helpTexts[Math.max(0, modeBox.currentIndex)], false, "")
            }
        }
        RowLayout {
            visible: panel.state === 1
            Button {
                objectName: "acceptButton"
                text: "Accetta variante"
                onClicked: panel.accept()
            }
            Button {
                objectName: "refuseButton"
                text: "Rifiuta variante"
                onClicked: panel.moveTo(3, 0)
            }
        }
        Item { Layout.fillHeight: true }
    }
}
