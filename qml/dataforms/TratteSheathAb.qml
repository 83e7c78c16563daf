import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1
import "../vrelt/vykcomponents"

// The cables (sheaths) linked to one route of a format-1 project, with their laying state in
// the route; saving a laying state keeps the route's progress in step.
Page {
    id: page

    property string code: ""
    readonly property bool canEdit: mainWindow.canDo(2 + 1)
    property int pendingUnlink: 0
    readonly property int copiedCount: mainWindow.caviCopiati.size

    title: "Cavi tratta" + ": " + code

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        grid.clearData();
        if (!code)
            return;
        var q = search.listSql("l.code_tratta=? and l.source<>3", [code]);
        grid.fillFromQuery(ediDb, "select s.code, l.pkid, s.code, s.pkid, s.label, d.descr, "
                           + "coalesce(p.sigla, l.fk_sheath_posato), s.lun_cavo / 100.0, m.sigla"
                           + q.sql.replace(" where ", " join tratte_sheath l on l.code_sheath=s.code "
                                           + "left join IDSHEATH_POSATO p on p.pkid=l.fk_sheath_posato where "),
                           q.values);
    }

    function saveData() {
        return true;
    }

    function column(col) {
        var values = [];
        for (var r = 0; r < grid.rows(); ++r)
            values.push(grid.cellValue(r, col));
        return values;
    }

    function denied() {
        msg.displayDlg("Autorizzazione", "Non hai i diritti per questa operazione", false, "");
    }

    function askUnlink(linkPkid) {
        if (!canEdit) {
            denied();
            return;
        }
        pendingUnlink = linkPkid;
        question.displayDlg("Eliminazione", "Scollego il cavo dalla tratta?", true, "one");
    }

    function copyListed() {
        var codes = column(0);
        mainWindow.caviCopiati = new Set(codes);
        msg.displayDlg("Copia", "Copiati " + codes.length + " cavi", false, "");
    }

    function saveFailed() {
        msg.displayDlg("Salvataggio", "Impossibile continuare\nErrore in fase di salvataggio", false, "");
    }

    // Each list operation is one model operation: all the cables or none.
    function linkCopied() {
        var done = ediDb.createTratteSheathList(page.code, Array.from(mainWindow.caviCopiati));
        loadData();
        if (!done)
            saveFailed();
    }

    function unlinkListed() {
        var done = ediDb.deleteTratteSheathList(column(1).map(Number));
        loadData();
        if (!done)
            saveFailed();
    }

    function createCable() {
        var sheathCode = ediDb.createSheathInTratta(code);
        if (sheathCode === "")
            saveFailed();
        else
            mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", sheathCode);
    }

    function openPanel(sheathCode) {
        panel.trattaCode = code;
        panel.sheathCode = sheathCode;
        panel.load();
        popup.open();
    }

    // A link saved laid or not laid moves the route's progress.
    function afterPanelSaved() {
        loadData();
        var all = ediDb.checkTratteSheathAllPosati(code);
        if (all === 1)
            ediDb.setTrattaCaviPosati(code);
        else if (all === -1)
            ediDb.setTrattaRealizzatoCivile(code);
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }
    CompGenericDialog {
        id: question
        objectName: "questionDlg"
        onExitWithYes: {
            if (operation === "one") {
                if (ediDb.deleteTratteSheath(page.pendingUnlink))
                    page.loadData();
            } else if (operation === "linkCopied") {
                page.linkCopied();
            } else if (operation === "unlinkListed") {
                page.unlinkListed();
            }
        }
    }

    Popup {
        id: popup
        objectName: "panelPopup"
        modal: true
        anchors.centerIn: parent
        width: page.width * 0.9
        TratteSheathAbPanel {
            id: panel
            objectName: "panel"
            width: parent.width
            onClosed: popup.close()
            onSaved: {
                popup.close();
                page.afterPanelSaved();
            }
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
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Button { text: "Crea nuovo cavo"; visible: page.canEdit; onClicked: page.createCable() }
            Button { objectName: "copyListed"; text: "Copia cavi elencati"; onClicked: page.copyListed() }
            Button {
                objectName: "linkCopied"
                text: "Collega cavi copiati"
                enabled: page.copiedCount > 0 && page.canEdit
                onClicked: question.displayDlg("Eliminazione", "Collego i " + page.copiedCount + " cavi?", true,
                                               "linkCopied")
            }
            Button {
                text: "Scollega cavi elencati"
                visible: page.canEdit
                onClicked: question.displayDlg("Eliminazione", "Scollego dalla tratta i cavi elencati?", true,
                                               "unlinkListed")
            }
            Button {
                objectName: "linkExisting"
                text: "Collega cavo esistente"
                visible: page.canEdit
                onClicked: mainWindow.pushStackViewId("dataforms/SheathAbLink.qml", page.code)
            }
        }
        CompGrid {
            id: grid
            objectName: "grid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            fromArray: [
                { title: "Code", width: 90 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "", width: 40 },
                { title: "", width: 40, dataType: VTColumn.Int },
                { title: "Nome", minWidth: 150 },
                { title: "Tipo", width: 140 },
                { title: "Posa", width: 80 },
                { title: "Lun (m)", width: 80, dataType: VTColumn.Dbl },
                { title: "Rete", width: 70 }
            ]
            cellDelegate: Rectangle {
                readonly property bool isCommand: column >= 1 && column <= 3
                readonly property bool shown: (typeof display === "string" && display !== "")
                                              || (typeof display === "number" && display > 0)
                color: grid.getCellBackground(row)
                CellText {
                    visible: !parent.isCommand && column !== 6
                    text: grid.formatDisplay(display, dataType, 0)
                }
                Button {
                    objectName: parent.isCommand || column === 6 ? "cmd" + column + "_" + row : ""
                    anchors.fill: parent
                    visible: (parent.isCommand && parent.shown) || column === 6
                    text: column === 1 ? "X" : column === 2 ? "..." : column === 3 ? "M" : String(display)
                    onClicked: {
                        if (column === 1)
                            page.askUnlink(display);
                        else if (column === 2)
                            mainWindow.pushStackViewId("dataforms/SheathAbItem.qml", display);
                        else if (column === 3) {
                            mainWindow.selectedCavoForMap = display;
                            mainWindow.popStackView();
                        } else {
                            page.openPanel(grid.cellValue(row, 0));
                        }
                    }
                }
            }
        }
    }
}
