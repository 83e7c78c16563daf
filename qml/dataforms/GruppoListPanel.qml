import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One group's title and type. The session group is shown, never saved; a group with
// permits keeps its type.
Item {
    id: panel

    property var record: ({})
    property string nttCode: ""
    property string nttTable: ""
    property alias titolo: titoloField.text
    property alias zone: zoneRadio.checked
    readonly property bool isSession: record.code === "TMP"

    signal recSaved()
    signal closePanel()

    function setDoc(pkid, code, table) {
        nttCode = code ? code : "";
        nttTable = table ? table : "";
        record = ediDb.getFormGruppo(pkid, true);
        titoloField.text = record.titolo;
        zoneRadio.checked = record.gr_type === 1;
        permRadio.checked = record.gr_type !== 1;
    }

    function refuse(text) {
        msgDlg.displayModal("Salvataggio", text, false, "");
        return false;
    }

    function save() {
        var title = titoloField.text.trim();
        var type = zoneRadio.checked ? 1 : 0;
        if (title === "")
            return refuse("Impossibile continuare\nManca titolo");
        if (!record.rec_found && ediDb.existsGruppo(title))
            return refuse("Impossibile continuare\nIl gruppo esiste già");
        if (record.rec_found && type !== record.gr_type && record.num_permessi > 0)
            return refuse("Non puoi cambiare il tipo di gruppo\nCi sono dei permessi collegati");
        if (record.rec_found && title === record.titolo && type === record.gr_type) {
            closePanel();
            return false;
        }
        var rec = JSON.parse(JSON.stringify(record));
        rec.titolo = title;
        rec.gr_type = type;
        // The group and the object's membership are saved together, or nothing is.
        if (ediDb.setFormGruppoNtt(rec, nttTable !== "" ? nttCode : "", nttTable) <= 0)
            return refuse("Impossibile continuare\nErrore in fase di salvataggio");
        return true;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        Label { text: "Titolo" }
        TextField {
            id: titoloField
            Layout.fillWidth: true
            placeholderText: "Immetti titolo"
            selectByMouse: true
        }
        RowLayout {
            RadioButton { id: permRadio; text: "Gruppo permessi"; checked: true }
            RadioButton { id: zoneRadio; text: "Zona di lavoro" }
        }
        Label { text: "Num tratte: " + (panel.record.tratte !== undefined ? panel.record.tratte : 0) }
        Label { text: "Num nodi: " + (panel.record.nodi !== undefined ? panel.record.nodi : 0) }
        Label { text: "Permessi: " + (panel.record.num_permessi !== undefined ? panel.record.num_permessi : 0) }
        Item { Layout.fillHeight: true }
        RowLayout {
            Button {
                objectName: "saveGroup"
                text: "Salva e chiudi"
                visible: !panel.isSession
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
