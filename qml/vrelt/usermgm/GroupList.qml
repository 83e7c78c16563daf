import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Groups (and functions) of the project server as tiles.
Page {
    id: page

    property alias hideInactive: hideInactive.checked
    property alias tiles: tileModel

    title: "Gruppi"

    function loadData() {
        ediDb.askGroups("");
    }

    function saveData() {
        return true;
    }

    function rebuild() {
        tileModel.clear();
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            if (hideInactive.checked && rows[i].is_enabled === 0)
                continue;
            tileModel.append({ groupId: rows[i].id,
                               iconName: rows[i].is_enabled === 1 ? "users-solid" : "user-slash-solid" });
        }
    }

    function openOptions() {
        drawer.open();
    }

    Connections {
        target: ediDb
        function onGroupsReady(isOk, errorMessage) { if (isOk) page.rebuild(); }
    }

    ListModel { id: tileModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        CheckBox {
            id: hideInactive
            text: "Nascondi gruppi inattivi"
            checked: true
            onToggled: page.loadData()
        }
        GridView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            cellWidth: 100
            cellHeight: 80
            model: tileModel
            delegate: Rectangle {
                width: 90
                height: 70
                color: "#eeeeee"
                Label {
                    objectName: "tile_" + model.groupId
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 4
                    font.family: FaVariables.solid
                    font.pixelSize: 30
                    text: model.iconName === "users-solid" ? FaVariables.fa_users : FaVariables.fa_user_slash
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mainWindow.pushStackViewId("/vrelt/usermgm/GroupEdit.qml", model.groupId)
                    }
                }
                Label {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: model.groupId
                }
            }
        }
    }

    Drawer {
        id: drawer
        edge: Qt.RightEdge
        width: mainWindow.width * 2 / 3
        height: mainWindow.height
        ItemDelegate {
            objectName: "addGroupItem"
            text: "Aggiungi gruppo"
            onClicked: { drawer.close(); mainWindow.pushStackViewId("/vrelt/usermgm/GroupEdit.qml", ""); }
        }
    }
}
