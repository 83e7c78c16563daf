import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// The project in hand: the way to download a new one, its status on the server, its variants
// and edit sessions. Opened from the home page with the loaded project's key (0 when none).
Page {
    id: page

    property int projectKey: 0
    property bool isLoaded: false
    property bool sessionOpen: false
    property bool unsent: false
    property string loadedDescr: ""
    property string loadedVariant: ""
    property bool projectKnown: false
    property string projectDescr: ""
    property int savedStatus: 0
    property bool changing: false
    property bool creating: false
    property bool showVariants: false
    property bool showSessions: false
    property var statusEntries: []
    property alias statusBox: statusBox
    property alias variantsModel: variantsModel
    property alias sessionsModel: sessionsModel
    property alias dialog: msg

    title: "Progetto" + ": " + (projectKnown ? projectDescr : loadedDescr)

    function loadData(param) {
        // Reloaded after a download or a panel, the page follows the project it showed.
        if (param !== undefined && param !== null)
            projectKey = param;
        else if (isLoaded)
            projectKey = ediDb.getCurrentNetProject();
        isLoaded = projectKey === ediDb.getCurrentNetProject();
        sessionOpen = ediDb.getMetadata_i("edit_ses") !== 0;
        unsent = isLoaded && ediDb.hasUpdates(false);
        var prj = ediDb.describeCurrentProject();
        loadedDescr = prj.descr ? prj.descr : "";
        loadedVariant = prj.code_vari ? prj.code_vari : "";
        changing = false;
        creating = false;
        projectKnown = false;
        if (projectKey === 0)
            return;
        ediDb.askVarianti(projectKey);
        var d = ediServices.describeProject(projectKey);
        if (d.allok !== true)
            return;
        projectDescr = d.descr;
        savedStatus = d.status;
        statusEntries = ediDb.decoGet("IDPJ_STATUS");
        selectStatus(savedStatus);
        projectKnown = true;
    }

    function saveData() {
        return true;
    }

    function selectStatus(key) {
        for (var i = 0; i < statusEntries.length; ++i) {
            if (statusEntries[i].pkid === key) {
                statusBox.currentIndex = i;
                return;
            }
        }
        statusBox.currentIndex = -1;
    }

    function shownStatus() {
        return statusBox.currentIndex >= 0 ? statusEntries[statusBox.currentIndex].pkid : -1;
    }

    function fail(text) {
        msg.displayDlg("Errore", text, false, "");
        return false;
    }

    // Every change needs a clean local state: nothing unsent and no edit session open.
    function guard() {
        if (unsent)
            return fail("Hai delle modifiche locali non salvate, devi salvare");
        if (sessionOpen)
            return fail("Hai aperto una sessione di modifica, devi chiuderla");
        return true;
    }

    // Unsent local changes are lost with a new project: the download page is reached only
    // after the user said yes, and it then starts without asking again.
    function downloadPressed() {
        if (ediDb.hasUpdates(false)) {
            resetDlg.displayDlg("Reset", "Continuando perderai tutti i dati locali non salvati\nVuoi procedere?", true,
                                "download");
            return;
        }
        mainWindow.pushStackView("ProjectDownloadForm.qml");
    }

    function changeStatusPressed() {
        if (!changing) {
            if (!mainWindow.canDoNoReadonly(1 + 2))
                return fail("Non hai i diritti necessari");
            if (!guard())
                return false;
            changing = true;
            return true;
        }
        var status = shownStatus();
        var body = JSON.stringify({ project: { pkid: projectKey, status: status, lock_edit: 1 } });
        if (!ediServices.editProject(projectKey, status, body, 0))
            return fail("Non riesco ad aggiornare lo stato\nVerifica che non ci siano sessioni di modifica in corso");
        if (isLoaded)
            ediDb.changeProjectStatus(projectDescr, status, true);
        savedStatus = status;
        changing = false;
        return true;
    }

    function cancelChange() {
        selectStatus(savedStatus);
        changing = false;
    }

    function createVariantPressed() {
        if (!creating) {
            if (!mainWindow.canDoNoReadonly(1 + 2 + 4))
                return fail("Non puoi creare varianti\nNon hai i diritti necessari");
            if (!guard())
                return false;
            if (shownStatus() !== 2)
                return fail("Non puoi creare varianti\nLo stato del progetto deve essere ESECUZIONE");
            creating = true;
            return true;
        }
        ediDb.setNewVarianteJson(JSON.stringify({ notes: variantTitle.text }));
        if (ediServices.sendModifiedNt2("setVarianti", projectKey)) {
            variantTitle.text = "";
            ediDb.askVarianti(projectKey);
        }
        return true;
    }

    function openState(row) {
        if (!guard())
            return;
        statePopup.open();
        statePanel.show(projectKey, row.code, row.fl_status);
    }

    function openMembers(row) {
        if (!guard())
            return;
        pendingVariant = row.code;
        ediDb.askVariantiMembers(projectKey, row.code);
    }

    property string pendingVariant: ""

    function variantRow(code) {
        for (var i = 0; i < variantsModel.count; ++i) {
            if (variantsModel.get(i).code === code)
                return variantsModel.get(i);
        }
        return null;
    }

    function openStateOf(code) {
        var row = variantRow(code);
        if (row)
            openState(row);
    }

    function openMembersOf(code) {
        var row = variantRow(code);
        if (row)
            openMembers(row);
    }

    function stateTextOf(code) {
        var row = variantRow(code);
        return row ? row.state_d : "";
    }

    function fillVariants() {
        variantColumns.reset();
        variantsModel.clear();
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            variantsModel.append({ code: rows[i].code, notes: rows[i].notes,
                                   state_d: ediDb.decoValue("IDVAR_STATUS", rows[i].fl_status, "ND", true),
                                   fl_status: rows[i].fl_status, members: rows[i].members });
        }
        creating = false;
        showVariants = true;
        showSessions = false;
    }

    function fillSessions() {
        sessionColumns.reset();
        sessionsModel.clear();
        var rows = ediDb.getServerVarList();
        for (var i = 0; i < rows.length; ++i) {
            sessionsModel.append({ code_vari: rows[i].code_vari === "MAIN" ? "" : rows[i].code_vari,
                                   userid: rows[i].userid, clientid: rows[i].clientid,
                                   started: Qt.formatDateTime(rows[i].dt_update, "dd/MM/yyyy HH:mm") });
        }
        showSessions = true;
        showVariants = false;
    }

    Connections {
        target: ediDb
        function onVariantiReady(isOk, errorMessage) { if (isOk) page.fillVariants(); }
        function onEditsReady(isOk, errorMessage) { if (isOk) page.fillSessions(); }
        function onVariantiMembersReady(isOk, errorMessage) {
            if (!isOk || page.pendingVariant === "")
                return;
            var members = [];
            var rows = ediDb.getServerVarList();
            for (var i = 0; i < rows.length; ++i)
                members.push({ user: rows[i].user, role: rows[i].role });
            membersPopup.open();
            membersPanel.show(page.projectKey, page.pendingVariant, members);
            page.pendingVariant = "";
        }
    }

    ListModel { id: variantsModel }
    ListModel { id: sessionsModel }
    CompColumnWidths { id: variantColumns }
    CompColumnWidths { id: sessionColumns }

    // A cell of the session list: the terminal takes the free width, the others are as wide
    // as their column's widest text.
    component SessionCell: Label {
        property int column: 0
        property bool title: false
        font.bold: title
        Layout.fillWidth: column === 2
        Layout.minimumWidth: column === 2 ? implicitWidth : sessionColumns.of(column)
        Layout.maximumWidth: column === 2 ? Number.POSITIVE_INFINITY : sessionColumns.of(column)
        elide: Text.ElideRight
        Component.onCompleted: title ? sessionColumns.reportTitle(column, implicitWidth)
                                     : sessionColumns.report(column, implicitWidth)
    }

    CompGenericDialog {
        id: resetDlg
        objectName: "resetDlg"
        onExitWithYes: mainWindow.pushStackViewId("ProjectDownloadForm.qml", { resetConfirmed: true })
    }

    CompGenericDialog {
        id: msg
        objectName: "pageDlg"
    }

    Popup {
        id: statePopup
        objectName: "statePopup"
        modal: true
        width: 400
        height: 300
        x: (page.width - width) / 2
        y: (page.height - height) / 2
        onClosed: page.loadData()
        FormProjectStatusVariante {
            id: statePanel
            objectName: "statePanel"
            anchors.fill: parent
            onStatusChanged: statePopup.close()
        }
    }

    Popup {
        id: membersPopup
        objectName: "membersPopup"
        modal: true
        width: 600
        height: 200
        x: (page.width - width) / 2
        y: (page.height - height) / 2
        onClosed: page.loadData()
        FormProjectMembersVariante {
            id: membersPanel
            objectName: "membersPanel"
            anchors.fill: parent
            onStatusChanged: membersPopup.close()
            onClose: membersPopup.close()
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: parent.width

            GroupBox {
                objectName: "downloadGroup"
                Layout.fillWidth: true
                visible: page.isLoaded
                title: "Generale / Scarica nuovo progetto"
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { text: "Progetto scaricato:" }
                    Label {
                        objectName: "loadedLabel"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: page.loadedDescr
                    }
                    Label { text: "Variante:" }
                    Label {
                        objectName: "variantLabel"
                        text: page.loadedVariant !== "" ? page.loadedVariant : "PRINCIPALE"
                    }
                    Button {
                        objectName: "downloadButton"
                        Layout.columnSpan: 2
                        text: "SCARICA"
                        onClicked: page.downloadPressed()
                    }
                }
            }

            GroupBox {
                objectName: "projectGroup"
                Layout.fillWidth: true
                visible: page.projectKnown
                title: "Progetto corrente"
                GridLayout {
                    anchors.fill: parent
                    columns: 2
                    Label { text: "Titolo" }
                    TextField {
                        objectName: "titleField"
                        Layout.fillWidth: true
                        readOnly: true
                        text: page.projectDescr
                    }
                    Label { text: "Stato" }
                    ComboBox {
                        id: statusBox
                        objectName: "statusBox"
                        Layout.fillWidth: true
                        enabled: page.changing
                        model: page.statusEntries
                        textRole: "descr"
                    }
                    RowLayout {
                        Layout.columnSpan: 2
                        Button {
                            objectName: "changeButton"
                            text: page.changing ? "SALVA" : "CAMBIA STATO"
                            onClicked: page.changeStatusPressed()
                        }
                        Button {
                            objectName: "cancelChangeButton"
                            visible: page.changing
                            text: "Annulla"
                            onClicked: page.cancelChange()
                        }
                        Button {
                            objectName: "sessionsButton"
                            visible: !page.changing && !page.showSessions
                            text: "SESSIONI"
                            onClicked: ediDb.askSessioniEdit(page.projectKey)
                        }
                        Button {
                            objectName: "variantsButton"
                            visible: !page.changing && !page.showVariants
                            text: "VARIANTI"
                            onClicked: ediDb.askVarianti(page.projectKey)
                        }
                    }
                }
            }

            GroupBox {
                objectName: "variantsGroup"
                Layout.fillWidth: true
                visible: page.projectKnown && page.showVariants
                title: "Varianti (" + variantsModel.count + ")"
                ColumnLayout {
                    anchors.fill: parent
                    RowLayout {
                        Button {
                            objectName: "createButton"
                            text: page.creating ? "SALVA" : "CREA VARIANTE"
                            onClicked: page.createVariantPressed()
                        }
                        TextField {
                            id: variantTitle
                            objectName: "variantTitle"
                            visible: page.creating
                            Layout.fillWidth: true
                            placeholderText: "Variante 1"
                        }
                        Button {
                            objectName: "cancelCreateButton"
                            visible: page.creating
                            text: "Annulla"
                            onClicked: page.creating = false
                        }
                    }
                    RowLayout {
                        Label {
                            objectName: "variantCodeTitle"
                            text: "Code"; font.bold: true
                            Layout.minimumWidth: variantColumns.of(0); Layout.maximumWidth: variantColumns.of(0)
                            Component.onCompleted: variantColumns.reportTitle(0, implicitWidth)
                        }
                        Label { text: "Titolo"; font.bold: true; Layout.fillWidth: true }
                        Label {
                            text: "Stato"; font.bold: true
                            Layout.minimumWidth: variantColumns.of(2); Layout.maximumWidth: variantColumns.of(2)
                            Component.onCompleted: variantColumns.reportTitle(2, implicitWidth)
                        }
                        Label {
                            text: "Utenti"; font.bold: true
                            Layout.minimumWidth: variantColumns.of(3); Layout.maximumWidth: variantColumns.of(3)
                            Component.onCompleted: variantColumns.reportTitle(3, implicitWidth)
                        }
                    }
                    Repeater {
                        model: variantsModel
                        delegate: RowLayout {
                            Label {
                                objectName: "code_" + model.code
                                text: model.code
                                Layout.minimumWidth: variantColumns.of(0); Layout.maximumWidth: variantColumns.of(0)
                                Component.onCompleted: variantColumns.report(0, implicitWidth)
                            }
                            Label { text: model.notes; Layout.fillWidth: true; elide: Text.ElideRight }
                            Button {
                                objectName: "state_" + model.code
                                Layout.minimumWidth: variantColumns.of(2); Layout.maximumWidth: variantColumns.of(2)
                                text: model.state_d
                                onClicked: page.openStateOf(model.code)
                                onImplicitWidthChanged: variantColumns.report(2, implicitWidth)
                                Component.onCompleted: variantColumns.report(2, implicitWidth)
                            }
                            Button {
                                objectName: "members_" + model.code
                                Layout.minimumWidth: variantColumns.of(3); Layout.maximumWidth: variantColumns.of(3)
                                text: model.members
                                onClicked: page.openMembersOf(model.code)
                                Component.onCompleted: variantColumns.report(3, implicitWidth)
                            }
                        }
                    }
                }
            }

            GroupBox {
                objectName: "sessionsGroup"
                Layout.fillWidth: true
                visible: page.projectKnown && page.showSessions
                title: "Sessioni di modifica (" + sessionsModel.count + ")"
                ColumnLayout {
                    anchors.fill: parent
                    RowLayout {
                        Repeater {
                            model: ["Variante", "Utente", "Terminale", "Inizio"]
                            SessionCell { text: modelData; title: true; column: index }
                        }
                    }
                    Repeater {
                        model: sessionsModel
                        delegate: RowLayout {
                            SessionCell { text: model.code_vari; column: 0 }
                            SessionCell { text: model.userid; column: 1 }
                            SessionCell { text: model.clientid; column: 2 }
                            SessionCell { text: model.started; column: 3 }
                        }
                    }
                }
            }
        }
    }
}
