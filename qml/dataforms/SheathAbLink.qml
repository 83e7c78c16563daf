import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1
import "../vrelt/vykcomponents"

// The project's cables offered for linking to one route: link, unlink, open, create.
Page {
    id: page

    property string code: ""
    property string pendingUnlink: ""

    title: "Cavi progetto per collegamento" + ": " + code

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        grid.clearData();
        if (!code)
            return;
        var linked = "(select count(*) from tratte_sheath l where l.code_sheath=s.code and l.code_tratta=? "
            + "and l.source<>3)";
        var q = search.listSql("", []);
        grid.fillFromQuery(ediDb, "select s.code, case when " + linked + ">0 then s.code else '' end, s.code, "
                           + "case when " + linked + "=0 then s.code else '' end, s.label, d.descr, "
                           + "s.lun_cavo / 100.0, m.sigla" + q.sql, [code, code].concat(q.values));
    }

    function saveData() {
        return true;
    }

    function link(sheathCode) {
        if (ediDb.createTratteSheath(code, sheathCode))
            mainWindow.popStackView();
    }

    // The sheath and its link in one model operation: both or neither.
    function createCable() {
        var sheathCode = ediDb.createSheathInTratta(code);
        if (sheathCode === "")
            msg.displayDlg("Salvataggio", "Impossibile continuare\nErrore in fase di salvataggio", false, "");
        else
            mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", sheathCode);
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }
    CompGenericDialog {
        id: question
        objectName: "questionDlg"
        onExitWithYes: {
            if (ediDb.deleteTratteSheath(page.code, page.pendingUnlink))
                page.loadData();
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        CompSheathSearch {
            id: search
            Layout.fillWidth: true
            onSearch: page.loadData()
        }
        RowLayout {
            visible: !mainWindow.prjIsReadOnly
            Button { text: "Crea nuovo cavo"; onClicked: page.createCable() }
        }
        CompCmdGrid {
            id: grid
            objectName: "grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            commands: ({ 1: { name: "unlink", ico: FaVariables.fa_unlink, color: "orangered" },
                         2: { name: "open", ico: FaVariables.fa_folder_open, color: "forestgreen" },
                         3: { name: "link", ico: FaVariables.fa_link, color: "steelblue" } })
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "Nome", minWidth: 150 },
                { title: "Tipo", width: 140 },
                { title: "Lun (m)", width: 80, dataType: VTColumn.Dbl },
                { title: "Rete", width: 70 }
            ]
            onCommand: {
                if (name === "unlink") {
                    page.pendingUnlink = cellValue(row, 1);
                    question.displayDlg("Eliminazione", "Scollego il cavo dalla tratta?", true, "unlink");
                } else if (name === "open") {
                    mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", cellValue(row, 2));
                } else {
                    page.link(cellValue(row, 3));
                }
            }
        }
    }
}
