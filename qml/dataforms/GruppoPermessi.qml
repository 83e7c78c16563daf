import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The permits of a permit group, or of every permit group sharing a member with a zone
// (zone mode: no new permits there).
Page {
    id: page

    property string groupCode: ""
    property bool zoneMode: false
    property alias grid: permGrid
    property alias panel: permPanel
    property alias popup: permPopup

    title: "Permessi del progetto"

    function loadDataId(code) {
        groupCode = code ? code : "";
        loadData();
    }

    function loadData() {
        var group = ediDb.getFormGruppo(ediDb.getNttIdTbl("ntt_gr_master", groupCode), false);
        zoneMode = group.rec_found && group.gr_type === 1;
        if (group.rec_found)
            title = (zoneMode ? "Lista permessi ZONA: " : "Lista permessi: ") + group.titolo + " (" + group.code + ")";
        var members = "select m.code_gr_master from %1 m where m.source!=3 and m.code_ntt in (select z.code_ntt from %1 z " +
            "join %2 o on o.code=z.code_ntt where z.code_gr_master=? and z.source!=3 and o.source!=3)";
        var where = zoneMode
            ? "(p.code_gr_master in (" + members.arg("ntt_gr_nodi").arg("nodi_pt") + ") or p.code_gr_master in ("
              + members.arg("ntt_gr_tratte").arg("tratte_ln") + "))"
            : "p.code_gr_master=?";
        permGrid.clearData();
        return permGrid.fillFromQuery(ediDb,
            "select p.code, p.pkid, p.pkid, p.code, ifnull(e.descr,''), ifnull(p.tipo_permesso,''), " +
            "(select count(*) from ntt_gr_doc d where d.code_gr_permesso=p.code and d.source!=3), " +
            "case when p.fl_necessari>0 then 'Si' else '' end, case when ifnull(p.dt_richiesta,'')!='' then 'Si' else '' end, " +
            "case p.fl_ottenuto when 1 then 'Si' when 2 then 'Neg' else '' end, p.code_gr_master " +
            "from ntt_gr_permesso p left join iddoc_ente e on e.pkid=p.fk_doc_ente where p.source!=3 and " + where +
            " order by p.code, e.descr",
            zoneMode ? [groupCode, groupCode] : [groupCode]);
    }

    function newPermit() {
        if (zoneMode) {
            msgDlg.displayModal("Permessi", "Stai lavorando su un raggruppamento per ZONA\nNon puoi creare nuovi permessi\n"
                                + "devi lavorare su un GRUPPO DI PERMESSI", false, "");
            return false;
        }
        permPanel.setDoc(0, groupCode);
        permPopup.open();
        return true;
    }

    function deletePermit(pkid) {
        if (mainWindow.prjIsReadOnly) {
            msgDlg.displayModal("Autorizzazione", "Sei in sola lettura, non posso cancellare", false, "");
            return false;
        }
        var ok = ediDb.deleteGrPermesso(pkid);
        loadData();
        return ok;
    }

    function openPermit(row) {
        permPanel.setDoc(permGrid.cellValue(row, 1), permGrid.cellValue(row, 10));
        permPopup.open();
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "newPermit"
                visible: !mainWindow.prjIsReadOnly
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Crea nuovo permesso"
                onClicked: page.newPermit()
            }
        }
    }

    CompCmdGrid {
        id: permGrid
        anchors.fill: parent
        commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                     2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                     3: { name: "docs", ico: FaVariables.fa_file, color: "forestgreen" } })
        fromArray: [
            { title: "Code", width: 90 },
            { title: "", width: 40, dataType: VTColumn.Int },
            { title: "", width: 40, dataType: VTColumn.Int },
            { title: "", width: 40 },
            { title: "Ente", width: 120 },
            { title: "Tipo", minWidth: 150 },
            { title: "Doc", width: 50, dataType: VTColumn.Int },
            { title: "Nec", width: 50 },
            { title: "Rich", width: 50 },
            { title: "Ott", width: 50 },
            { title: "", width: 0, visible: false }
        ]
        onCommand: {
            if (name === "delete")
                page.deletePermit(cellValue(row, 1));
            else if (name === "open")
                page.openPermit(row);
            else
                mainWindow.pushStackViewId("dataforms/DocStorageList.qml", cellValue(row, 0));
        }
    }

    Popup {
        id: permPopup
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        height: 500
        width: page.width > 600 ? 500 : page.width - 20
        x: (page.width - width) / 2
        y: 10
        GruppoPermessiPanel {
            id: permPanel
            anchors.fill: parent
            onRecSaved: {
                permPopup.close();
                page.loadData();
            }
            onClosePanel: permPopup.close()
        }
    }
}
