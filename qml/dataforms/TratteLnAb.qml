import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The route form of format-1 projects: notes, lengths, end nodes, inspection marks, the
// as-built characteristics, cables (sheaths) with their fibres, minitubes, attachments, and
// the copy and paste of the route's properties. Opened from the map on the current route.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property var lens: ({ lun: 0, rip: 0 })
    // DiffMan context: nothing is marked on the first load.
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool underground: Number(loadedRec.scheda) === 0
    readonly property bool hasClipboard: found && !originalMode
    property bool shownOnce: false

    title: FormRecord.title("Tratta", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        // Back from the cable pages with a cable to show: the map takes over.
        if (shownOnce && mainWindow.selectedCavoForMap > 0) {
            Qt.callLater(mainWindow.popStackView);
            return;
        }
        shownOnce = true;
        if (code === "")
            code = ediDb.getCurrentSegment();
        var rec = ediDb.getFormTratteLnAb(code, originalMode);
        if (FormRecord.isFound(rec))
            lens = ediDb.getLenTrattiAb(code, rec.num_tratti, originalMode);
        DiffMan.compareTxtString(page, notesLabel, notesField, rec.notes);
        DiffMan.compareTxtString(page, lenLabel, lenValue, DiffMan.cmToMt(rec.lun_tratto_cm + lens.lun));
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = rec.notes === undefined ? "" : rec.notes;
        if (!originalMode && found)
            endNodes.load(rec);
        groupsBox.zaruruza.code = code;
        groupsBox.zaruruza.load();
        loadFlag = false;
    }

    // The end node's code and sheet kind; "Assente" without one.
    function endText(pkid) {
        if (!(pkid > 0))
            return "Assente";
        var nodeCode = ediDb.getNttCode(0, pkid);
        var node = typeof ediDb.getFormNodiPtAb === "function" ? ediDb.getFormNodiPtAb(nodeCode, false)
                                                                : ediDb.getFormNodiInfAb(nodeCode, false);
        return nodeCode + " - " + ediDb.decoValue("IDSCHEDA_NODI", Number(node.scheda), "N.D.", true);
    }

    function openClipboard() {
        clipboard.open();
    }

    function deco(table, value) {
        return ediDb.decoValue(table, Number(value), "N.D.", true);
    }

    function saveData() {
        if (frozen || !found)
            return true;
        groupsBox.zaruruza.save(originalMode);
        toSaveRec.notes = notesField.text;
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (!ediDb.setFormTratteLn(toSaveRec))
            return false;
        loadData();
        return true;
    }

    function openOptions() {
        if (!saveData())
            return;
        originalMode = !originalMode;
        loadData();
    }

    function restorationText() {
        return DiffMan.cmToMtNoM(Number(loadedRec.ripristino_lun_cm)) + " x " + DiffMan.cmToMt(Number(loadedRec.ripristino_cm))
            + " " + ediDb.decoValue("IDRIPRISTINO", Number(loadedRec.fk_ripristino), "ND", true);
    }

    function push(qml, param) {
        if (saveData())
            mainWindow.pushStackViewId(qml, param);
    }

    CompClipboard {
        id: clipboard
        objectName: "clipboard"
        isRoute: true
        code: page.code
    }
    // Set here: inside the menu, "page" would name its own property.
    Component.onCompleted: clipboard.page = page

    RecordFormBody {
        found: page.found

        GroupBox {
            title: "Generale"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: notesLabel; objectName: "notesLabel"; text: "Note:" }
                TextField {
                    id: notesField
                    objectName: "notesField"
                    Layout.fillWidth: true
                    placeholderText: "<note utente>"
                    enabled: !page.frozen && mainWindow.canDo(4 + 2 + 1)
                }
                Label { id: lenLabel; text: "Lunghezza:" }
                Label {
                    id: lenValue
                    objectName: "lenValue"
                    text: DiffMan.cmToMt(Number(page.loadedRec.lun_tratto_cm) + Number(page.lens.lun))
                }
                Label { text: "Gis:" }
                Label { objectName: "gisValue"; text: DiffMan.cmToMt(Number(page.loadedRec.lunghezza_gis)) }
                Label { text: "Ripristino:"; visible: page.underground }
                Label { objectName: "ripValue"; text: page.restorationText(); visible: page.underground }
            }
        }

        RouteEndNodes {
            id: endNodes
            Layout.fillWidth: true
            form: page
        }

        RecordGroupsBox {
            id: groupsBox
            Layout.fillWidth: true
            form: page
            groupsTable: "ntt_gr_tratte"
            marksTable: "zaruruza_tratte"
        }

        GroupBox {
            title: "Caratteristiche principali"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { text: "Scheda:" }
                Label {
                    objectName: "schedaValue"
                    text: "%1 - %2".arg(page.deco("IDSCHEDA_TRATTE", page.loadedRec.scheda))
                                   .arg(ediDb.decoValueField("IDMAN_BH", Number(page.loadedRec.fk_man_bh), "N.D.",
                                                             "sigla", true))
                }
                Label { text: "Shp ID:" }
                Label { text: String(page.loadedRec.shp_id || "") }
                Label { text: "Proprietario:" }
                Label { text: page.deco("idpropri", page.loadedRec.fk_propri) }
                Label { text: "Tipo:" }
                Label {
                    objectName: "tipoValue"
                    text: page.underground ? page.deco("idebw_tipo_p", page.loadedRec.fk_ebw_tipo)
                                           : page.deco("idguy_type", page.loadedRec.fk_guy_type)
                }
                Label { text: "Avanzamento:" }
                Label { objectName: "avanzaValue"; text: page.deco("idavanza", page.loadedRec.fk_avanza) }
                Label { text: "Cantiere:" }
                Label { text: page.deco("idcantiere", page.loadedRec.fk_cantiere) }
                Button {
                    objectName: "editInf"
                    text: "Modifica"
                    onClicked: page.push("dataforms/TratteInfAb.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Cavi / Fibre"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { text: "Cavi presenti:" }
                Label {
                    objectName: "numCavi"
                    text: "%1 (posati: %2)".arg(page.loadedRec.num_cavi).arg(page.loadedRec.num_posati)
                }
                Label { text: "Da progetto:"; visible: page.loadedRec.rl_num_cavi > 0 }
                Label { text: String(page.loadedRec.rl_num_cavi); visible: page.loadedRec.rl_num_cavi > 0 }
                Label { text: "Fibre (n°:tipo):" }
                Label { objectName: "numFibre"; text: String(page.loadedRec.num_fibre || "") }
                Button {
                    objectName: "editCavi"
                    text: "Cavi"
                    visible: page.loadedRec.has_inf === true
                    onClicked: page.push("dataforms/TratteSheathAb.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Tubi"
            Layout.fillWidth: true
            visible: page.underground
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { text: "Tubi presenti:" }
                Label { objectName: "numTubi"; text: String(page.loadedRec.num_mtubi) }
                Label { text: "Da progetto:"; visible: page.loadedRec.rl_num_tubi > 0 }
                Label { text: String(page.loadedRec.rl_num_tubi); visible: page.loadedRec.rl_num_tubi > 0 }
                Label { text: "Tipo tubi:" }
                Label { objectName: "tipoTubi"; text: String(page.loadedRec.tipo_mtubi || "") }
                Button {
                    objectName: "editTubi"
                    text: "Tubi"
                    visible: page.loadedRec.has_inf === true && page.underground
                    onClicked: page.push("dataforms/TratteTubiAb.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Allegati"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Num Foto:" }
                Label { text: String(page.loadedRec.num_foto) }
                Label { text: "Num Audio:" }
                Label { text: String(page.loadedRec.num_audio) }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "attachments"
                    text: "Allegati"
                    onClicked: page.push("vrelt/AttachForm.qml",
                                         { title: "Tratta", parentCode: page.code, tname: "segment_photos",
                                           idSelected: 0 })
                }
            }
        }
    }
}
