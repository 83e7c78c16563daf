import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The members of one role of a project or variant: unlink members, or add server users.
Item {
    id: panel

    property int role: 0
    property var members: []
    property bool usersLoaded: false
    property bool adding: false
    property bool busy: false
    property alias search: searchField.text

    signal closePanel()

    function show(forRole, list, reloadUsers) {
        role = forRole;
        members = list;
        adding = false;
        if (reloadUsers)
            usersLoaded = false;
        refresh();
    }

    function refresh() {
        memberModel.clear();
        for (var i = 0; i < members.length; ++i) {
            if (members[i].role === role)
                memberModel.append({ user: members[i].user });
        }
        candidateModel.clear();
        if (!adding)
            return;
        var filter = searchField.text.trim().toUpperCase();
        var rows = ediDb.getServerVarList();
        for (var j = 0; j < rows.length; ++j) {
            var id = rows[j].id;
            if (isMember(id) || (filter !== "" && id.toUpperCase().indexOf(filter) < 0))
                continue;
            candidateModel.append({ user: id });
        }
    }

    function isMember(user) {
        for (var i = 0; i < members.length; ++i) {
            if (members[i].role === role && members[i].user === user)
                return true;
        }
        return false;
    }

    function unlink(user) {
        var kept = [];
        for (var i = 0; i < members.length; ++i) {
            if (!(members[i].role === role && members[i].user === user))
                kept.push(members[i]);
        }
        members = kept;
        refresh();
    }

    function link(user) {
        var list = members.slice(0);
        list.push({ user: user, role: role });
        members = list;
        refresh();
    }

    function addPressed() {
        if (usersLoaded) {
            adding = true;
            refresh();
            return;
        }
        busy = true;
        ediDb.askUsers("", true, false, false, "VM,MRV");
    }

    Connections {
        target: ediDb
        function onUsersReady(isOk, errorMessage) {
            if (!panel.busy)
                return;
            panel.busy = false;
            if (!isOk)
                return;
            panel.usersLoaded = true;
            panel.adding = true;
            panel.refresh();
        }
    }

    ListModel { id: memberModel }
    ListModel { id: candidateModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            visible: panel.adding
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "<utente da cercare>"
                onAccepted: panel.refresh()
            }
            Button { objectName: "searchButton"; text: "Cerca"; onClicked: panel.refresh() }
            Button { objectName: "clearButton"; text: "X"; onClicked: { searchField.text = ""; panel.refresh(); } }
        }
        Label { text: "Utente"; font.bold: true }
        ListView {
            objectName: panel.adding ? "candidateList" : "memberList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.adding ? candidateModel : memberModel
            delegate: RowLayout {
                width: ListView.view ? ListView.view.width : 0
                Label { text: model.user; Layout.fillWidth: true }
                Button {
                    objectName: (panel.adding ? "link_" : "unlink_") + model.user
                    text: panel.adding ? "+" : "-"
                    palette.button: panel.adding ? "forestgreen" : "orangered"
                    onClicked: panel.adding ? panel.link(model.user) : panel.unlink(model.user)
                }
            }
        }
        BusyIndicator { visible: panel.busy; running: panel.busy }
        RowLayout {
            Button {
                objectName: "addButton"
                visible: !panel.adding
                text: "Aggiungi utente"
                onClicked: panel.addPressed()
            }
            Button {
                objectName: "backButton"
                visible: panel.adding
                text: "Torna a lista"
                onClicked: { panel.adding = false; panel.refresh(); }
            }
            Button {
                objectName: "closeButton"
                text: "Chiudi"
                onClicked: panel.closePanel()
            }
        }
    }
}
