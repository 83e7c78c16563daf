import QtQuick 2.15
import QtQuick.Controls 2.15

// The copy-and-paste menu of the as-built node and route forms. The copied code lives in
// the main window (nodoCopiato, trattaCopiata); a paste runs only after the page saved.
Item {
    id: root

    property bool isRoute: false
    property string code: ""
    // The page that owns the menu: its saveData() and loadData() run around the paste.
    property var page: null
    readonly property string copied: isRoute ? mainWindow.trattaCopiata : mainWindow.nodoCopiato
    property alias menu: clipMenu
    property alias question: pasteQuestion

    function open() {
        clipMenu.popup();
    }

    function paste() {
        if (page && typeof page.saveData === "function" && !page.saveData())
            return false;
        if (isRoute)
            ediDb.pasteTratta(copied, code);
        else
            ediDb.pasteNodo(copied, code);
        if (page && typeof page.loadData === "function")
            page.loadData();
        return true;
    }

    Menu {
        id: clipMenu
        MenuItem {
            objectName: "copyItem"
            text: root.isRoute ? "Copia proprietà tratta" : "Copia proprietà nodo"
            onTriggered: {
                if (root.isRoute)
                    mainWindow.trattaCopiata = root.code;
                else
                    mainWindow.nodoCopiato = root.code;
            }
        }
        MenuItem {
            objectName: "pasteItem"
            text: root.isRoute ? "Incolla proprietà tratta" : "Incolla proprietà nodo"
            enabled: root.copied !== ""
            onTriggered: pasteQuestion.open()
        }
    }

    Dialog {
        id: pasteQuestion
        modal: true
        title: "Incolla"
        standardButtons: Dialog.Yes | Dialog.No
        // A width of its own: left to itself, the dialog sizes itself after its buttons,
        // which size themselves after the dialog.
        width: Math.max(320, pasteText.implicitWidth + leftPadding + rightPadding)
        Label {
            id: pasteText
            text: root.isRoute ? "Sostituisco le proprietà della tratta\ncon quelle copiate?"
                               : "Sostituisco le proprietà del nodo\ncon quelle copiate?"
        }
        onAccepted: root.paste()
    }
}
