import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTableModel 0.1

// The documents of one permit (loadDataId with its code) or of the whole project (empty code).
Page {
    id: page

    property string permessoCode: ""
    property alias grid: docGrid
    property alias panel: docPanel
    property alias popup: docPopup

    title: permessoCode === "" ? "Documenti del progetto" : "Documenti del permesso: " + permessoCode

    function loadDataId(code) {
        permessoCode = code ? code : "";
        loadData();
    }

    function loadData() {
        docGrid.clearData();
        return docGrid.fillFromQuery(ediDb,
            "select d.code, d.pkid, d.pkid, ifnull(e.descr,''), ifnull(d.descr,''), ifnull(d.client_path,''), " +
            "ifnull(d.f_ext,''), substr(d.dt_doc,1,10) from doc_storage d left join iddoc_ente e on e.pkid=d.fk_doc_ente " +
            "where d.source!=3 and (ifnull(?,'')='' or exists(select 1 from ntt_gr_doc l where l.code_doc_storage=d.code " +
            "and l.code_gr_permesso=? and l.source!=3)) order by d.pkid, e.descr",
            [permessoCode, permessoCode]);
    }

    function openDoc(pkid) {
        docPanel.setDoc(pkid, permessoCode);
        docPopup.open();
    }

    function deleteDoc(pkid) {
        if (mainWindow.prjIsReadOnly) {
            msgDlg.displayModal("Autorizzazione", "Sei in sola lettura, non posso cancellare", false, "");
            return false;
        }
        // From a permit's list only that permit's link goes.
        var ok = ediDb.deleteDocStorage(pkid, permessoCode !== "", permessoCode);
        loadData();
        return ok;
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "addDoc"
                visible: !mainWindow.prjIsReadOnly
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Aggiungi documento"
                onClicked: page.openDoc(0)
            }
        }
    }

    CompCmdGrid {
        id: docGrid
        anchors.fill: parent
        commands: ({ 1: { name: "delete", ico: FaVariables.fa_trash, color: "orangered" },
                     2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" } })
        fromArray: [
            { title: "Code", width: 90 },
            { title: "", width: 40, dataType: VTColumn.Int },
            { title: "", width: 40, dataType: VTColumn.Int },
            { title: "Ente", width: 120 },
            { title: "Tipo", minWidth: 150 },
            { title: "Nome file", width: 150 },
            { title: "Ext", width: 50 },
            { title: "Data doc", width: 100, dataType: VTColumn.Date }
        ]
        onCommand: {
            var pkid = cellValue(row, 1);
            if (name === "delete")
                page.deleteDoc(pkid);
            else
                page.openDoc(pkid);
        }
    }

    Popup {
        id: docPopup
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        height: 400
        width: page.width > 600 ? 500 : page.width - 20
        x: (page.width - width) / 2
        y: 10
        DocStoragePanel {
            id: docPanel
            anchors.fill: parent
            onRecSaved: {
                docPopup.close();
                page.loadData();
            }
            onClosePanel: docPopup.close()
        }
    }
}
