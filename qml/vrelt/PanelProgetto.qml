import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The loaded project at a glance: terminal, project, work type, status, pending changes
// and whether an edit session is open.
Rectangle {
    id: panel

    property bool showEdit: true
    property bool existProject: false
    property bool hasEditing: false
    property bool inEditSession: false
    property int pjStatus: 0

    property alias terminalText: terminalLabel.text
    property alias projectText: projectLabel.text
    property alias workText: workLabel.text
    property alias statusText: statusLabel.text
    property alias changesText: changesLabel.text
    property alias sessionText: sessionLabel.text

    color: "transparent"
    implicitHeight: column.implicitHeight + 8

    ModelWorks { id: modelWorks }
    ModelProjectStatus { id: modelProjectStatus }

    function statusDescription(status) {
        return mainWindow.dbCall("decoValue", ["IDPJ_STATUS", status, "PROGETTO CANCELLATO", true]);
    }

    function updatePanel() {
        mainWindow.hasHistory = ediDb.getCurrentNetProjectFormato() === 0;
        terminalLabel.text = "Terminale: " + ediDb.getSeed();

        var prj = mainWindow.dbCall("describeCurrentProject", []) || { found: false };
        existProject = prj.found === true;
        pjStatus = prj.status ? prj.status : 0;
        var descr = prj.descr ? prj.descr : "";
        if (prj.code_vari)
            descr += " (Variante " + prj.code_vari + ")";
        projectLabel.text = "Progetto: " + descr;
        var row = (prj.workmode !== undefined ? prj.workmode : -1) + 1;
        workLabel.text = "Tipo: " + (row >= 0 && row < modelWorks.count ? modelWorks.get(row).text : "");
        statusLabel.text = "Stato: " + statusDescription(pjStatus);

        if (mainWindow.dbCall("hasUpdates", [false])) {
            hasEditing = true;
            changesLabel.text = "Hai modifiche da inviare al server";
            changesLabel.color = "red";
            changesLabel.font.bold = true;
        } else {
            hasEditing = false;
            changesLabel.text = "Non hai modifiche in sospeso";
            changesLabel.color = "green";
            changesLabel.font.bold = false;
        }

        if (ediDb.getMetadata_i("edit_ses") !== 0) {
            inEditSession = true;
            var since = mainWindow.asDate(ediDb.getMetadata("edit_dt"));
            sessionLabel.text = "Sessione di modifica " + Qt.formatDateTime(since, "dd-MM-yyyy HH:mm:ss");
            mainWindow.prjIsReadOnly = false;
        } else {
            inEditSession = false;
            sessionLabel.text = "Sessione di consultazione";
            mainWindow.prjIsReadOnly = true;
        }
        if (pjStatus < 0)
            mainWindow.prjIsReadOnly = true;
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 4
        spacing: 2

        Label { id: terminalLabel; Layout.fillWidth: true; elide: Text.ElideRight }
        Label { id: projectLabel; Layout.fillWidth: true; elide: Text.ElideRight; font.bold: true }
        Label { id: workLabel; Layout.fillWidth: true; elide: Text.ElideRight }
        RowLayout {
            Layout.fillWidth: true
            Label { id: statusLabel; Layout.fillWidth: true; elide: Text.ElideRight }
            Label { id: sessionLabel; visible: panel.showEdit }
        }
        Label { id: changesLabel; Layout.fillWidth: true; elide: Text.ElideRight }
    }
}
