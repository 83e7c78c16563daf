import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The node form of format-0 projects: notes and address, registry, groups, inspection
// marks and the summaries of the node's infrastructure, network items, house numbers and
// attachments, each opening its own page. Opened on the model's current node.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    // The address as shown; the picker changes it, the save writes it.
    property string indirizzo: ""
    property string civico: ""
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool building: loadedRec.fk_categoria_nodo === 27 || loadedRec.fk_categoria_nodo === 13
    property alias civicoPopup: civicoPopup
    property alias civicoPanel: civicoPanel

    title: FormRecord.title("Nodo", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (code === "")
            code = ediDb.getCurrentNode();
        var rec = ediDb.getFormNodiPt(code, originalMode);
        DiffMan.compareTxtString(page, notesLabel, notesField, rec.notes);
        DiffMan.compareTxtString(page, addressLabel, indirizzo, rec.indirizzo);
        DiffMan.compareTxtString(page, civicoLabel, civico, rec.civico);
        DiffMan.compareTxtString(page, labelCaption, labelValue, rec.etichetta);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = rec.notes === undefined ? "" : rec.notes;
        indirizzo = rec.indirizzo === undefined ? "" : rec.indirizzo;
        civico = rec.civico === undefined ? "" : rec.civico;
        zaruruza.code = code;
        zaruruza.load();
        loadFlag = false;
    }

    function deco(table, value) {
        return ediDb.decoValue(table, Number(value), "N.D.", true);
    }

    function orNone(text) {
        return text === undefined || text === null || text === "" ? "Nessuno" : text;
    }

    function saveData() {
        if (originalMode)
            return true;
        toSaveRec.notes = notesField.text;
        toSaveRec.indirizzo = indirizzo;
        toSaveRec.civico = civico;
        if (found && !frozen)
            zaruruza.save(originalMode);
        var saved = FormRecord.saveRecord(originalMode, loadedRec, toSaveRec, ediDb.setFormNodiPt);
        if (saved && FormRecord.isFound(loadedRec) && FormRecord.differs(loadedRec, toSaveRec))
            loadData();
        return saved;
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

    function copyAddress() {
        ediDb.textToClipbard(indirizzo + ", " + civico);
    }

    function searchCivico() {
        civicoPanel.newSession(indirizzo);
        civicoPopup.open();
    }

    RecordFormBody {
        found: page.found

        GroupBox {
            title: "Nodo"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                RowLayout {
                    Label { id: notesLabel; text: "Note:" }
                    TextField {
                        id: notesField
                        objectName: "notesField"
                        Layout.fillWidth: true
                        placeholderText: "<note utente>"
                        selectByMouse: true
                        enabled: !page.frozen && mainWindow.canDo(4 + 2 + 1)
                    }
                }
                RowLayout {
                    Label { id: addressLabel; text: "Indirizzo:" }
                    Label {
                        objectName: "addressValue"
                        text: page.orNone(page.indirizzo)
                    }
                    Label { id: civicoLabel; text: "Civ:"; visible: page.indirizzo !== "" }
                    Label {
                        objectName: "civicoValue"
                        visible: page.indirizzo !== ""
                        text: page.civico
                    }
                    Item { Layout.fillWidth: true }
                    ToolButton {
                        objectName: "copyAddress"
                        text: FaVariables.fa_copy
                        font.family: FaVariables.solid
                        ToolTip.visible: hovered
                        ToolTip.text: "Copia negli appunti"
                        onClicked: page.copyAddress()
                    }
                    ToolButton {
                        objectName: "searchCivico"
                        enabled: !page.frozen && mainWindow.canDo(4 + 2 + 1)
                        text: FaVariables.fa_search
                        font.family: FaVariables.solid
                        ToolTip.visible: hovered
                        ToolTip.text: "Cerca civico"
                        onClicked: page.searchCivico()
                    }
                }
                RowLayout {
                    Label { text: "Amministratori:" }
                    Label {
                        objectName: "anagDescr"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: page.orNone(page.loadedRec.anag_descr)
                    }
                    ToolButton {
                        objectName: "openAnagrafica"
                        text: FaVariables.fa_address_book
                        font.family: FaVariables.solid
                        ToolTip.visible: hovered
                        ToolTip.text: "Apri lista amministratori"
                        onClicked: page.push("dataforms/AnagraficaList.qml",
                                             { nodo: page.code, canLink: false, selectAndClose: false })
                    }
                }
                CompGruppiNtt {
                    id: groups
                    objectName: "groups"
                    Layout.fillWidth: true
                    nttCode: page.code
                    nttTable: "ntt_gr_nodi"
                    record: Object.assign({}, page.loadedRec, { gruppi_descr: page.orNone(page.loadedRec.gruppi_descr) })
                    proposal: page.indirizzo + " " + page.civico
                    onReloadForm: page.loadData()
                }
                CompZaruruza {
                    id: zaruruza
                    objectName: "zaruruza"
                    Layout.fillWidth: true
                    tname: "zaruruza_nodi"
                }
            }
        }

        GroupBox {
            title: "Caratteristiche principali"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: labelCaption; objectName: "labelCaption"; text: page.building ? "Num. UI:" : "Etichetta:" }
                Label { id: labelValue; objectName: "labelValue"; text: page.loadedRec.etichetta !== undefined ? page.loadedRec.etichetta : "" }
                Label { text: "Categoria:" }
                Label { objectName: "categoria"; text: page.deco("idcategoria_nodo", page.loadedRec.fk_categoria_nodo) }
                Label { text: "Proprietario:" }
                Label { text: page.deco("idproprietario_all", page.loadedRec.fk_proprietario) }
                Label { text: "Posa:" }
                Label { text: page.deco("idtipoposa", page.loadedRec.fk_tipoposa) }
                Label { text: "Materiale:" }
                Label { text: page.deco("idmateriale", page.loadedRec.fk_materiale) }
                Button {
                    objectName: "editInf"
                    text: "Modifica"
                    onClicked: page.push("dataforms/NodiInf.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Infrastruttura di rete"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Elementi:" }
                Label { objectName: "numRete"; text: String(page.loadedRec.num_rete) }
                Label { text: "Edifici collegati:" }
                Label { objectName: "numBuildings"; text: String(page.loadedRec.num_buildings) }
                Label { text: "Ui:" }
                Label { objectName: "numUi"; text: String(page.loadedRec.num_ui) }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "editRete"
                    text: "Modifica"
                    onClicked: page.push("dataforms/NodiRete.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Associazione civici"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                RowLayout {
                    Label { text: "Civici:" }
                    Label { objectName: "numCivici"; text: String(page.loadedRec.num_roe_civici) }
                    Label { text: "Ui res:" }
                    Label { text: String(page.loadedRec.num_roe_civici_ui_res) }
                    Label { text: "Ui bus:" }
                    Label { text: String(page.loadedRec.num_roe_civici_ui_bus) }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "editCivici"
                        text: "Modifica"
                        onClicked: page.push("dataforms/RoeCivico.qml", page.code)
                    }
                }
                Label {
                    objectName: "roeCivici"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: page.loadedRec.roe_civici !== undefined ? page.loadedRec.roe_civici : ""
                }
            }
        }

        GroupBox {
            title: "Allegati"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Foto:" }
                Label { objectName: "numFoto"; text: String(page.loadedRec.num_foto) }
                Label { text: "Audio:" }
                Label { text: String(page.loadedRec.num_audio) }
                Item { Layout.fillWidth: true }
                ToolButton {
                    objectName: "attachments"
                    text: FaVariables.fa_paperclip
                    font.family: FaVariables.solid
                    onClicked: page.push("vrelt/AttachForm.qml",
                                         { title: "Nodo", parentCode: page.loadedRec.code, tname: "node_photos",
                                           idSelected: 0 })
                }
            }
        }
    }

    Popup {
        id: civicoPopup
        objectName: "civicoPopup"
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(page.width - 20, 600)
        height: Math.min(page.height - 20, 500)
        x: (page.width - width) / 2
        y: 10
        PanelCivico {
            id: civicoPanel
            objectName: "civicoPanel"
            anchors.fill: parent
            onDoPick: {
                page.indirizzo = indirizzo;
                page.civico = civico;
                civicoPopup.close();
            }
        }
    }
}
