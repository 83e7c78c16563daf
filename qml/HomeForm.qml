import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "vrelt"
import "vrelt/vykcomponents"
import "vrelt/FailureText.js" as FailureText

// The first page: project and user panels around the main commands, the version check
// and the update download.
Page {
    id: page

    property bool dbIsOpened: false
    // Why the work database could not be opened or written; empty while there is none.
    property string dbProblem: ""
    property bool busy: false
    property bool canDownload: false
    property bool versionHilight: false
    property string versionLabel: "Controllo versione"
    property real downloadProgress: 0
    property alias panelProgetto: panelProgetto
    property alias panelUser: panelUser

    title: "Principale [ver " + versionText(ediServices.getAppVersion()) + "]"

    background: Rectangle { color: "#e8e8e3" }

    // 518 -> "5.18"; 100 or less has no minor part: 100 -> "100.0".
    function versionText(v) {
        if (v > 100)
            return Math.floor(v / 100) + "." + (v % 100);
        return v + ".0";
    }

    function updateVersionLabel() {
        var current = ediServices.getCurrentVersion();
        var own = ediServices.getAppVersion();
        canDownload = false;
        versionHilight = false;
        if (current === 0) {
            versionLabel = "Controlla aggiornamenti";
        } else if (own < current) {
            versionLabel = "Aggiornamento disponibile";
            canDownload = ediDb.getLastReleasePath() !== "";
        } else {
            versionLabel = "Sei aggiornato, ver. " + versionText(own);
        }
        if (current !== 0 && ediDb.getIsObsolete()) {
            mainWindow.prjIsReadOnly = true;
            versionLabel = "Ver. obsoleta, contatta il supporto";
            versionHilight = true;
        }
    }

    // --- a project download that stopped part-way: said so, and the project stays read-only
    // (the edit session and the synchronisation refuse it too) until a download completes.
    property bool downloadIncomplete: false
    readonly property string downloadIncompleteText: "Scarico incompleto: ripetere lo scarico del progetto"

    function checkDownload() {
        downloadIncomplete = dbIsOpened && mainWindow.dbCall("isProjectDownloadIncomplete", []) === true;
        if (downloadIncomplete)
            mainWindow.prjIsReadOnly = true;
    }
    // ---

    // --- a first start that could not register the device (no server reachable, say): said
    // so with the server's address, and tried again on request.
    property bool notRegistered: false
    property string registrationProblem: ""

    function retryRegistration() {
        ediServices.retryFirstStart();
        loadData();
    }
    // ---

    function loadData() {
        var opened = ediDb.isDbOpened();
        var registered = ediServices.isSeedOk();
        dbIsOpened = opened && registered;
        dbProblem = dbIsOpened ? "" : ediDb.getDbProblem();
        notRegistered = opened && dbProblem === "" && !registered;
        if (notRegistered) {
            var why = ediServices.lastFailure();
            registrationProblem = "Il dispositivo non è ancora registrato: "
                + (why !== "" ? why : "il server " + ediServices.serverAddress() + " non è raggiungibile")
                + "\nServe la connessione al server per il primo avvio.";
        }
        if (dbIsOpened) {
            offlineCheck.checked = ediDb.getMetadata("mapsOffline") === "Y";
            var priv = ediDb.getMetadata_i("priv");
            if (ediDb.getMetadata("last_role") === "ADMIN")
                priv = priv | 128;
            if (priv !== mainWindow.userPriv) {
                console.log("Privileges: " + priv);
                mainWindow.userPriv = priv;
            }
            if (ediDb.isDesktop() && ediServices.getCurrentVersion() === 0)
                ediServices.fetchAPIServer();
        }
        updateVersionLabel();
        panelProgetto.updatePanel();
        panelUser.updatePanel();
        // The panel opens the project for editing inside a session; an obsolete program
        // still may only consult it.
        if (ediServices.getCurrentVersion() !== 0 && ediDb.getIsObsolete())
            mainWindow.prjIsReadOnly = true;
        checkDownload();
    }

    function versionPressed() {
        var current = ediServices.getCurrentVersion();
        var own = ediServices.getAppVersion();
        if (current === 0 || own >= current) {
            ediServices.fetchAPIServer();
            loadData();
            return;
        }
        if (ediDb.getLastReleasePath() !== "") {
            msgDlg.displayDlg("Aggiornamento", "Aggiornamento ver. " + versionText(current)
                              + " disponibile\nPuoi scaricare l'aggiornamento", false, "");
            canDownload = true;
        } else {
            msgDlg.displayDlg("Aggiornamento", "Aggiornamento ver. " + versionText(current)
                              + " disponibile\nContatta il tuo tecnico di riferimento", false, "");
        }
    }

    function downloadPressed() {
        if (busy)
            return;
        ediServices.fetchAPIServer();
        versionLabel = "Downloading...";
        downloadProgress = 0;
        busy = true;
        ediDb.downloadUpdate();
    }

    // The package is only saved: the user installs it himself, the program never runs it.
    function updateDownloaded(isOk, errorMessage) {
        busy = false;
        if (!isOk) {
            versionLabel = errorMessage;
            return;
        }
        versionLabel = "Ok";
        msgDlg.displayModal("Aggiornamento", "Aggiornamento scaricato in:\n"
                            + ediServices.getDownloadedUpdatePath(), false, "");
        ediServices.openDownloadedUpdate();
    }

    function openMap() {
        if (ediDb.getMetadata_i("edit_ses") === 0)
            msgDlg.displayDlg("Lavorazione", "Non hai aperto una sessione di modifica\nPuoi solo consultare", false, "");
        mainWindow.pushStackView("FormMap.qml");
    }

    function startEditSession() {
        if (downloadIncomplete) {
            msgDlg.displayDlg("Lavorazione", downloadIncompleteText, false, "");
            return;
        }
        if (panelProgetto.inEditSession) {
            msgDlg.displayDlg("Lavorazione", "Hai già aperto una sessione di modifica\nPuoi modificare il progetto", false, "");
            return;
        }
        var dlgTitle = "Stato: " + panelProgetto.statusDescription(panelProgetto.pjStatus);
        var upd = ediServices.getProjectUpdate();
        if (upd && upd.allok === true) {
            var dtSync = mainWindow.dbCall("getDtSyncLocal", ["dt_sync", true], new Date(1970, 0, 1));
            if (mainWindow.asDate(upd.dt_upd).getTime() > mainWindow.asDate(dtSync).getTime()) {
                msgDlg.displayDlg(dlgTitle, "Devi prima aggiornare i dati dal server", false, "");
                return;
            }
        }
        var answer = ediServices.startEdit();
        panelProgetto.updatePanel();
        if (answer === "")
            msgDlg.displayDlg(dlgTitle, FailureText.closing(ediServices, "Non riesco a contattare il server"), false, "");
        else if (answer === "KO" && panelProgetto.pjStatus === 2 && ediDb.getCurrentNetProjectVari(false) === "")
            msgDlg.displayDlg(dlgTitle, "Puoi entrare in modifica solo su varianti", false, "");
        else if (answer === "KO")
            msgDlg.displayDlg(dlgTitle, "Non puoi entrare in modifica su questo progetto", false, "");
        else if (answer === "USR")
            msgDlg.displayDlg(dlgTitle, "Utente non abilitato sulla variante", false, "");
    }

    Component.onCompleted: {
        ediServices.askAndroidPermissions();
        loadData();
    }

    Connections {
        target: ediDb
        function onUpdateReady(isOk, errorMessage) { page.updateDownloaded(isOk, errorMessage); }
        function onDownloadRunning(ist, max) { page.downloadProgress = max > 0 ? ist * 100 / max : 0; }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        PanelProgetto {
            id: panelProgetto
            Layout.fillWidth: true
        }

        Label {
            objectName: "downloadIncompleteLabel"
            visible: page.downloadIncomplete
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.downloadIncompleteText
            color: Material.color(Material.Red)
            font.bold: true
        }

        Label {
            objectName: "initLabel"
            visible: !page.dbIsOpened
            Layout.fillWidth: true
            Layout.fillHeight: !page.notRegistered
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            // What stopped the start, when known, on a line of its own.
            text: "Inizializzazione in corso" + (page.dbProblem !== "" ? "\n" + page.dbProblem : "")
            wrapMode: Text.Wrap
            color: page.dbProblem !== "" ? Material.color(Material.Red) : Material.foreground
            font.pixelSize: 22
        }

        ColumnLayout {
            objectName: "registrationPanel"
            visible: page.notRegistered
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16
            Label {
                objectName: "registrationLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.registrationProblem
                color: Material.color(Material.Red)
                font.pixelSize: 18
            }
            Button {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Riprova"
                onClicked: page.retryRegistration()
            }
        }

        Rectangle {
            objectName: "commandPanel"
            visible: page.dbIsOpened
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "white"
            radius: 8
            border.color: Material.accent

            ColumnLayout {
                anchors.centerIn: parent
                visible: page.busy
                BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: page.busy }
                ProgressBar {
                    Layout.preferredWidth: 300
                    from: 0
                    to: 100
                    value: page.downloadProgress
                }
                Label { Layout.alignment: Qt.AlignHCenter; text: page.versionLabel }
            }

            GridLayout {
                id: commandGrid
                visible: !page.busy
                anchors.fill: parent
                anchors.margins: 12
                columns: 3
                rowSpacing: 12
                columnSpacing: 12

                HomeCommand {
                    objectName: "cmdAdmin"
                    visible: ediDb.isDesktop() && !page.busy && panelUser.userIsAdmin && mainWindow.loginIsDone
                    icon: FaVariables.fa_cogs
                    label: "Amministrazione"
                    onPressed: mainWindow.makeLogin("DomainForm.qml", "ADMIN", false)
                }
                HomeCommand {
                    objectName: "cmdProject"
                    visible: !page.busy
                    icon: FaVariables.fa_clock
                    fontFamily: FaVariables.regular
                    hilight: !panelProgetto.existProject
                    label: "Gestione progetto"
                    onPressed: mainWindow.makeLogin("FormProjectStatus.qml", "", false, ediDb.getCurrentNetProject())
                }
                HomeCommand {
                    objectName: "cmdSync"
                    visible: panelProgetto.existProject
                    icon: FaVariables.fa_sync_alt
                    hilight: panelProgetto.hasEditing
                    label: "Salva e Aggiorna dati con server"
                    onPressed: mainWindow.makeLogin("SyncForm.qml", "", false, true)
                }
                HomeCommand {
                    objectName: "cmdMap"
                    visible: panelProgetto.existProject
                    icon: FaVariables.fa_map
                    label: "Mappa nodi/tratte"
                    onPressed: page.openMap()
                }
                CheckBox {
                    id: offlineCheck
                    objectName: "offlineCheck"
                    visible: panelProgetto.existProject
                    Layout.alignment: Qt.AlignHCenter
                    text: "Sfondo offline"
                    onClicked: ediDb.setMetadata("mapsOffline", checked ? "Y" : "N")
                }
                HomeCommand {
                    objectName: "cmdEdit"
                    visible: panelProgetto.existProject
                    icon: FaVariables.fa_edit
                    hilight: !panelProgetto.inEditSession
                    label: "Avvia sessione di modifica"
                    onPressed: page.startEditSession()
                }
                HomeCommand {
                    objectName: "cmdExport"
                    visible: panelProgetto.existProject
                    icon: FaVariables.fa_hdd
                    label: "Esporta e statistiche"
                    onPressed: mainWindow.pushStackView("StatisticsDownloadForm.qml")
                }
                HomeCommand {
                    objectName: "cmdVersion"
                    visible: !page.busy
                    icon: FaVariables.fa_check
                    hilight: page.versionHilight
                    label: page.versionLabel
                    onPressed: page.versionPressed()
                }
                HomeCommand {
                    objectName: "cmdDownload"
                    visible: page.canDownload
                    icon: FaVariables.fa_download
                    label: "Scarica aggiornamento"
                    onPressed: page.downloadPressed()
                }
            }
        }

        PanelUser {
            id: panelUser
            Layout.fillWidth: true
        }
    }
}
