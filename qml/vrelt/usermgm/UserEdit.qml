import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One user of the project server: role, activity, groups and functions.
Page {
    id: page

    property string userId: ""
    property bool changed: false
    property bool loading: true
    property alias idField: idField
    property alias passField: passField
    property alias activeCheck: activeCheck
    property alias groupModel: groupModel
    property alias funModel: funModel
    readonly property var roles: ["VIEW", "EDIT", "REV", "ADMIN"]
    property int roleIndex: 0

    title: "Edit Utente"

    function loadData(param) {
        if (param !== undefined)
            userId = param === null ? "" : param;
        loading = true;
        ediDb.askGroups("");
    }

    function saveData() {
        return true;
    }

    function fillLists() {
        groupModel.clear();
        funModel.clear();
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            var entry = { entryId: rows[i].id, desc: rows[i].desc, ticked: false };
            if (rows[i].type === "GR")
                groupModel.append(entry);
            else if (rows[i].type === "FN")
                funModel.append(entry);
        }
        changed = false;
        if (userId !== "")
            ediDb.askUsers(userId);
        else
            loading = false;
    }

    function tick(model, id) {
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).entryId === id)
                model.setProperty(i, "ticked", true);
        }
    }

    function applyUsers() {
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            var row = rows[i];
            idField.text = row.id;
            var r = roles.indexOf(row.role);
            if (r >= 0)
                roleIndex = r;
            if (row.is_enabled === 0)
                activeCheck.checked = false;
            for (var g = 0; g < row.groups.length; ++g)
                tick(groupModel, row.groups[g].group);
            for (var f = 0; f < row.functions.length; ++f)
                tick(funModel, row.functions[f].fun);
        }
        changed = false;
        loading = false;
    }

    function joined(model) {
        var out = "";
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).ticked)
                out += model.get(i).entryId + ";";
        }
        return out === "" ? "CLEAR" : out;
    }

    function save() {
        var id = idField.text;
        if (id === "") {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\nDevi compilare [User ID]", false, "");
            return false;
        }
        if (!ediDb.canBeCode(id)) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\n[User ID] può contenere solo:\nLettere + numeri\nCaratteri '.' e '_'", false, "");
            return false;
        }
        return ediDb.saveUser(id, passField.text, roles[roleIndex], joined(groupModel), activeCheck.checked ? 1 : 0,
                              joined(funModel));
    }

    Connections {
        target: ediDb
        function onGroupsReady(isOk, errorMessage) { if (isOk) page.fillLists(); }
        function onUsersReady(isOk, errorMessage) { if (isOk && page.userId !== "") page.applyUsers(); }
        // Only this page closes: a page further down hears the same answer.
        function onUserSaved(isOk, errorMessage) { if (isOk && mainWindow.currentPage === page) mainWindow.popStackView(); }
    }

    ListModel { id: groupModel }
    ListModel { id: funModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10

        GridLayout {
            columns: 2
            Layout.fillWidth: true
            Label { text: "User ID" }
            TextField {
                id: idField
                // Wide enough for the placeholders, which a narrow field cuts.
                Layout.fillWidth: true
                Layout.maximumWidth: 400
                placeholderText: "User ID"
                enabled: page.userId === ""
                onTextEdited: page.changed = true
            }
            Label { text: "Password" }
            TextField {
                id: passField
                Layout.fillWidth: true
                Layout.maximumWidth: 400
                placeholderText: "Cambia password"
                echoMode: TextInput.Password
                onTextEdited: page.changed = true
            }
        }
        Label { text: "Ruolo" }
        RowLayout {
            Repeater {
                model: ["View", "Edit", "Review", "Admin"]
                RadioButton {
                    text: modelData
                    checked: page.roleIndex === index
                    onToggled: if (checked) { page.roleIndex = index; page.changed = true; }
                }
            }
        }
        CheckBox {
            id: activeCheck
            text: "Utente attivo"
            checked: true
            onToggled: page.changed = true
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Repeater {
                model: [{ title: "Gruppi", list: groupModel }, { title: "Funzioni", list: funModel }]
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    property var listModel: modelData.list
                    Label { text: modelData.title; font.bold: true }
                    ListView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: parent.listModel
                        delegate: CheckBox {
                            text: model.desc
                            checked: model.ticked
                            onToggled: {
                                model.ticked = checked;
                                if (!page.loading)
                                    page.changed = true;
                            }
                        }
                    }
                }
            }
        }
        Button {
            text: "Salva"
            enabled: page.changed
            onClicked: page.save()
        }
    }
}
