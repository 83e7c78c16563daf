import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// A route's lengths, its added piece and its sub-routes; the number of sub-routes is the
// only value edited here (saving fewer prunes the rows above the new count).
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property var subs: []
    property var addu: ({})
    property int numTratti: 0
    // The highest count shown since the record was read: "+" makes the rows up to it.
    property int shownMax: 0
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool editable: !frozen && !mainWindow.prjIsReadOnly
    readonly property int subsLength: {
        var sum = 0;
        for (var i = 0; i < subs.length; ++i)
            sum += Number(subs[i].lun_tratto_cm) || 0;
        return sum;
    }

    title: FormRecord.title("Tratta dettagli", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function deco(table, value) {
        return ediDb.decoValue(table, Number(value), "N.D.", true);
    }

    function loadData() {
        if (!code)
            return;
        var rec = ediDb.getFormTratteInf(code, originalMode);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!found)
            return;
        var shown = numTratti;
        numTratti = Number(rec.num_tratti);
        if (!loadFlag)
            DiffMan.markLabel(lblNum, shown !== numTratti);
        shownMax = numTratti;
        subs = ediDb.getFormTratteInfSub(code, numTratti, originalMode);
        addu = rec.num_addu > 0 ? ediDb.getFormTratteInf(code + "_ADDU", originalMode) : ({});
        loadFlag = false;
    }

    function setCount(count) {
        if (count < 0)
            return;
        numTratti = count;
        shownMax = Math.max(shownMax, count);
        subs = ediDb.getFormTratteInfSub(code, count, originalMode);
    }

    function saveData() {
        if (!editable || !found)
            return true;
        toSaveRec.num_tratti = numTratti;
        if (FormRecord.differs(loadedRec, toSaveRec))
            return ediDb.setFormTratteInf(toSaveRec) === true;
        // Sub-routes added and taken away again: recomputing the route removes their rows.
        if (shownMax > Number(loadedRec.num_tratti)) {
            if (!ediDb.updFormTratteLn(code))
                return false;
            shownMax = numTratti;
        }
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

    Label {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !page.found
        text: "Dati non presenti"
    }

    FormFlickable {
        anchors.fill: parent
        visible: page.found
        contentHeight: column.implicitHeight + 16

        ColumnLayout {
            id: column
            width: parent.width - 16
            x: 8
            y: 8

            GroupBox {
                title: "Caratteristiche principali"
                Layout.fillWidth: true
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { text: "Lun. tratto principale:" }
                    Label { text: DiffMan.cmToMt(Number(page.loadedRec.lun_tratto_cm)) }
                    Label { text: "Lun. tratti aggiuntivi:" }
                    Label { objectName: "subsLength"; text: DiffMan.cmToMt(page.subsLength) }
                    Label { text: "Lun. totale:" }
                    Label { text: DiffMan.cmToMt(Number(page.loadedRec.lun_tratto_cm) + page.subsLength) }
                    Label { text: "Proprietario:" }
                    Label { text: page.deco("idproprietario_all", page.loadedRec.fk_proprietario) }
                    Label { text: "Diritto:" }
                    Label { text: page.deco("iddiritto", page.loadedRec.fk_diritto) }
                    Label { text: "Categoria:" }
                    Label { id: categoria; text: page.deco("idcategoria_inf", page.loadedRec.fk_categoria_inf) }
                    Label { text: "Tipo:" }
                    Label { text: page.deco("idtipologia", page.loadedRec.fk_tipologia) }
                    Label { text: "Posa:" }
                    Label { text: page.deco("idsedeposa", page.loadedRec.fk_sedeposa) }
                    Label { text: "Materiale:" }
                    Label { text: page.deco("idmateriale", page.loadedRec.fk_materiale) }
                }
            }

            GroupBox {
                title: "Adduzione"
                Layout.fillWidth: true
                visible: categoria.text.indexOf("ADDUZIONE") < 0
                RowLayout {
                    anchors.fill: parent
                    visible: FormRecord.isFound(page.addu)
                    Label { text: "Lunghezza dichiarata:" }
                    Label { text: DiffMan.cmToMt(Number(page.addu.lun_tratto_cm)) }
                    Button { text: "Caratteristiche"; onClicked: page.push("dataforms/TratteInf.qml", page.addu.code_tratta) }
                    Button { text: "Tubi"; onClicked: page.push("dataforms/TratteTubi.qml", page.addu.code) }
                }
                Button {
                    objectName: "createAddu"
                    visible: !FormRecord.isFound(page.addu)
                    enabled: page.editable
                    text: "Crea adduzione"
                    onClicked: {
                        if (ediDb.createFormTratteAddu(page.code, false))
                            page.loadData();
                    }
                }
            }

            GroupBox {
                title: "Tratti"
                Layout.fillWidth: true
                ColumnLayout {
                    anchors.fill: parent
                    RowLayout {
                        visible: page.loadedRec.is_sub !== true
                        Label { id: lblNum; objectName: "lblNum"; text: "Numero tratti:" }
                        Label { objectName: "numTratti"; text: String(page.numTratti) }
                        Button {
                            objectName: "minusButton"
                            text: "-"
                            enabled: page.editable
                            onClicked: page.setCount(page.numTratti - 1)
                        }
                        Button {
                            objectName: "plusButton"
                            text: "+"
                            enabled: page.editable
                            onClicked: page.setCount(page.numTratti + 1)
                        }
                    }
                    GridLayout {
                        columns: 7
                        Label { text: "" }
                        Label { text: "" }
                        Label { text: "L (m)" }
                        Label { text: "Categoria" }
                        Label { text: "Tipo" }
                        Label { text: "Sede" }
                        Label { text: "Materiale" }
                        Repeater {
                            model: page.subs
                            delegate: Button {
                                Layout.row: index + 1
                                Layout.column: 0
                                text: "..."
                                onClicked: page.push("dataforms/TratteInf.qml", modelData.code_tratta)
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Button {
                                Layout.row: index + 1
                                Layout.column: 1
                                text: "Tubi"
                                onClicked: page.push("dataforms/TratteTubi.qml", modelData.code)
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Label {
                                Layout.row: index + 1
                                Layout.column: 2
                                text: DiffMan.cmToMtNoM(Number(modelData.lun_tratto_cm))
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Label {
                                Layout.row: index + 1
                                Layout.column: 3
                                text: page.deco("idcategoria_inf", modelData.fk_categoria_inf)
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Label {
                                Layout.row: index + 1
                                Layout.column: 4
                                text: page.deco("idtipologia", modelData.fk_tipologia)
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Label {
                                Layout.row: index + 1
                                Layout.column: 5
                                text: page.deco("idsedeposa", modelData.fk_sedeposa)
                            }
                        }
                        Repeater {
                            model: page.subs
                            delegate: Label {
                                Layout.row: index + 1
                                Layout.column: 6
                                text: page.deco("idmateriale", modelData.fk_materiale)
                            }
                        }
                    }
                }
            }
        }
    }
}
