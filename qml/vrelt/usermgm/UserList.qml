import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Users of the project server as tiles; tapping one opens its editor.
Page {
    id: page

    property alias hideInactive: hideInactive.checked
    property alias tiles: tileModel

    title: "Utenti"

    // The icons are glyphs of the icon font, named like the folder's icon resources.
    readonly property var glyphs: ({ "user-solid": FaVariables.fa_user, "user-edit-solid": FaVariables.fa_user_edit,
                                     "user-shield-solid": FaVariables.fa_user_shield,
                                     "user-check-solid": FaVariables.fa_user_check,
                                     "user-slash-solid": FaVariables.fa_user_slash })

    function iconFor(row) {
        if (row.is_enabled === 0)
            return "user-slash-solid";
        if (row.role === "VIEW")
            return "user-solid";
        if (row.role === "EDIT")
            return "user-edit-solid";
        if (row.role === "ADMIN")
            return "user-shield-solid";
        if (row.role === "REV")
            return "user-check-solid";
        return "";
    }

    function loadData() {
        ediServices.syncDecodes();
        ediDb.askUsers("");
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
            tileModel.append({ userId: rows[i].id, iconName: iconFor(rows[i]), viewer: rows[i].role === "VIEW" });
        }
    }

    function openOptions() {
        drawer.open();
    }

    Connections {
        target: ediDb
        function onUsersReady(isOk, errorMessage) { if (isOk) page.rebuild(); }
    }

    ListModel { id: tileModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        CheckBox {
            id: hideInactive
            text: "Nascondi utenti inattivi"
            checked: true
            onToggled: page.loadData()
        }

        GridView {
            objectName: "userGrid"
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
                    objectName: "tile_" + model.userId
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 2
                    width: 0.8 * (model.viewer ? 44 : 64)
                    height: 0.8 * 51
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    visible: model.iconName !== ""
                    font.family: FaVariables.solid
                    font.pixelSize: 30
                    text: page.glyphs[model.iconName] || ""
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mainWindow.pushStackViewId("/vrelt/usermgm/UserEdit.qml", model.userId)
                    }
                }
                Label {
                    objectName: "label_" + model.userId
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: model.userId
                    // Long ids ("amministratore") shrink to the tile before they are cut.
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 8
                    minimumPointSize: 6
                    elide: Text.ElideRight
                    width: parent.width - 4
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    Drawer {
        id: drawer
        edge: Qt.RightEdge
        width: mainWindow.width * 2 / 3
        height: mainWindow.height
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            ItemDelegate {
                objectName: "addUserItem"
                text: "Aggiungi utente"
                onClicked: { drawer.close(); mainWindow.pushStackViewId("/vrelt/usermgm/UserEdit.qml", ""); }
            }
            ItemDelegate {
                objectName: "groupsItem"
                text: "Gestione gruppi"
                enabled: ediDb.getWorkApp() !== "KVCOLL"
                onClicked: { drawer.close(); mainWindow.pushStackView("/vrelt/usermgm/GroupList.qml"); }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
