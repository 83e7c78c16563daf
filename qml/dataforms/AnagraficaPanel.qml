import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One registry entry; given a node, a new entry is linked to it on saving.
Item {
    id: panel

    property var record: ({})
    property string nodo: ""
    property alias denom: denomField.text
    property alias email: emailField.text
    property alias telefono: telField.text
    property alias indirizzo: indField.text
    property alias notes: notesField.text

    signal recSaved()
    signal closePanel()

    function setDoc(pkid, node) {
        nodo = node ? node : "";
        record = ediDb.getFormAnagrafica(pkid);
        denomField.text = record.denom;
        emailField.text = record.email;
        telField.text = record.telefono;
        indField.text = record.indirizzo;
        notesField.text = record.notes;
    }

    function save() {
        if (denomField.text.trim() === "") {
            msgDlg.displayModal("Salvataggio", "Impossibile continuare\nManca tipo denominazione", false, "");
            return false;
        }
        var rec = JSON.parse(JSON.stringify(record));
        rec.denom = denomField.text;
        rec.email = emailField.text;
        rec.telefono = telField.text;
        rec.indirizzo = indField.text;
        rec.notes = notesField.text;
        var same = ["denom", "email", "telefono", "indirizzo", "notes"].every(function(k) { return rec[k] === record[k]; });
        if (same)
            return true;
        var code = ediDb.setFormAnagrafica(rec);
        if (code === "")
            return false;
        if (nodo !== "" && !ediDb.hasLinkAnagraficaNodi(nodo, code))
            return ediDb.linkAnagraficaNodi(nodo, code);
        return true;
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 2
        Label { text: "Denominazione" }
        TextField { id: denomField; Layout.fillWidth: true; placeholderText: "Immetti denominazione"; selectByMouse: true }
        Label { text: "Email" }
        TextField { id: emailField; Layout.fillWidth: true; placeholderText: "Immetti email"; selectByMouse: true }
        Label { text: "Telefono" }
        TextField { id: telField; Layout.fillWidth: true; placeholderText: "Immetti telefono"; selectByMouse: true }
        Label { text: "Indirizzo" }
        TextField { id: indField; Layout.fillWidth: true; placeholderText: "Immetti indirizzo"; selectByMouse: true }
        Label { text: "Note" }
        TextField { id: notesField; Layout.fillWidth: true; placeholderText: "Immetti note"; selectByMouse: true }
        Item { Layout.fillHeight: true; Layout.columnSpan: 2 }
        RowLayout {
            Layout.columnSpan: 2
            Button {
                objectName: "saveEntry"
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
