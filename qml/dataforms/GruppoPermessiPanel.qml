import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../vrelt/vykcomponents"

// One permit: type, issuing body, flags and the two dates. "Richiesti" follows the request
// date and the other way round; "Ottenuto" and "Negato" exclude each other.
Item {
    id: panel

    property var record: ({})
    property string untouched: ""
    property string groupCode: ""
    property alias tipo: tipoField.text
    property alias ente: enteCombo
    property alias necessari: necBox
    property alias richiesti: ricBox
    property alias ottenuto: ottBox
    property alias negato: negBox
    property alias nullaOsta: nullaBox
    property alias vincolo: vincoloBox
    property alias silenzio: silBox
    property alias dtRichiesta: dtRicField
    property alias dtPermesso: dtPermField

    signal recSaved()
    signal closePanel()

    function setDoc(pkid, code) {
        groupCode = code ? code : "";
        record = ediDb.getFormGrPermesso(pkid);
        untouched = JSON.stringify(record);
        tipoField.text = record.tipo_permesso;
        var bodies = ediDb.decoGet("iddoc_ente");
        enteModel.clear();
        enteModel.append({ pkid: 0, descr: "" });
        var chosen = 0;
        for (var i = 0; i < bodies.length; ++i) {
            enteModel.append({ pkid: bodies[i].pkid, descr: bodies[i].descr });
            if (bodies[i].pkid === record.fk_doc_ente)
                chosen = i + 1;
        }
        enteCombo.currentIndex = chosen;
        necBox.checked = record.fl_necessari > 0;
        ottBox.checked = record.fl_ottenuto === 1;
        negBox.checked = record.fl_ottenuto === 2;
        nullaBox.checked = record.fl_nulla_osta > 0;
        vincoloBox.checked = record.fl_vincolo > 0;
        silBox.checked = record.fl_sil_ass > 0;
        dtRicField.fromText(record.dt_richiesta);
        dtPermField.fromText(record.dt_ricevuta);
        ricBox.checked = record.dt_richiesta !== "";
    }

    function enteId() {
        return enteCombo.currentIndex >= 0 ? enteModel.get(enteCombo.currentIndex).pkid : 0;
    }

    function save() {
        if (tipoField.text.trim() === "") {
            msgDlg.displayModal("Salvataggio", "Impossibile continuare\nManca tipo permesso", false, "");
            return false;
        }
        if (enteId() === 0) {
            msgDlg.displayModal("Salvataggio", "Impossibile continuare\nManca ente", false, "");
            return false;
        }
        var rec = JSON.parse(JSON.stringify(record));
        rec.tipo_permesso = tipoField.text;
        rec.fk_doc_ente = enteId();
        rec.fl_necessari = necBox.checked ? 1 : 0;
        rec.fl_nulla_osta = nullaBox.checked ? 1 : 0;
        rec.fl_vincolo = vincoloBox.checked ? 1 : 0;
        rec.fl_sil_ass = silBox.checked ? 1 : 0;
        rec.fl_ottenuto = ottBox.checked ? 1 : (negBox.checked ? 2 : 0);
        rec.dt_richiesta = dtRicField.toText();
        rec.dt_ricevuta = dtPermField.toText();
        rec.code_gr_master = groupCode;
        if (JSON.stringify(rec) === untouched)
            return true;
        return ediDb.setFormGrPermesso(rec);
    }

    ListModel { id: enteModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Label { text: "Tipo" }
        TextField {
            id: tipoField
            Layout.fillWidth: true
            placeholderText: "Immetti tipo permesso"
            selectByMouse: true
        }
        Label { text: "Ente rilascio" }
        ComboBox {
            id: enteCombo
            Layout.fillWidth: true
            model: enteModel
            textRole: "descr"
        }
        Flow {
            Layout.fillWidth: true
            CheckBox { id: necBox; text: "Necessari" }
            CheckBox {
                id: ricBox
                text: "Richiesti"
                onToggled: {
                    if (checked && dtRicField.toText() === "")
                        dtRicField.dateSel = new Date();
                    else if (!checked)
                        dtRicField.dateSel = null;
                }
            }
            CheckBox {
                id: ottBox
                text: "Ottenuto"
                onCheckedChanged: if (checked) negBox.checked = false
            }
            CheckBox {
                id: negBox
                text: "Negato"
                onCheckedChanged: if (checked) ottBox.checked = false
            }
        }
        Flow {
            Layout.fillWidth: true
            CheckBox { id: nullaBox; text: "Nulla Osta" }
            CheckBox { id: vincoloBox; text: "Vincolo" }
            CheckBox { id: silBox; text: "Silenzio assenso" }
        }
        RowLayout {
            Label { text: "Dt richiesta" }
            CompTextDate {
                id: dtRicField
                placeholderText: "Immetti data"
                onDateSelChanged: ricBox.checked = dateSel !== null && dateSel !== undefined
            }
        }
        RowLayout {
            Label { text: "Dt permesso" }
            CompTextDate { id: dtPermField; placeholderText: "Immetti data" }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Button {
                objectName: "savePermit"
                text: "Salva e chiudi"
                enabled: !mainWindow.prjIsReadOnly
                onClicked: {
                    if (panel.save())
                        panel.recSaved();
                }
            }
            Button { text: "Annulla"; onClicked: panel.closePanel() }
        }
    }
}
