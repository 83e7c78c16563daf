import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The registry: every entry, the entries of one node (loadDataId with { nodo }), or the
// entries to choose for linking to a node ({ canLink: true, link }). With selectAndClose
// copying an entry chooses it and closes the page.
Page {
    id: page

    property string nodo: ""
    property bool canLink: false
    property string link: ""
    property bool selectAndClose: false
    property alias grid: anagGrid
    property alias panel: anagPanel
    property alias popup: anagPopup
    property alias searchText: searchField.text
    property alias withoutLink: noLinkBox.checked
    property bool copiedNote: false
    readonly property bool nodeMode: nodo !== ""
    readonly property bool chooseMode: !nodeMode && canLink
    readonly property bool mayEdit: mainWindow.canDo(7)

    title: nodeMode ? "Amministratori del nodo: " + nodo : "Amministratori del progetto"

    function loadDataId(params) {
        nodo = params && params.nodo ? params.nodo : "";
        canLink = params && params.canLink === true;
        link = params && params.link ? params.link : "";
        selectAndClose = params && params.selectAndClose === true;
        loadData();
    }

    function loadData() {
        // Fixed pieces only; every text from the page is a bound value.
        var linkCell = nodeMode ? "a.pkid"
            : chooseMode ? "case when exists(select 1 from anagrafica_nodi l where l.code_anagrafica=a.code " +
                           "and l.code_ntt=? and l.source!=3) then 0 else a.pkid end"
            : "0";
        var sql = "select a.code, " + (nodeMode || chooseMode ? "0" : "a.pkid") + ", a.pkid, " + linkCell +
            ", a.pkid, a.pkid, ifnull(a.denom,''), ifnull(a.email,''), ifnull(a.telefono,''), ifnull(a.indirizzo,''), " +
            "ifnull(a.notes,'') from anagrafica a where a.source!=3";
        var params = chooseMode ? [link] : [];
        if (nodeMode) {
            sql += " and exists(select 1 from anagrafica_nodi l where l.code_anagrafica=a.code and l.code_ntt=? and l.source!=3)";
            params.push(nodo);
        }
        if (searchField.text.trim() !== "") {
            sql += " and instr(upper(a.denom), ?) > 0";
            params.push(searchField.text.trim().toUpperCase());
        }
        if (noLinkBox.checked)
            sql += " and not exists(select 1 from anagrafica_nodi l where l.code_anagrafica=a.code and l.source!=3)";
        anagGrid.clearData();
        return anagGrid.fillFromQuery(ediDb, sql + " order by a.denom", params);
    }

    function refuse() {
        msgDlg.displayModal("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
        return false;
    }

    function deleteEntry(pkid) {
        if (!mayEdit)
            return refuse();
        var ok = ediDb.deleteAnagrafica(pkid, nodeMode);
        loadData();
        return ok;
    }

    function linkEntry(code) {
        if (!mayEdit)
            return refuse();
        var ok = nodeMode ? ediDb.deleteAnagraficaNodi(nodo, code) : ediDb.linkAnagraficaNodi(link, code);
        loadData();
        return ok;
    }

    function copyEntry(code) {
        mainWindow.anagCopiata = code;
        copiedNote = true;
        copiedTimer.restart();
        if (selectAndClose)
            mainWindow.popStackView();
    }

    function openEntry(pkid, linkTo) {
        anagPanel.setDoc(pkid, linkTo);
        anagPopup.open();
    }

    function pasteCopied() {
        if (!mayEdit)
            return refuse();
        var ok = ediDb.linkAnagraficaNodi(nodo, mainWindow.anagCopiata);
        loadData();
        return ok;
    }

    Timer { id: copiedTimer; interval: 1500; onTriggered: page.copiedNote = false }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label { visible: page.copiedNote; text: "Anagrafica copiata" }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "searchEntry"
                visible: page.nodeMode
                text: FaVariables.fa_search
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Cerca anagrafica"
                onClicked: mainWindow.pushStackViewId("dataforms/AnagraficaList.qml", { canLink: true, link: page.nodo })
            }
            ToolButton {
                objectName: "pasteEntry"
                visible: page.nodeMode
                enabled: mainWindow.anagCopiata !== "" && page.mayEdit
                text: FaVariables.fa_copy
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Aggiungi anagrafica copiata"
                onClicked: page.pasteCopied()
            }
            ToolButton {
                objectName: "newEntry"
                visible: !mainWindow.prjIsReadOnly
                enabled: page.mayEdit
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Aggiungi nuova anagrafica"
                onClicked: page.openEntry(0, page.nodeMode ? page.nodo : page.link)
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                text: FaVariables.fa_times
                font.family: FaVariables.solid
                onClicked: {
                    searchField.text = "";
                    page.loadData();
                }
            }
            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: "<denominazione da cercare>"
                selectByMouse: true
                onAccepted: page.loadData()
            }
            CheckBox { id: noLinkBox; text: "Senza collegamento" }
            ToolButton {
                text: FaVariables.fa_search
                font.family: FaVariables.solid
                onClicked: page.loadData()
            }
        }
        CompCmdGrid {
            id: anagGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                         2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                         3: { name: "link", ico: page.nodeMode ? FaVariables.fa_unlink : FaVariables.fa_link,
                              color: "forestgreen" },
                         4: { name: "copy", ico: page.selectAndClose ? FaVariables.fa_hand_pointer : FaVariables.fa_copy,
                              color: "forestgreen" },
                         5: { name: "nodes", ico: FaVariables.fa_home, color: "forestgreen" } })
            fromArray: [
                { title: "Code", width: 75 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "Denominazione", minWidth: 150 },
                { title: "Email", width: 120 },
                { title: "Telefono", width: 120 },
                { title: "Indirizzo", width: 120 },
                { title: "Note", width: 120 }
            ]
            onCommand: {
                var code = cellValue(row, 0);
                if (name === "delete")
                    page.deleteEntry(cellValue(row, 1));
                else if (name === "open")
                    page.openEntry(cellValue(row, 2), "");
                else if (name === "link")
                    page.linkEntry(code);
                else if (name === "copy")
                    page.copyEntry(code);
                else
                    mainWindow.pushStackViewId("dataforms/AnagraficaBuildings.qml", code);
            }
        }
    }

    Popup {
        id: anagPopup
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        height: 400
        width: mainWindow.width > 600 ? 500 : mainWindow.width - 20
        x: (page.width - width) / 2
        y: 10
        AnagraficaPanel {
            id: anagPanel
            anchors.fill: parent
            onRecSaved: {
                anagPopup.close();
                page.loadData();
            }
            onClosePanel: anagPopup.close()
        }
    }
}
