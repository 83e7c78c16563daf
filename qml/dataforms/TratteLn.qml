import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The route form of format-0 projects: notes, lengths, end nodes, inspection marks, the
// infrastructure's characteristics, ducts and cables, attachments. Opened from the map on
// the model's current route.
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

    title: FormRecord.title("Tratta", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (code === "")
            code = ediDb.getCurrentSegment();
        var rec = ediDb.getFormTratteLn(code, originalMode);
        if (FormRecord.isFound(rec))
            lens = ediDb.getLenTratti(code, rec.num_tratti, originalMode);
        DiffMan.compareTxtString(page, notesLabel, notesField, rec.notes);
        DiffMan.compareTxtString(page, lenLabel, lenValue, DiffMan.cmToMt(rec.lun_tratto_cm + lens.lun));
        DiffMan.compareTxtString(page, ripLabel, ripValue, DiffMan.cmToMt(rec.ripristino_cm + lens.rip));
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = rec.notes === undefined ? "" : rec.notes;
        if (!originalMode && found)
            endNodes.load(rec);
        groupsBox.zaruruza.code = code;
        groupsBox.zaruruza.load();
        loadFlag = false;
    }

    // The end node's code and category; "Assente" without one.
    function endText(pkid) {
        if (!(pkid > 0))
            return "Assente";
        var nodeCode = ediDb.getNttCode(0, pkid);
        var node = ediDb.getFormNodiPt(nodeCode, false);
        return nodeCode + " - " + ediDb.decoValue("idcategoria_nodo", Number(node.fk_categoria_nodo), "N.D.", true);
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

    function push(qml, param) {
        if (saveData())
            mainWindow.pushStackViewId(qml, param);
    }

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
                Label { id: ripLabel; text: "Ripristino:" }
                Label {
                    id: ripValue
                    text: DiffMan.cmToMt(Number(page.loadedRec.ripristino_cm) + Number(page.lens.rip))
                }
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
                Label { text: "Proprietario:" }
                Label { text: page.deco("idproprietario_all", page.loadedRec.fk_proprietario) }
                Label { text: "Diritto:" }
                Label { text: page.deco("iddiritto", page.loadedRec.fk_diritto) }
                Label { text: "Categoria:" }
                Label { text: page.deco("idcategoria_inf", page.loadedRec.fk_categoria_inf) }
                Label { text: "Scavo:" }
                Label { text: page.deco("idtipologia", page.loadedRec.fk_tipologia) }
                Label { text: "Posa:" }
                Label { text: page.deco("idsedeposa", page.loadedRec.fk_sedeposa) }
                Label { text: "Materiale:" }
                Label { text: page.deco("idmateriale", page.loadedRec.fk_materiale) }
                Button {
                    objectName: "editInf"
                    text: "Modifica"
                    onClicked: page.push("dataforms/TratteInf.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Tubi/Cavi/Fibre"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 4
                Label { text: "Tubi presenti:" }
                Label { objectName: "numTubi"; text: String(page.loadedRec.num_tubi) }
                Label { text: "Da progetto:"; visible: page.loadedRec.rl_num_tubi > 0 }
                Label { text: String(page.loadedRec.rl_num_tubi); visible: page.loadedRec.rl_num_tubi > 0 }
                Label { text: "Fibre nei tubi:" }
                Label { objectName: "numCavi"; text: String(page.loadedRec.num_cavi) }
                Label { text: "Da progetto:"; visible: page.loadedRec.rl_num_cavi > 0 }
                Label { text: String(page.loadedRec.rl_num_cavi); visible: page.loadedRec.rl_num_cavi > 0 }
                Button {
                    objectName: "editTubi"
                    text: "Tubi"
                    visible: page.loadedRec.has_inf === true
                    onClicked: page.push("dataforms/TratteTubi.qml", page.loadedRec.code_tratta_inf)
                }
            }
        }

        GroupBox {
            title: "Allegati"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Foto:" }
                Label { text: String(page.loadedRec.num_foto) }
                Label { text: "Audio:" }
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
