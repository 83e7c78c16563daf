import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The accessories of a format-1 node. Pushed with { nodoCode, nodoTipo } ("E" for a
// building node, "N" otherwise); each one is edited in a popup.
Page {
    id: page

    property string code: ""
    property string nodoTipo: "N"
    property bool originalMode: false
    property string pendingDelete: ""
    property alias grid: itemGrid
    property alias editorPopup: editorPopup
    property alias editor: editor
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    title: "Accessori nodo: " + code + (originalMode ? " (Originale)" : "")

    function loadDataId(param) {
        code = param.nodoCode;
        nodoTipo = param.nodoTipo === "E" ? "E" : "N";
        loadData();
    }

    function loadData() {
        if (!code)
            return false;
        var table = originalMode ? "nodi_items_orig" : "nodi_items";
        var key = originalMode ? "''" : "a.code";
        var sql = "select a.code, " + key + ", " + key + ", i.descr, a.num_items from " + table + " a "
            + "join idnodo_item i on i.pkid=a.fk_nodo_item where a.code_node=? and a.source<>3 "
            + "order by i.descr, a.num_items";
        itemGrid.clearData();
        return itemGrid.fillFromQuery(ediDb, sql, [code]);
    }

    function openOptions() {
        originalMode = !originalMode;
        loadData();
    }

    function openEditor(itemCode) {
        editor.setDoc(itemCode, code, nodoTipo);
        editorPopup.open();
    }

    function askDelete(itemCode) {
        if (!mayEdit) {
            msgDlg.displayModal("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return false;
        }
        pendingDelete = itemCode;
        msgDlg.displayModal("Eliminazione", "Cancello l'accessorio dal nodo?", true, "deleteNodiItems");
        return true;
    }

    function askDeleteAll() {
        msgDlg.displayModal("Eliminazione", "Cancello dal nodo gli accessori elencati?", true, "deleteNodiItemsNodo");
    }

    Connections {
        target: msgDlg
        function onExitWithYes() {
            if (msgDlg.operation === "deleteNodiItems" && page.pendingDelete !== "") {
                var done = ediDb.deleteNodiItems(page.pendingDelete, page.code);
                page.pendingDelete = "";
                if (done)
                    page.loadData();
            } else if (msgDlg.operation === "deleteNodiItemsNodo") {
                ediDb.deleteNodiItemsNodo(page.code);
                page.loadData();
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Accessori"; font.bold: true; Layout.fillWidth: true }
            ToolButton {
                objectName: "addItem"
                visible: page.mayEdit
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Aggiungi nuovo accessorio"
                onClicked: page.openEditor("X")
            }
            ToolButton {
                objectName: "deleteAll"
                visible: page.mayEdit && !page.originalMode
                text: FaVariables.fa_trash
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Cancella tutti gli accessori"
                onClicked: page.askDeleteAll()
            }
        }
        CompCmdGrid {
            id: itemGrid
            objectName: "itemGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                         2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" } })
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "Tipo", minWidth: 160 },
                { title: "Num", width: 60, dataType: VTColumn.Int }
            ]
            onCommand: {
                if (name === "delete")
                    page.askDelete(cellValue(row, 1));
                else
                    page.openEditor(cellValue(row, 2));
            }
        }
    }

    Popup {
        id: editorPopup
        objectName: "editorPopup"
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        width: Math.min(page.width - 20, 500)
        height: Math.min(page.height - 20, 360)
        x: (page.width - width) / 2
        y: 10
        NodiItemsPanel {
            id: editor
            objectName: "itemEditor"
            anchors.fill: parent
            onSaved: {
                editorPopup.close();
                page.loadData();
            }
            onClosed: editorPopup.close()
        }
    }
}
