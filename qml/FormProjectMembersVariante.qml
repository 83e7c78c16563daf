import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Who may work on one variant: its contractors; with none the variant is open to everybody.
Item {
    id: panel

    property int projectKey: 0
    property string variant: ""
    property var members: []
    property alias usersPopup: usersPopup

    signal statusChanged()
    signal close()

    function show(key, code, list) {
        projectKey = key;
        variant = code;
        members = list;
    }

    function contractors() {
        var names = [];
        for (var i = 0; i < members.length; ++i) {
            if (members[i].role === 2)
                names.push(members[i].user);
        }
        return names.length > 0 ? names.join(", ") : "Acesso libero";
    }

    function save() {
        var users = [];
        for (var i = 0; i < members.length; ++i)
            users.push([members[i].user, members[i].role]);
        var body = JSON.stringify({ project: { pkid: projectKey, vari: variant, users: users } });
        if (ediServices.editProjectVariante(projectKey, variant, body, 0)) {
            statusChanged();
            return true;
        }
        return false;
    }

    function editUsers() {
        usersList.show(2, members.slice(0), true);
        usersPopup.open();
    }

    Popup {
        id: usersPopup
        objectName: "usersPopup"
        parent: Overlay.overlay
        modal: true
        width: 400
        height: 580
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? (parent.height - height) / 2 : 0
        onClosed: panel.members = usersList.members
        ProjectManageUsrList {
            id: usersList
            objectName: "usersList"
            anchors.fill: parent
            onClosePanel: usersPopup.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        RowLayout {
            Label { text: "Utenti:" }
            Label {
                objectName: "contractorsLabel"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: panel.contractors()
            }
            Button {
                objectName: "editUsersButton"
                text: "..."
                enabled: mainWindow.canDoNoReadonly(1 + 2)
                onClicked: panel.editUsers()
            }
        }
        RowLayout {
            Button {
                objectName: "saveUsersButton"
                text: "Salva utenti"
                onClicked: panel.save()
            }
            Button {
                objectName: "cancelButton"
                text: "Annulla"
                onClicked: panel.close()
            }
        }
    }
}
