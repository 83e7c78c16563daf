import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The "Gruppi:" row of the node and route forms: the object's groups, their list, the
// permits of its only group, and a new group made from the object.
Item {
    id: row

    property string nttCode: ""
    property string nttTable: "ntt_gr_nodi" // or "ntt_gr_tratte"
    property var record: ({}) // the form record: gruppi_num, gruppi_descr, gruppi_first
    property string proposal: "" // a node's address and house number
    property bool creating: false
    property alias newTitle: titleField.text
    readonly property bool isNode: nttTable === "ntt_gr_nodi"
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    // The host form: it saves before a list page is opened over it, and stays when that fails.
    property var form: null

    // The host form reloads its record after a new group.
    signal reloadForm()

    implicitHeight: layout.implicitHeight
    implicitWidth: layout.implicitWidth

    function mayLeave() {
        return !form || form.saveData();
    }

    function startCreate() {
        titleField.text = ediDb.suggestGroupName((isNode ? "NODO " : "TRATTA ") + nttCode, isNode ? proposal : "");
        creating = true;
    }

    function saveNew() {
        var title = titleField.text.trim();
        if (ediDb.existsGruppo(title)) {
            msgDlg.displayModal("Impossibile continuare", "Il gruppo esiste già", false, "");
            return false;
        }
        // The group and the membership in one model operation: both or neither.
        if (ediDb.setFormGruppoNtt({ titolo: title, gr_type: 0 }, nttCode, nttTable) <= 0) {
            msgDlg.displayModal("Impossibile continuare", "Errore in fase di salvataggio", false, "");
            return false;
        }
        creating = false;
        reloadForm();
        return true;
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        RowLayout {
            visible: !row.creating
            Label { text: "Gruppi:" }
            Label {
                objectName: "groupsDescr"
                Layout.fillWidth: true
                text: row.record.gruppi_descr ? row.record.gruppi_descr : "Nessuno"
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "createGroup"
                enabled: row.mayEdit
                text: FaVariables.fa_folder_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: row.isNode ? "Crea gruppo con questo nodo" : "Crea gruppo con questa tratta"
                onClicked: row.startCreate()
            }
            ToolButton {
                objectName: "groupList"
                text: FaVariables.fa_list
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Apri lista gruppi"
                onClicked: {
                    if (row.mayLeave())
                        mainWindow.pushStackViewId("dataforms/GruppoList.qml",
                                                   { nttCode: row.nttCode, nttTable: row.nttTable, canSelect: false });
                }
            }
            ToolButton {
                objectName: "groupPermits"
                enabled: row.record.gruppi_num === 1
                text: FaVariables.fa_file
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Apri lista permessi"
                onClicked: {
                    if (row.mayLeave())
                        mainWindow.pushStackViewId("dataforms/GruppoPermessi.qml", row.record.gruppi_first);
                }
            }
        }
        RowLayout {
            visible: row.creating
            TextField { id: titleField; Layout.fillWidth: true; selectByMouse: true }
            Button { objectName: "saveNewGroup"; text: "Salva"; onClicked: row.saveNew() }
            Button { text: "Annulla"; onClicked: row.creating = false }
        }
    }
}
