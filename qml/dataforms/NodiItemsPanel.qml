import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// The editor of one accessory of a node; the code "X" (or any unknown code) makes a new one.
// Raises `saved` when the item was written or nothing changed, `closed` on "Annulla".
Item {
    id: panel

    property string itemCode: ""
    property string nodeCode: ""
    property var loadedRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    readonly property bool mayEdit: !mainWindow.prjIsReadOnly && mainWindow.canDo(2 + 1)

    signal saved()
    signal closed()

    // nodeType "E" for a building node, anything else is a network node ("N").
    function setDoc(code, node, nodeType) {
        loadFlag = true;
        itemCode = code;
        nodeCode = node;
        var rec = ediDb.getformNodiItemsItem(code, false);
        loadedRec = rec;
        var found = FormRecord.isFound(rec);
        notesField.text = found && rec.notes !== null && rec.notes !== undefined ? rec.notes : "";
        numField.text = found ? (Number(rec.num_items) < 1 ? "" : String(rec.num_items)) : "1";
        // Only the two fixed letters reach the filter.
        var letter = nodeType === "E" ? "E" : "N";
        DiffMan.fillComboFilter(panel, cmbTipo, "IDNODO_ITEM", found ? rec.fk_nodo_item : 0, null,
                                "sigla='A' or sigla='" + letter + "'");
        loadFlag = false;
    }

    function step(delta) {
        numField.text = String(Math.max(0, (numField.acceptable ? numField.value : 0) + delta));
    }

    function refuse(what) {
        msgDlg.displayModal("Salvataggio", "Impossibile continuare\n" + what, false, "");
        return false;
    }

    function save() {
        if (!numField.acceptable)
            return false;
        var num = numField.value;
        if (num === 0)
            return refuse("Manca Pezzi");
        var tipo = FormRecord.comboPkid(cmbTipo, 0);
        if (tipo === 0)
            return refuse("Manca Tipo");
        var rec = FormRecord.copyRecord(loadedRec);
        rec.notes = notesField.text;
        rec.num_items = num;
        rec.fk_nodo_item = tipo;
        if (!FormRecord.isFound(loadedRec))
            rec.code_node = nodeCode;
        if (FormRecord.differs(loadedRec, rec) && ediDb.setformNodiItemsItem(rec) !== true)
            return false;
        saved();
        return true;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        Label { text: "Accessorio"; font.bold: true }
        TextField {
            id: notesField
            objectName: "notesField"
            Layout.fillWidth: true
            placeholderText: "<note utente>"
            selectByMouse: true
        }
        RowLayout {
            Label { text: "Tipo:" }
            ComboBox { id: cmbTipo; objectName: "cmbTipo"; Layout.fillWidth: true }
        }
        RowLayout {
            Label { text: "Num:" }
            RoundButton { objectName: "minus"; text: "-"; onClicked: panel.step(-1) }
            CompNumberField {
                id: numField
                objectName: "numField"
                Layout.preferredWidth: 80
            }
            RoundButton { objectName: "plus"; text: "+"; onClicked: panel.step(1) }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Button {
                objectName: "saveButton"
                text: "Salva e chiudi"
                enabled: panel.mayEdit
                onClicked: panel.save()
            }
            Button {
                objectName: "cancelButton"
                text: "Annulla"
                onClicked: panel.closed()
            }
        }
    }
}
