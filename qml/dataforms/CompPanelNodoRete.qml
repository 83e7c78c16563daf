import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// The network items of the selected node on the map page of format-0 projects. Items that
// serve housing units offer their terminations: show them, add one, delete one.
Item {
    id: panel

    property int nodePkid: 0
    property string nodeCode: ""
    property var items: []

    signal reteItemClicked(int pkid)
    signal reteItemAdd(int pkid)
    signal reteItemDel(int pkid)

    // The panel sits in the map page's toolbar, whose white text would vanish on the light
    // rows: it brings its own light surface and dark text.
    Material.theme: Material.Light
    Material.foreground: Material.color(Material.Grey, Material.Shade900)
    Material.background: "white"

    function openNode(pkid) {
        nodePkid = pkid;
        nodeCode = pkid > 0 ? ediDb.getNttCode(0, pkid) : "";
        items = pkid > 0 ? ediDb.getFormNodiRete(nodeCode, false, true) : [];
    }

    function functionText(item) {
        return item.d_fk_funzione + (Number(item.scorta) > 0 ? " (" + item.scorta + " cm)" : "");
    }

    Rectangle {
        anchors.fill: parent
        color: panel.Material.background
    }

    Label {
        objectName: "noNode"
        anchors.centerIn: parent
        visible: panel.nodePkid === 0
        text: "Selezionare un nodo"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        visible: panel.nodePkid !== 0
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Etichetta"; font.bold: true; Layout.preferredWidth: 100 }
            Label { text: "Funzione"; font.bold: true; Layout.fillWidth: true }
            Label { text: "Ui"; font.bold: true; Layout.preferredWidth: 130 }
            Label { text: "Proprietario"; font.bold: true; Layout.preferredWidth: 200 }
        }
        ListView {
            id: list
            objectName: "itemList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.items
            delegate: Rectangle {
                width: list.width
                height: 36
                color: index % 2 === 0 ? "#FFFFFF" : "#F6F8FA"
                RowLayout {
                    anchors.fill: parent
                    Label { text: modelData.etichetta; Layout.preferredWidth: 100; elide: Text.ElideRight }
                    Label {
                        objectName: "function" + index
                        text: panel.functionText(modelData)
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        Layout.preferredWidth: 130
                        visible: modelData.have_ui !== 0
                        ToolButton {
                            objectName: "ui" + index
                            text: String(modelData.num_ui)
                            onClicked: panel.reteItemClicked(modelData.pkid)
                        }
                        ToolButton {
                            objectName: "add" + index
                            text: "+"
                            onClicked: panel.reteItemAdd(modelData.pkid)
                        }
                        ToolButton {
                            objectName: "del" + index
                            text: "-"
                            onClicked: {
                                panel.reteItemClicked(modelData.pkid);
                                panel.reteItemDel(modelData.pkid);
                            }
                        }
                    }
                    Item { Layout.preferredWidth: 130; visible: modelData.have_ui === 0 }
                    Label { text: modelData.d_fk_proprietario; Layout.preferredWidth: 200; elide: Text.ElideRight }
                }
            }
        }
    }
}
