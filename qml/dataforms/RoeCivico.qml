import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The house numbers served by a node (matched through the node's label), with their
// commands and the creation of a new one. Pushed with the node code.
Page {
    id: page

    property string code: ""
    property int nodePkid: 0
    property var rows: []
    readonly property bool mayWrite: !mainWindow.prjIsReadOnly

    title: "Collegamento civici"

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code)
            return;
        nodePkid = ediDb.getNttId(0, code);
        rows = ediDb.getRoeCivici(code);
    }

    function numberText(row) {
        var esponente = row.esponente === undefined || row.esponente === null ? "" : String(row.esponente);
        return String(row.civico) + (esponente !== "" ? "/" + esponente : "");
    }

    function openItem(pkid) {
        mainWindow.pushStackViewId("dataforms/RoeCivicoItem.qml", { "nodeptid": nodePkid, "roecivicoid": pkid });
    }

    function deleteItem(pkid) {
        if (ediDb.deleteRoeCivici(pkid)) {
            loadData();
            return true;
        }
        msgDlg.displayModal("Eliminazione", "Impossibile continuare\nErrore cancellando l'associazione", false, "");
        return false;
    }

    function duplicateItem(pkid) {
        var copy = ediDb.dupRoeCivici(pkid);
        if (copy > 0)
            openItem(copy);
        return copy;
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "newCivico"
                visible: page.mayWrite
                text: FaVariables.fa_plus
                font.family: FaVariables.solid
                ToolTip.visible: hovered
                ToolTip.text: "Crea nuovo civico"
                onClicked: page.openItem(0)
            }
        }
    }

    GroupBox {
        anchors.fill: parent
        anchors.margins: 8
        title: "Elenco civici del nodo"
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Comandi"; font.bold: true; Layout.preferredWidth: 130 }
                Label { text: "Topo"; font.bold: true; Layout.preferredWidth: 80 }
                Label { text: "Strada"; font.bold: true; Layout.fillWidth: true }
                Label { text: "Civico"; font.bold: true; Layout.preferredWidth: 80 }
                Label { text: "Ui res / bus"; font.bold: true; Layout.preferredWidth: 90 }
            }
            ListView {
                id: list
                objectName: "civiciList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.rows
                delegate: Rectangle {
                    width: list.width
                    height: 40
                    color: index % 2 === 0 ? "#FFFFFF" : "#F6F8FA"
                    RowLayout {
                        anchors.fill: parent
                        RowLayout {
                            Layout.preferredWidth: 130
                            ToolButton {
                                objectName: "delete" + index
                                visible: page.mayWrite
                                text: FaVariables.fa_trash
                                font.family: FaVariables.solid
                                onClicked: page.deleteItem(modelData.pkid)
                            }
                            ToolButton {
                                objectName: "open" + index
                                text: FaVariables.fa_folder_open
                                font.family: FaVariables.solid
                                onClicked: page.openItem(modelData.pkid)
                            }
                            ToolButton {
                                objectName: "dup" + index
                                visible: page.mayWrite
                                text: FaVariables.fa_clone
                                font.family: FaVariables.solid
                                onClicked: page.duplicateItem(modelData.pkid)
                            }
                        }
                        Label { text: modelData.topo; Layout.preferredWidth: 80 }
                        Label { text: modelData.strada; Layout.fillWidth: true; elide: Text.ElideRight }
                        Label { objectName: "number" + index; text: page.numberText(modelData); Layout.preferredWidth: 80 }
                        Label { text: modelData.num_ui_res + " / " + modelData.num_ui_bus; Layout.preferredWidth: 90 }
                    }
                }
            }
        }
    }
}
