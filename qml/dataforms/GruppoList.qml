import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The groups: all of them, or those of one object (loadDataId with { nttCode, nttTable,
// canSelect }); selection hands the chosen group to the map page.
Page {
    id: page

    property string nttCode: ""
    property string nttTable: ""
    property bool canSelect: false
    property alias grid: groupGrid
    property alias panel: groupPanel
    property alias popup: groupPopup
    property alias searchText: searchField.text
    property alias permitGroups: permBox.checked
    property alias zones: zoneBox.checked
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    title: "Elenco gruppi"

    function loadDataId(params) {
        nttCode = params && params.nttCode ? params.nttCode : "";
        nttTable = params && (params.nttTable === "ntt_gr_nodi" || params.nttTable === "ntt_gr_tratte") ? params.nttTable : "";
        canSelect = params && params.canSelect === true;
        loadData();
    }

    function loadData() {
        var sql = "select g.gr_type, g.code, g.pkid, g.pkid, g.pkid, ifnull(g.titolo,''), " +
            "(select count(*) from ntt_gr_tratte t where t.code_gr_master=g.code and t.source!=3), " +
            "(select count(*) from ntt_gr_nodi n where n.code_gr_master=g.code and n.source!=3), " +
            "(select count(*) from ntt_gr_permesso p where p.code_gr_master=g.code and p.source!=3), g.code, " +
            "g.cache_num_nec, g.cache_num_ric, g.cache_num_ott, g.cache_num_neg from ntt_gr_master g where g.source!=3";
        var params = [];
        if (nttCode !== "" && nttTable !== "") {
            // The table name is one of the two membership tables, checked above.
            sql += " and exists(select 1 from " + nttTable + " m where m.code_gr_master=g.code and m.code_ntt=? and m.source!=3)";
            params.push(nttCode);
        }
        if (searchField.text.trim() !== "") {
            sql += " and instr(upper(g.titolo), ?) > 0";
            params.push(searchField.text.trim().toUpperCase());
        }
        if (permBox.checked !== zoneBox.checked) {
            sql += " and g.gr_type=?";
            params.push(zoneBox.checked ? 1 : 0);
        }
        groupGrid.clearData();
        return groupGrid.fillFromQuery(ediDb, sql + " order by g.pkid", params);
    }

    function unlink(pkid) {
        if (!mayEdit) {
            msgDlg.displayModal("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return false;
        }
        var ok = ediDb.remNttGruppo(pkid, nttCode, nttTable);
        loadData();
        return ok;
    }

    function select(pkid) {
        mainWindow.popStackView();
        mainWindow.lastSelectedGroupId = pkid;
    }

    function openGroup(pkid) {
        groupPanel.setDoc(pkid, nttCode, nttTable);
        groupPopup.open();
    }

    function openPermits(code) {
        if (code === "TMP") {
            msgDlg.displayModal("Permessi", "Impossibile continuare\nSu gruppo SESSIONE CORRENTE", false, "");
            return false;
        }
        mainWindow.pushStackViewId("dataforms/GruppoPermessi.qml", code);
        return true;
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            Label { objectName: "legendPermit"; text: FaVariables.fa_folder; font.family: FaVariables.solid }
            Label { text: " = Gr. permesso" }
            Label { objectName: "legendZone"; text: FaVariables.fa_sitemap; font.family: FaVariables.solid }
            Label { text: " = Zona" }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "newGroup"
                visible: page.nttCode === ""
                enabled: page.mayEdit
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Aggiungi nuovo gruppo"
                onClicked: page.openGroup(0)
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
            CheckBox { id: permBox; text: "Gr. permesso"; checked: true }
            CheckBox { id: zoneBox; text: "Zone"; checked: true }
            ToolButton {
                text: FaVariables.fa_search
                font.family: FaVariables.solid
                onClicked: page.loadData()
            }
        }
        CompCmdGrid {
            id: groupGrid
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 2: { name: "unlink", ico: FaVariables.fa_unlink, color: "orangered" },
                         3: { name: "select", ico: FaVariables.fa_hand_pointer, color: "forestgreen" },
                         4: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                         9: { name: "permits", ico: FaVariables.fa_file, color: "forestgreen" } })
            icons: ({ 0: { 0: FaVariables.fa_folder, 1: FaVariables.fa_sitemap } })
            fromArray: [
                { title: "Tipo", width: 50, dataType: VTColumn.Int },
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int, visible: page.nttCode !== "" },
                { title: "", width: 40, dataType: VTColumn.Int, visible: page.canSelect },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "Titolo", minWidth: 150 },
                { title: "Tratte", width: 60, dataType: VTColumn.Int },
                { title: "Nodi", width: 60, dataType: VTColumn.Int },
                { title: "Perm.", width: 60, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "Nec", width: 50, dataType: VTColumn.Int },
                { title: "Ric", width: 50, dataType: VTColumn.Int },
                { title: "Ott", width: 50, dataType: VTColumn.Int },
                { title: "Neg", width: 50, dataType: VTColumn.Int }
            ]
            onCommand: {
                if (name === "unlink")
                    page.unlink(cellValue(row, 2));
                else if (name === "select")
                    page.select(cellValue(row, 3));
                else if (name === "open")
                    page.openGroup(cellValue(row, 4));
                else
                    page.openPermits(cellValue(row, 9));
            }
        }
    }

    Popup {
        id: groupPopup
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        height: 400
        width: page.width > 600 ? 500 : page.width - 20
        x: (page.width - width) / 2
        y: 10
        GruppoListPanel {
            id: groupPanel
            anchors.fill: parent
            onRecSaved: {
                groupPopup.close();
                page.loadData();
            }
            onClosePanel: groupPopup.close()
        }
    }
}
