import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The node form of format-1 projects: notes and address, registry, groups, inspection
// marks, the as-built characteristics by sheet kind, bays and splices, accessories and
// attachments, each opening its own page. Opened on the model's current node.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool hasClipboard: found && !frozen
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property int scheda: found ? Number(loadedRec.scheda) : 1
    property alias clipboard: clipboard

    title: FormRecord.title("Nodo", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (code === "")
            code = ediDb.getCurrentNode();
        var rec = ediDb.getFormNodiPtAb(code, originalMode);
        DiffMan.compareTxtString(page, notesLabel, notesField, rec.notes);
        DiffMan.compareTxtString(page, addressLabel, addressField, rec.indirizzo);
        DiffMan.compareTxtString(page, civicoLabel, civicoField, rec.civico);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        notesField.text = text(rec.notes);
        addressField.text = text(rec.indirizzo);
        civicoField.text = text(rec.civico);
        zaruruza.code = code;
        zaruruza.load();
        loadFlag = false;
    }

    function text(value) {
        return value === undefined || value === null ? "" : String(value);
    }

    function deco(table, value) {
        return ediDb.decoValue(table, Number(value), "N.D.", true);
    }

    function schedaText() {
        return deco("IDSCHEDA_NODI", loadedRec.scheda) + " - "
            + ediDb.decoValueField("IDMAN_BH", Number(loadedRec.fk_man_bh), "N.D.", "sigla", true);
    }

    function categoriaText() {
        return deco("IDSPEC_ID", loadedRec.fk_spec_id) + (Number(loadedRec.fl_riempimento) === 1 ? " a riempimento" : "");
    }

    function ripristinoText() {
        return DiffMan.cmToMtNoM(Number(loadedRec.ripristino_lun_cm)) + " x "
            + DiffMan.cmToMt(Number(loadedRec.ripristino_cm)) + " "
            + ediDb.decoValue("IDRIPRISTINO", Number(loadedRec.fk_ripristino), "ND", true);
    }

    function accText() {
        return Number(loadedRec.num_acc) > 0 ? loadedRec.num_acc + " Tipo: " + loadedRec.acc : "Nessuno";
    }

    function saveData() {
        if (originalMode)
            return true;
        toSaveRec.notes = notesField.text;
        toSaveRec.indirizzo = addressField.text;
        toSaveRec.civico = civicoField.text;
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

    function openClipboard() {
        clipboard.open();
    }

    function push(qml, param) {
        if (saveData())
            mainWindow.pushStackViewId(qml, param);
    }

    CompClipboard {
        id: clipboard
        objectName: "clipboard"
        code: page.code
        page: page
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
                    TextField {
                        id: addressField
                        objectName: "addressField"
                        Layout.fillWidth: true
                        selectByMouse: true
                        enabled: !page.frozen && mainWindow.canDo(4 + 2 + 1)
                    }
                    Label { id: civicoLabel; text: "Civ:" }
                    TextField {
                        id: civicoField
                        objectName: "civicoField"
                        Layout.preferredWidth: 80
                        selectByMouse: true
                        enabled: !page.frozen && mainWindow.canDo(4 + 2 + 1)
                    }
                }
                RowLayout {
                    Label { text: "Amministratori:" }
                    Label {
                        objectName: "anagDescr"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: page.loadedRec.anag_descr ? page.loadedRec.anag_descr : "Nessuno"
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
                    objectName: "groups"
                    Layout.fillWidth: true
                    nttCode: page.code
                    nttTable: "ntt_gr_nodi"
                    record: Object.assign({}, page.loadedRec,
                                          { gruppi_descr: page.loadedRec.gruppi_descr ? page.loadedRec.gruppi_descr : "Nessuno" })
                    proposal: addressField.text + " " + civicoField.text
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
                Label { text: "Scheda:" }
                Label { objectName: "schedaValue"; text: page.found ? page.schedaText() : "" }
                Label { text: "Nome:"; visible: page.scheda === 2 || page.scheda === 5 }
                Label {
                    objectName: "nomeValue"
                    visible: page.scheda === 2 || page.scheda === 5
                    text: page.text(page.loadedRec.label)
                }
                Label { text: "Proprietario:"; visible: page.scheda === 1 || page.scheda === 3 || page.scheda === 4 }
                Label {
                    objectName: "proprietarioValue"
                    visible: page.scheda === 1 || page.scheda === 3 || page.scheda === 4
                    text: page.deco("IDPROPRI", page.loadedRec.fk_propri)
                }
                Label { text: "Categoria:"; visible: page.scheda === 1 || page.scheda === 2 }
                Label {
                    objectName: "categoriaValue"
                    visible: page.scheda === 1 || page.scheda === 2
                    text: page.found ? page.categoriaText() : ""
                }
                Label { text: "Categoria:"; visible: page.scheda === 0 }
                Label {
                    objectName: "buildingTypeValue"
                    visible: page.scheda === 0
                    text: page.deco("IDBUILDING_TYPE", page.loadedRec.fk_building_type)
                }
                Label { text: "Num UI:"; visible: page.scheda === 0 }
                Label { objectName: "numUiValue"; visible: page.scheda === 0; text: page.text(page.loadedRec.ebw_totale) }
                Label { text: "Stato avanzamento:" }
                Label { objectName: "avanzaValue"; text: page.deco("IDAVANZA", page.loadedRec.fk_avanza) }
                Label { text: "Cantiere:" }
                Label { objectName: "cantiereValue"; text: page.deco("IDCANTIERE", page.loadedRec.fk_cantiere) }
                Label { text: "Ripristino:"; visible: page.scheda !== 0 }
                Label {
                    objectName: "ripristinoValue"
                    visible: page.scheda !== 0
                    text: page.found ? page.ripristinoText() : ""
                }
                Button {
                    objectName: "editInf"
                    text: "Modifica"
                    onClicked: page.push("dataforms/NodiInfAb.qml", page.code)
                }
            }
        }

        GroupBox {
            title: "Infrastruttura di rete"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 4
                Label { text: "Punti di snodo:" }
                Label { objectName: "numRete0"; text: page.text(page.loadedRec.num_rete_0) }
                Label {
                    objectName: "rete0"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: page.text(page.loadedRec.rete_0)
                }
                ToolButton {
                    objectName: "openRete"
                    Layout.rowSpan: 2
                    text: FaVariables.fa_folder_open
                    font.family: FaVariables.solid
                    onClicked: page.push("dataforms/NodiReteAb.qml", page.loadedRec.code)
                }
                Label { text: "Giunti:" }
                Label { objectName: "numRete1"; text: page.text(page.loadedRec.num_rete_1) }
                Label {
                    objectName: "rete1"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: page.text(page.loadedRec.rete_1)
                }
            }
        }

        GroupBox {
            title: "Accessori"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Accesori:" }
                Label {
                    objectName: "accValue"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: page.found ? page.accText() : ""
                }
                ToolButton {
                    objectName: "openItems"
                    text: FaVariables.fa_folder_open
                    font.family: FaVariables.solid
                    onClicked: page.push("dataforms/NodiItems.qml",
                                         { nodoCode: page.loadedRec.code, nodoTipo: page.scheda === 0 ? "E" : "N" })
                }
            }
        }

        GroupBox {
            title: "Allegati"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                Label { text: "Foto:" }
                Label { objectName: "numFoto"; text: page.text(page.loadedRec.num_foto) }
                Label { text: "Audio:" }
                Label { text: page.text(page.loadedRec.num_audio) }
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
}
