import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One group of the project server.
Page {
    id: page

    property string groupId: ""
    property bool changed: false
    property alias idField: idField
    property alias descrField: descrField
    property alias activeCheck: activeCheck

    title: "Edit Gruppo"

    function loadData(param) {
        if (param !== undefined)
            groupId = param === null ? "" : param;
        changed = false;
        if (groupId !== "")
            ediDb.askGroups(groupId);
    }

    function saveData() {
        return true;
    }

    // The reply also lists every function; only groups fill this page.
    function applyGroups() {
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].type !== "GR")
                continue;
            idField.text = rows[i].id;
            descrField.text = rows[i].desc;
            if (rows[i].is_enabled === 0)
                activeCheck.checked = false;
        }
        changed = false;
    }

    function save() {
        var refuse = function (text) {
            msgDlg.displayDlg("Lavorazione", "Impossibile continuare\n" + text, false, "");
            return false;
        };
        if (idField.text === "")
            return refuse("Devi compilare [Group ID]");
        if (!ediDb.canBeCode(idField.text))
            return refuse("[Group ID] può contenere solo:\nLettere + numeri\nCaratteri '.' e '_'");
        if (descrField.text === "")
            return refuse("Devi compilare [Descrizione]");
        return ediDb.saveGroup(idField.text, descrField.text, activeCheck.checked ? 1 : 0);
    }

    Connections {
        target: ediDb
        function onGroupsReady(isOk, errorMessage) { if (isOk && page.groupId !== "") page.applyGroups(); }
        // Only this page closes: a page further down hears the same answer.
        function onUserSaved(isOk, errorMessage) { if (isOk && mainWindow.currentPage === page) mainWindow.popStackView(); }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        TextField {
            id: idField
            placeholderText: "Group ID"
            enabled: text === "" || page.groupId === ""
            onTextEdited: page.changed = true
        }
        TextField {
            id: descrField
            // Descriptions are long ("Cluster CD – Marche, Romagna e Veneto").
            Layout.fillWidth: true
            placeholderText: "Descrizione"
            onTextEdited: page.changed = true
        }
        CheckBox {
            id: activeCheck
            text: "Gruppo attivo"
            checked: true
            onToggled: page.changed = true
        }
        Button {
            text: "Salva"
            enabled: page.changed
            onClicked: page.save()
        }
        Item { Layout.fillHeight: true }
    }
}
