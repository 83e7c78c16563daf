import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// An administrator edits the name, place, group and members of the project chosen for
// management, or deletes it from the server.
Page {
    id: page

    property int projectKey: 0
    property bool known: false
    property var members: []
    property var statusEntries: []
    property var regions: []
    property var provinces: []
    property var towns: []
    property var groups: []
    // Preselections, each applied once at the first filling.
    property int wantRegion: -1
    property int wantProvince: -1
    property string wantTown: ""
    property alias nameField: nameField
    property alias provinceBox: provinceBox
    property alias townBox: townBox
    property alias dialog: msg

    title: "Progetto - modifica"

    function loadData() {
        projectKey = ediDb.getCurrentNetProjectToManage();
        ediServices.syncDecodes();
        var d = ediServices.describeProject(projectKey);
        known = d.allok === true;
        if (!known)
            return;
        nameField.text = d.descr;
        statusEntries = ediDb.decoGet("IDPJ_STATUS");
        statusBox.currentIndex = indexOf(statusEntries, "pkid", d.status);
        wantRegion = d.id_regi;
        wantProvince = d.id_prov;
        wantTown = d.istatc;
        regions = ediDb.getRegioni(false);
        regionBox.currentIndex = takeIndex(regions, "pkid", wantRegion);
        wantRegion = -1;
        regionChanged();
        groups = ediDb.getGroups();
        groupBox.currentIndex = Math.max(0, indexOf(groups, "groupid", d.groupid));
        members = d.users ? d.users : [];
    }

    function saveData() {
        return true;
    }

    function indexOf(list, key, value) {
        for (var i = 0; i < list.length; ++i) {
            if (list[i][key] === value)
                return i;
        }
        return -1;
    }

    function takeIndex(list, key, value) {
        var i = indexOf(list, key, value);
        return i >= 0 ? i : (list.length > 0 ? 0 : -1);
    }

    function regionChanged() {
        provinces = regionBox.currentIndex >= 0 ? ediDb.getProvince(regions[regionBox.currentIndex].pkid, false, false) : [];
        provinceBox.currentIndex = takeIndex(provinces, "pkid", wantProvince);
        wantProvince = -1;
        provinceChanged();
    }

    function provinceChanged() {
        if (provinceBox.currentIndex < 0 || regionBox.currentIndex < 0) {
            towns = [];
            townBox.currentIndex = -1;
            return;
        }
        towns = ediDb.getComuniNt2(regions[regionBox.currentIndex].code, provinces[provinceBox.currentIndex].code, false);
        townBox.currentIndex = takeIndex(towns, "code", wantTown);
        wantTown = "";
    }

    function namesOf(role) {
        var names = [];
        for (var i = 0; i < members.length; ++i) {
            if (members[i].role === role)
                names.push(members[i].user);
        }
        return names.join(", ");
    }

    function save() {
        if (provinceBox.currentIndex < 0) {
            msg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai selezionato la provincia", false, "");
            return false;
        }
        if (townBox.currentIndex < 0) {
            msg.displayDlg("Lavorazione", "Impossibile continuare\nNon hai selezionato il comune", false, "");
            return false;
        }
        var status = statusBox.currentIndex >= 0 ? statusEntries[statusBox.currentIndex].pkid : 0;
        var users = [];
        for (var i = 0; i < members.length; ++i)
            users.push([members[i].user, members[i].role]);
        var body = JSON.stringify({ project: {
            pkid: projectKey, descr: nameField.text, id_prov: provinces[provinceBox.currentIndex].pkid,
            status: status, groupid: groupBox.currentIndex >= 0 ? groups[groupBox.currentIndex].groupid : "",
            id_history: 0, ic: towns[townBox.currentIndex].code, users: users } });
        if (!ediServices.editProject(projectKey, status, body, 0))
            return false;
        if (projectKey === ediDb.getCurrentNetProject()) {
            if (ediDb.changeProjectStatus(nameField.text, status, true))
                mainWindow.popStackView();
        } else {
            mainWindow.popStackView();
        }
        return true;
    }

    function openMembers(role) {
        usersList.show(role, members.slice(0), false);
        usersPopup.open();
    }

    CompGenericDialog {
        id: msg
        objectName: "pageDlg"
        onExitWithYes: {
            if (operation === "delete" && ediServices.deleteProject(page.projectKey))
                mainWindow.popStackView();
        }
    }

    Popup {
        id: usersPopup
        objectName: "usersPopup"
        modal: true
        width: 400
        height: 580
        x: (page.width - width) / 2
        y: (page.height - height) / 2
        onClosed: page.members = usersList.members
        ProjectManageUsrList {
            id: usersList
            anchors.fill: parent
            onClosePanel: usersPopup.close()
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth
        clip: true

        GridLayout {
            width: parent.width
            columns: 3

            Label { text: "Nome:" }
            TextField { id: nameField; objectName: "nameField"; Layout.fillWidth: true; Layout.columnSpan: 2 }
            Label { text: "Stato:" }
            ComboBox {
                id: statusBox
                objectName: "statusBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                enabled: false
                model: page.statusEntries
                textRole: "descr"
            }
            Label { text: "Regione" }
            ComboBox {
                id: regionBox
                objectName: "regionBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.regions
                textRole: "deno"
                onActivated: page.regionChanged()
            }
            Label { text: "Provincia" }
            ComboBox {
                id: provinceBox
                objectName: "provinceBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.provinces
                textRole: "deno"
                onActivated: page.provinceChanged()
            }
            Label { text: "Comune:" }
            ComboBox {
                id: townBox
                objectName: "townBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.towns
                textRole: "deno"
            }
            Label { text: "Assegna a:" }
            ComboBox {
                id: groupBox
                objectName: "groupBox"
                Layout.fillWidth: true
                Layout.columnSpan: 2
                model: page.groups
                textRole: "descr"
            }
            Label { text: "Progettista:" }
            Label { objectName: "designers"; Layout.fillWidth: true; wrapMode: Text.WordWrap; text: page.namesOf(0) }
            Button { objectName: "designersButton"; text: "..."; onClicked: page.openMembers(0) }
            Label { text: "DL:" }
            Label { objectName: "supervisors"; Layout.fillWidth: true; wrapMode: Text.WordWrap; text: page.namesOf(1) }
            Button { objectName: "supervisorsButton"; text: "..."; onClicked: page.openMembers(1) }
            Label { text: "Impresa:" }
            Label { objectName: "contractors"; Layout.fillWidth: true; wrapMode: Text.WordWrap; text: page.namesOf(2) }
            Button { objectName: "contractorsButton"; text: "..."; onClicked: page.openMembers(2) }

            RowLayout {
                Layout.columnSpan: 3
                Button {
                    objectName: "deleteButton"
                    text: "Elimina"
                    onClicked: msg.displayDlg("Cancellazione",
                                              "Continuando perderai tutti i dati del progetto\nVuoi procedere?", true,
                                              "delete")
                }
                Button {
                    objectName: "pniButton"
                    text: "Layers PNI"
                    onClicked: mainWindow.pushStackView("ProjectLoadPNIForm.qml")
                }
                Button { objectName: "saveButton"; text: "Salva"; onClicked: page.save() }
                Button { objectName: "cancelButton"; text: "Annulla"; onClicked: mainWindow.popStackView() }
            }
        }
    }
}
