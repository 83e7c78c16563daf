import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "vrelt/vykcomponents"

// The main window: one page stack, a header driven by the current page, a drawer, the
// shared dialogs and the functions through which every page navigates and asks for rights.
ApplicationWindow {
    id: mainWindow

    width: 800
    height: 800
    visible: true
    title: "Stack"

    property bool prjIsReadOnly: false
    property bool hasHistory: false
    property int legendType: 0
    property bool loginIsDone: false
    property int userPriv: 0
    property string loginRouteTo: ""
    property var loginAdditionalParams: null
    property string loginRoleNeeded: ""
    property int photoDialogNum: 0
    property bool photoFromGallery: true
    property bool attachPhotoHasEditing: true
    property int selectedCavoForMap: 0
    property string selectedCavo: ""
    property string lastSelectedPropDesc: ""
    property int lastSelectedPropId: 0
    property int lastSelectedGroupId: 0
    property int selectedNodeForMap: 0
    property var toSaveVoceListino: null
    property var caviCopiati: new Set()
    property string anagCopiata: ""
    property string trattaCopiata: ""
    property string nodoCopiato: ""
    property int checkMaxTime: 7200
    property int checkTimerInterval: 1200
    property int closeCounter: 0

    // Where the reminder reads the time; tests put a fixed clock here.
    property var clock: ({ now: function() { return new Date(); } })

    readonly property string dbTimeFormat: "yyyy-MM-dd HH:mm:ss"
    readonly property var currentPage: stackView.currentItem

    onLastSelectedGroupIdChanged: {
        if (currentPage && typeof currentPage.selectGruppo === "function")
            currentPage.selectGruppo();
    }

    // Calls a model operation by name. A missing or misspelt one is a programming error:
    // it is logged with its name (tests fail on it) and the caller gets undefined.
    function dbCall(fname, args) {
        if (typeof ediDb[fname] !== "function") {
            console.error("ediDb has no method " + fname);
            return undefined;
        }
        return ediDb[fname].apply(ediDb, args);
    }

    function asDate(value) {
        if (value instanceof Date)
            return value;
        if (typeof value === "string" && value !== "") {
            var fmt = value.indexOf("-") >= 0 ? dbTimeFormat : "yyyyMMddHHmmss";
            return Date.fromLocaleString(Qt.locale(), value, fmt);
        }
        return new Date(1970, 0, 1);
    }

    function pageHas(name) {
        return currentPage !== null && currentPage !== undefined && currentPage[name] === true;
    }

    function callPage(fname) {
        if (currentPage && typeof currentPage[fname] === "function")
            return currentPage[fname]();
        return undefined;
    }

    function pushPage(qmlName, withParam, theId) {
        var generalMap = null;
        var covered = stackView.currentItem;
        if (covered && typeof covered.getGeneralMap === "function")
            generalMap = covered.getGeneralMap();
        if (ediDb.isDebug())
            console.log("pushStackView " + qmlName);
        var page = stackView.push(qmlName);
        drawer.close();
        if (!page)
            return null;
        if (generalMap && typeof page.setGeneralMap === "function")
            page.setGeneralMap(generalMap);
        if (withParam) {
            if (typeof page.loadDataId === "function")
                page.loadDataId(theId);
            else if (typeof page.loadData === "function")
                page.loadData(theId);
        } else if (typeof page.loadData === "function") {
            page.loadData();
        }
        return page;
    }

    function pushStackView(qmlName) {
        return pushPage(qmlName, false, undefined);
    }

    function pushStackViewId(qmlName, theId) {
        return pushPage(qmlName, true, theId);
    }

    // Back one page; a page whose saveData answers false stays. On the first page the
    // drawer opens instead.
    function popStackView() {
        if (stackView.depth > 1) {
            var leaving = stackView.currentItem;
            if (leaving && typeof leaving.saveData === "function" && leaving.saveData() === false)
                return false;
            stackView.pop();
            var uncovered = stackView.currentItem;
            if (uncovered && typeof uncovered.loadData === "function")
                uncovered.loadData();
            return true;
        }
        drawer.open();
        return false;
    }

    function popStackViewMap() {
        while (!pageHas("isMapForm") && stackView.depth > 1) {
            if (!popStackView())
                break;
        }
    }

    function makeLogin(qmlToOpen, roleNeeded, foceToLogin, additionalParams) {
        var page = qmlToOpen ? qmlToOpen : "";
        var role = roleNeeded ? roleNeeded : "";
        var params = additionalParams === undefined ? null : additionalParams;
        var canSkip = loginIsDone && !foceToLogin
            && (role === "" || ediDb.getMetadata("last_role") === role);
        if (canSkip) {
            if (page !== "") {
                if (params !== null)
                    pushStackViewId(page, params);
                else
                    pushStackView(page);
            }
            return;
        }
        loginRouteTo = page;
        loginRoleNeeded = role;
        loginAdditionalParams = params;
        pushStackView("vrelt/LoginForm.qml");
    }

    function canDo(req) {
        if (prjIsReadOnly)
            return false;
        if (userPriv & 128)
            return true;
        if (userPriv & req)
            return true;
        // A contractor gets works-supervisor rights only inside a variant.
        if ((req & 2) && (userPriv & 4))
            return ediDb.getCurrentNetProjectVari(false) !== "";
        return false;
    }

    function canDoNoReadonly(req) {
        if (userPriv & 128)
            return true;
        return (userPriv & req) !== 0;
    }

    function secondsSince(then, now) {
        return (now.getTime() - asDate(then).getTime()) / 1000;
    }

    function alertUserForSave() {
        var now = clock.now();
        var nowText = Qt.formatDateTime(now, dbTimeFormat);
        if (dbCall("hasUpdates", [false])) {
            var lastSync = dbCall("getDtSyncLocal", ["dt_sync_alert", false]);
            if (secondsSince(lastSync, now) > checkMaxTime) {
                msgDlg.displayModal("Hai modificato", "Ricordati di eseguire un salvataggio", false, "");
                ediDb.setMetadata("dt_sync_alert", nowText);
            }
        } else {
            ediDb.setMetadata("dt_sync_alert", nowText);
        }

        // A download that stopped part-way never stored the time of the server's state it
        // holds: every server change would look newer than it.
        if (dbCall("isProjectDownloadIncomplete", []) === true)
            return;
        var upd = ediServices.getProjectUpdate();
        if (upd && upd.allok === true) {
            var dtSync = dbCall("getDtSyncLocal", ["dt_sync", true]);
            if (asDate(upd.dt_upd).getTime() > asDate(dtSync).getTime()) {
                var lastUpd = dbCall("getDtSyncLocal", ["dt_upd_alert", false]);
                if (secondsSince(lastUpd, now) > checkMaxTime) {
                    msgDlg.displayModal("Rilevata modifica", "Un utente remoto sta modificando il progetto", false, "");
                    ediDb.setMetadata("dt_upd_alert", nowText);
                }
            } else {
                ediDb.setMetadata("dt_upd_alert", nowText);
            }
        }
    }

    function openBack() { callPage("openBack"); }
    function openMeasure() { callPage("openMeasure"); }
    function openSearch() { callPage("openSearch"); }
    function openConfig() { callPage("openCfg"); }
    function openOptions() { callPage("openOptions"); }
    function openClipboard() { callPage("openClipboard"); }

    function quitLater() {
        Qt.callLater(Qt.quit);
    }

    Timer {
        id: timerEdits
        objectName: "timerEdits"
        interval: 1000
        repeat: true
        running: true
        onTriggered: {
            if (interval === 1000)
                interval = 1000 * mainWindow.checkTimerInterval;
            mainWindow.alertUserForSave();
        }
        onRunningChanged: console.log("timerEdits.running " + running)
    }

    header: ToolBar {
        objectName: "headerBar"
        RowLayout {
            anchors.fill: parent
            spacing: 0

            ToolButton {
                id: backButton
                objectName: "backButton"
                text: stackView.depth > 1 ? FaVariables.fa_chevron_left : FaVariables.fa_bars
                font.family: FaVariables.solid
                font.pixelSize: (mainWindow.font.pixelSize > 0 ? mainWindow.font.pixelSize : 14) * 1.6
                onClicked: {
                    if (mainWindow.pageHas("hasBack"))
                        mainWindow.openBack();
                    else
                        mainWindow.popStackView();
                }
            }
            Label {
                objectName: "titleLabel"
                Layout.fillWidth: true
                text: mainWindow.currentPage && mainWindow.currentPage.title !== undefined
                      ? mainWindow.currentPage.title : ""
                elide: Label.ElideRight
                verticalAlignment: Qt.AlignVCenter
                font.pixelSize: 18
            }
            CompToolButton {
                visible: mainWindow.pageHas("hasMeasure")
                icon: FaVariables.fa_ruler
                onPressed: mainWindow.openMeasure()
            }
            CompToolButton {
                visible: mainWindow.pageHas("hasSearch")
                icon: FaVariables.fa_search
                onPressed: mainWindow.openSearch()
            }
            CompToolButton {
                visible: mainWindow.pageHas("hasCfg")
                icon: FaVariables.fa_cog
                onPressed: mainWindow.openConfig()
            }
            CompToolButton {
                visible: mainWindow.pageHas("hasClipboard")
                icon: FaVariables.fa_clipboard
                fontFamily: FaVariables.regular
                onPressed: mainWindow.openClipboard()
            }
            ToolButton {
                visible: mainWindow.pageHas("hasOption")
                icon.source: !visible ? ""
                             : mainWindow.pageHas("hasOptionIcon") && mainWindow.currentPage.titleIcon
                               ? mainWindow.currentPage.titleIcon : "assets/svg/bars-solid.svg"
                onClicked: mainWindow.openOptions()
            }
        }
    }

    StackView {
        id: stackView
        objectName: "stackView"
        anchors.fill: parent
        initialItem: "HomeForm.qml"
    }

    Drawer {
        id: drawer
        objectName: "drawer"
        width: mainWindow.width * 2 / 3
        height: mainWindow.height

        Column {
            anchors.fill: parent

            ItemDelegate {
                width: parent.width
                text: "Fai un backup"
                onClicked: mainWindow.pushStackView("vrelt/SyncBackup.qml")
            }
            ItemDelegate {
                width: parent.width
                text: "Connetti a Test"
                visible: !ediDb.getTestMode()
                onClicked: {
                    drawer.close();
                    questionDlg.displayDlg("Cambio server", "Kelvra verrà chiusa\ndevi riaprirla\nOk?", true, "switchSrvTest");
                }
            }
            ItemDelegate {
                width: parent.width
                text: "Connetti a Prod"
                visible: ediDb.getTestMode()
                onClicked: {
                    drawer.close();
                    questionDlg.displayDlg("Cambio server", "Kelvra verrà chiusa\ndevi riaprirla\nOk?", true, "switchSrvProd");
                }
            }
            ItemDelegate {
                width: parent.width
                text: "Prova timer modifiche"
                visible: ediDb.getTestMode() || ediDb.isDebug()
                onClicked: {
                    mainWindow.checkMaxTime = 30;
                    timerEdits.interval = 5000;
                    drawer.close();
                }
            }
            ItemDelegate {
                width: parent.width
                text: "Quit"
                onClicked: mainWindow.quitLater()
            }
        }
    }

    CompGenericDialog {
        id: msgDlg
        objectName: "msgDlg"
    }

    CompGenericDialog {
        id: questionDlg
        objectName: "questionDlg"
        onExitWithYes: {
            if (operation === "switchSrvTest") {
                if (ediDb.switchToTest())
                    mainWindow.quitLater();
            } else if (operation === "switchSrvProd") {
                if (ediDb.switchToProd())
                    mainWindow.quitLater();
            }
        }
    }

    // The platform back key on Android closes the window: go back first, and ask for a
    // second press on the first page. The desktop window simply closes.
    onClosing: function(close) {
        if (Qt.platform.os !== "android")
            return;
        if (stackView.depth > 1) {
            close.accepted = false;
            closeCounter = 0;
            popStackView();
            return;
        }
        if (closeCounter === 0) {
            close.accepted = false;
            closeCounter = 1;
            msgDlg.displayDlg("Esci", "Se vuoi davvero uscire\npremi il tasto un'altra volta", false, "");
        }
    }
}
