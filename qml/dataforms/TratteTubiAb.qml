import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1
import "FormRecord.js" as FormRecord
import "../vrelt/vykcomponents"

// The as-built duct entries of a route (format 1): a grid with delete and open commands and
// a pop-up panel that edits one entry.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    readonly property bool canEdit: mainWindow.canDo(2 + 1)

    title: FormRecord.title("Tubi tratta", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        grid.clearData();
        if (!code)
            return;
        var commands = originalMode ? "NULL, NULL" : "a.code, a.code";
        grid.fillFromQuery(ediDb,
            "select a.code, " + commands + ", b.descr, a.num_tubi, a.len_cm / 100.0, c.sigla from "
            + (originalMode ? "tratte_tubi_ab_orig" : "tratte_tubi_ab") + " a "
            + "join IDSPEC_TUBO b on b.pkid=a.fk_spec_tubo join IDMAN_BH c on c.pkid=a.fk_man_bh "
            + "where a.code_tratta=? and a.source<>3 order by b.descr, a.num_tubi", [code]);
    }

    function saveData() {
        return true;
    }

    function openPanel(tuboCode) {
        panel.tuboCode = tuboCode;
        panel.trattaCode = code;
        panel.load();
        popup.open();
    }

    function askDelete(tuboCode) {
        if (!canEdit) {
            msg.displayDlg("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
            return;
        }
        pendingDelete = tuboCode;
        question.displayDlg("Eliminazione", "Cancello il tubo dalla tratta?", true, "one");
    }
    property string pendingDelete: ""

    CompGenericDialog { id: msg; objectName: "msgDlg" }
    CompGenericDialog {
        id: question
        objectName: "questionDlg"
        onExitWithYes: {
            if (operation === "all") {
                ediDb.deleteTratteTubiAbTratta(page.code);
                page.loadData();
            } else if (ediDb.deleteTratteTubiAb(page.pendingDelete, page.code)) {
                page.loadData();
            }
        }
    }

    Popup {
        id: popup
        objectName: "panelPopup"
        modal: true
        anchors.centerIn: parent
        width: page.width * 0.9
        TratteTubiAbPanel {
            id: panel
            objectName: "panel"
            width: parent.width
            onClosed: {
                popup.close();
                if (saved)
                    page.loadData();
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Button { text: "Crea nuovo tubo"; onClicked: page.openPanel("X") }
            Button {
                text: "Cancella tutti i tubi"
                visible: !page.originalMode
                onClicked: question.displayDlg("Eliminazione", "Cancello dalla tratta i tubi elencati?", true, "all")
            }
        }
        CompGrid {
            id: grid
            objectName: "grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            fromArray: [
                { title: "Code", width: 100 },
                { title: "", width: 40 },
                { title: "", width: 40 },
                { title: "Tipo", width: 140 },
                { title: "Num", width: 60, dataType: VTColumn.Int },
                { title: "Lun (m)", width: 80, dataType: VTColumn.Dbl },
                { title: "Rete", width: 80 }
            ]
            cellDelegate: Rectangle {
                color: grid.getCellBackground(row)
                CellText {
                    visible: column !== 1 && column !== 2
                    text: column === 5 ? (display < 0.01 ? "" : Number(display).toFixed(2))
                                       : grid.formatDisplay(display, dataType, 0)
                }
                Button {
                    visible: (column === 1 || column === 2) && display !== undefined && display !== null
                             && display !== ""
                    anchors.fill: parent
                    text: column === 1 ? "X" : "..."
                    onClicked: column === 1 ? page.askDelete(display) : page.openPanel(display)
                }
            }
        }
    }
}
