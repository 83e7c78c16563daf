import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15

Item {
    id: root
    width: 100
    height: 100

    property var mainComponent: Qt.createComponent("qrc:/main.qml")
    readonly property string fixture: Qt.resolvedUrl("FixturePage.qml")
    readonly property string mapFixture: Qt.resolvedUrl("MapFixturePage.qml")

    TestCase {
        id: tc
        name: "Shell"
        when: windowShown

        property var win: null

        function createWindow() {
            compare(root.mainComponent.status, Component.Ready, root.mainComponent.errorString());
            win = createTemporaryObject(root.mainComponent, root);
            verify(win !== null);
            waitForRendering(win.contentItem);
            return win;
        }

        function init() {
            ediDb.reset();
            ediServices.reset();
        }

        function stack() { return findChild(win, "stackView"); }
        function home() { return stack().get(0); }
        function timer() { return findChild(win, "timerEdits"); }
        function msgDlg() { return findChild(win, "msgDlg"); }
        // Generous: a page pushed on a loaded machine may first have to be compiled.
        function settle() { tryCompare(stack(), "busy", false, 60000); }

        function test_canDoNoReadonly() {
            createWindow();
            win.prjIsReadOnly = true;
            win.userPriv = 128;
            verify(win.canDoNoReadonly(1));
            win.userPriv = 4;
            verify(win.canDoNoReadonly(7));
            verify(!win.canDoNoReadonly(3));
        }

        function test_timerFirstChecksAfterOneSecondThenEvery20Minutes() {
            // Measured from before the window exists: on a loaded machine the first check
            // may already have run by the time the window is up.
            var start = Date.now();
            createWindow();
            var t = timer();
            verify(t.running);
            verify(t.repeat);
            tryCompare(t, "interval", 1200 * 1000, 5000);
            verify(Date.now() - start >= 1000);
            verify(ediServices.callCount("getProjectUpdate") >= 1);
        }

        function test_makeLoginOpensLoginPageUntilLoggedIn() {
            createWindow();
            win.makeLogin(root.fixture, "", false, 42);
            settle();
            compare(win.currentPage.title, "Login");
            compare(win.loginRouteTo, root.fixture);
            compare(win.loginAdditionalParams, 42);
        }

        function test_makeLoginSkippedAfterLogin() {
            createWindow();
            win.loginIsDone = true;
            win.makeLogin(root.fixture, "", false, 42);
            settle();
            compare(win.currentPage.title, "Fixture");
            compare(win.currentPage.loadedWith, 42);
            compare(win.currentPage.loadCount, 0);
            win.makeLogin(root.fixture, "", false);
            settle();
            compare(win.currentPage.loadCount, 1);
        }

        function test_makeLoginForcedOrOtherRole_data() {
            return [
                { tag: "forced", role: "", force: true, lastRole: "ADMIN" },
                { tag: "role differs from last role", role: "ADMIN", force: false, lastRole: "VIEW" }
            ];
        }

        function test_makeLoginForcedOrOtherRole(data) {
            createWindow();
            win.loginIsDone = true;
            ediDb.meta = { "last_role": data.lastRole };
            win.makeLogin("", data.role, data.force);
            settle();
            compare(win.currentPage.title, "Login");
            compare(win.loginRoleNeeded, data.role);
            compare(win.loginRouteTo, "");
            compare(win.loginAdditionalParams, null);
        }

        function test_makeLoginSameRoleSkips() {
            createWindow();
            win.loginIsDone = true;
            ediDb.meta = { "last_role": "ADMIN" };
            win.makeLogin(root.fixture, "ADMIN", false);
            settle();
            compare(win.currentPage.title, "Fixture");
        }

        function test_pageRefusingToLeaveStays() {
            createWindow();
            var page = win.pushStackView(root.fixture);
            settle();
            compare(page.loadCount, 1);
            page.refuseToLeave = true;
            verify(!win.popStackView());
            compare(stack().depth, 2);
            compare(win.currentPage, page);
            var homeLoads = ediDb.callCount("isDbOpened");
            page.refuseToLeave = false;
            verify(win.popStackView());
            compare(stack().depth, 1);
            compare(page.saveCount, 2);
            compare(ediDb.callCount("isDbOpened"), homeLoads + 1);
        }

        function test_popStackViewMapStopsAtMapPage() {
            createWindow();
            win.pushStackView(root.mapFixture);
            win.pushStackView(root.fixture);
            var top = win.pushStackView(root.fixture);
            settle();
            compare(stack().depth, 4);
            win.popStackViewMap();
            settle();
            compare(stack().depth, 2);
            verify(win.currentPage.isMapForm);
        }

        function test_popStackViewMapStopsAtRefusingPage() {
            createWindow();
            win.pushStackView(root.mapFixture);
            var blocker = win.pushStackView(root.fixture);
            win.pushStackView(root.fixture);
            settle();
            blocker.refuseToLeave = true;
            win.popStackViewMap();
            settle();
            compare(stack().depth, 3);
            compare(win.currentPage, blocker);
        }

        function test_headerFollowsPage() {
            createWindow();
            var back = findChild(win, "backButton");
            compare(back.text, FaVariables.fa_bars);
            var page = win.pushStackView(root.fixture);
            settle();
            compare(back.text, FaVariables.fa_chevron_left);
            compare(findChild(win, "titleLabel").text, "Fixture");
            page.hasSearch = true;
            win.openSearch();
            compare(page.searchCount, 1);
            waitForRendering(win.contentItem);  // the header lays out its new buttons
            mouseClick(back);
            settle();
            compare(stack().depth, 1);
        }

        function test_backOnFirstPageOpensDrawer() {
            createWindow();
            var drawer = findChild(win, "drawer");
            verify(!drawer.visible);
            mouseClick(findChild(win, "backButton"));
            tryCompare(drawer, "opened", true);
        }

        function test_versionText_data() {
            return [
                { tag: "518", v: 518, text: "5.18" },
                { tag: "101", v: 101, text: "1.1" },
                { tag: "100", v: 100, text: "100.0" },
                { tag: "505", v: 505, text: "5.5" },
                { tag: "99", v: 99, text: "99.0" }
            ];
        }

        function test_versionText(data) {
            createWindow();
            compare(home().versionText(data.v), data.text);
        }

        function test_homeTitleShowsVersion() {
            createWindow();
            compare(findChild(win, "titleLabel").text, "Principale [ver 5.18]");
        }

        // Without a device registration the page says why, with the server's address, and
        // "Riprova" asks the server again; once registered, the commands appear.
        function test_homeWithoutRegistrationOffersToRetry() {
            var registered = false;
            ediServices.stub("isSeedOk", function() { return registered; });
            createWindow();
            verify(findChild(win, "initLabel").visible);
            compare(findChild(win, "initLabel").text, "Inizializzazione in corso");
            verify(!findChild(win, "commandPanel").visible);
            verify(findChild(win, "registrationPanel").visible);
            compare(findChild(win, "registrationLabel").text,
                    "Il dispositivo non è ancora registrato: il server https://server.example non è raggiungibile"
                    + "\nServe la connessione al server per il primo avvio.");
            ediServices.stub("lastFailure", function() { return "Il server https://server.example non ha risposto in tempo"; });
            ediServices.stub("retryFirstStart", function() { return false; });
            mouseClick(findChild(win, "retryButton"));
            compare(ediServices.callCount("retryFirstStart"), 1);
            verify(findChild(win, "registrationLabel").text.indexOf("non ha risposto in tempo") > 0);
            ediServices.stub("retryFirstStart", function() { registered = true; return true; });
            mouseClick(findChild(win, "retryButton"));
            verify(!findChild(win, "registrationPanel").visible);
            verify(findChild(win, "commandPanel").visible);
        }

        function test_privilegesFromSession() {
            ediDb.meta = { "priv": "5", "last_role": "ADMIN", "last_user": "mario" };
            createWindow();
            compare(win.userPriv, 133);
            verify(home().panelUser.userIsAdmin);
            compare(home().panelUser.userText, "Utente: mario (ADMIN)");
        }

        function test_placeholderPagesPauseTheReminder_data() {
            return [
                { tag: "export", page: "StatisticsDownloadForm.qml", stops: true },
                { tag: "sync", page: "SyncForm.qml", stops: true },
                { tag: "backup", page: "vrelt/SyncBackup.qml", stops: true },
                { tag: "administration", page: "DomainForm.qml", stops: true },
                { tag: "project status", page: "FormProjectStatus.qml", stops: false },
                { tag: "price list", page: "AdminListino.qml", stops: false }
            ];
        }

        function test_placeholderPagesPauseTheReminder(data) {
            createWindow();
            var page = win.pushStackView(data.page);
            settle();
            verify(page !== null);
            verify(page.title !== "");
            compare(timer().running, !data.stops);
            var homeLoads = ediDb.callCount("isDbOpened");
            verify(win.popStackView());
            settle();
            verify(timer().running);
            compare(ediDb.callCount("isDbOpened"), homeLoads + 1);
        }

        function test_loginFlow() {
            ediDb.meta = { "last_user": "mario" };
            ediDb.stub("getCurrentNetProject", function() { return 77; });
            createWindow();
            win.loginRoleNeeded = "";
            win.makeLogin(root.fixture, "", false, 42);
            settle();
            var login = win.currentPage;
            compare(login.userField.text, "mario");
            verify(login.saveCheck.enabled);
            verify(!login.saveCheck.checked);
            login.passField.text = "segreto";
            login.saveCheck.checked = true;
            mouseClick(findChild(login, "loginButton"));
            compare(ediDb.lastArgs("doLoginProject"), ["mario", "segreto", "", 77]);

            ediDb.loginCompleted(false, "Nome utente o password errati");
            compare(login.errorText, "Nome utente o password errati");
            compare(win.currentPage, login);
            verify(!win.loginIsDone);

            mouseClick(findChild(login, "loginButton"));
            ediDb.loginCompleted(true, "");
            settle();
            verify(win.loginIsDone);
            compare(ediDb.meta["last_user"], "mario");
            compare(ediDb.lastArgs("rememberPassword"), ["mario", "segreto"]);
            compare(ediDb.callCount("forgetPassword"), 0);
            compare(win.currentPage.title, "Fixture");
            compare(win.currentPage.loadedWith, 42);
            compare(stack().depth, 2);
        }

        function test_cancelLeavesLogin() {
            createWindow();
            win.makeLogin(root.fixture, "", true);
            settle();
            mouseClick(findChild(win.currentPage, "cancelButton"));
            settle();
            compare(stack().depth, 1);
            verify(!win.loginIsDone);
        }

        function availableUpdate() {
            ediServices.stub("getCurrentVersion", function() { return 600; });
            ediDb.stub("getLastReleasePath", function() { return "https://example.invalid/kv.zip"; });
        }

        function test_updateDownloadShowsPathAndStaysOpen() {
            availableUpdate();
            createWindow();
            var h = home();
            compare(h.versionLabel, "Aggiornamento disponibile");
            verify(findChild(win, "cmdDownload").visible);
            h.downloadPressed();
            verify(h.busy);
            compare(h.versionLabel, "Downloading...");
            compare(ediDb.callCount("downloadUpdate"), 1);
            ediDb.downloadRunning(50, 200);
            compare(h.downloadProgress, 25);
            ediDb.updateReady(true, "");
            verify(!h.busy);
            compare(h.versionLabel, "Ok");
            verify(msgDlg().visible);
            verify(msgDlg().text.indexOf("/home/u/Downloads/KVCOLL_update.zip") >= 0);
            compare(ediServices.callCount("openDownloadedUpdate"), 1);
            wait(0);
            verify(win.visible);
        }

        function test_updateDownloadFailureShowsMessage() {
            availableUpdate();
            createWindow();
            home().downloadPressed();
            ediDb.updateReady(false, "Errore download, riprovare");
            verify(!home().busy);
            compare(home().versionLabel, "Errore download, riprovare");
        }

        function test_obsoleteVersionKeepsProjectReadOnly() {
            ediServices.stub("getCurrentVersion", function() { return 600; });
            ediDb.stub("getIsObsolete", function() { return true; });
            ediDb.meta = { "edit_ses": "12", "edit_dt": "2024-05-10 08:00:00" };
            createWindow();
            compare(home().versionLabel, "Ver. obsoleta, contatta il supporto");
            verify(home().panelProgetto.inEditSession);
            compare(home().panelProgetto.sessionText, "Sessione di modifica 10-05-2024 08:00:00");
            verify(win.prjIsReadOnly);
        }

        function test_versionLabel_data() {
            return [
                { tag: "unknown", current: 0, label: "Controlla aggiornamenti" },
                { tag: "up to date", current: 518, label: "Sei aggiornato, ver. 5.18" },
                { tag: "newer", current: 519, label: "Aggiornamento disponibile" }
            ];
        }

        function test_versionLabel(data) {
            ediServices.stub("getCurrentVersion", function() { return data.current; });
            createWindow();
            compare(home().versionLabel, data.label);
            verify(!findChild(win, "cmdDownload").visible);
        }

        function test_editSessionAnswers_data() {
            return [
                { tag: "no server", answer: "", status: 1, vari: "", text: "Non riesco a contattare il server" },
                // The reason the server client knows follows the text, on its own line.
                { tag: "no server, reason known", answer: "", status: 1, vari: "", why: "Il server https://server.example non ha risposto in tempo",
                  text: "Non riesco a contattare il server\nIl server https://server.example non ha risposto in tempo" },
                { tag: "refused, status 2 without variant", answer: "KO", status: 2, vari: "", text: "Puoi entrare in modifica solo su varianti" },
                { tag: "refused, status 2 in a variant", answer: "KO", status: 2, vari: "V1", text: "Non puoi entrare in modifica su questo progetto" },
                { tag: "user not in variant", answer: "USR", status: 1, vari: "V1", text: "Utente non abilitato sulla variante" }
            ];
        }

        function test_editSessionAnswers(data) {
            ediDb.stub("describeCurrentProject", function() {
                return { found: true, status: data.status, descr: "P", code_vari: data.vari, workmode: 6 };
            });
            ediDb.stub("getCurrentNetProjectVari", function() { return data.vari; });
            ediServices.stub("startEdit", function() { return data.answer; });
            ediServices.stub("lastFailure", function() { return data.why || ""; });
            createWindow();
            home().startEditSession();
            compare(ediServices.callCount("startEdit"), 1);
            verify(msgDlg().visible);
            compare(msgDlg().title, "Stato: PROGETTO CANCELLATO");
            compare(msgDlg().text, data.text);
        }

        function test_editSessionNeedsSyncFirst() {
            ediDb.stub("describeCurrentProject", function() { return { found: true, status: 1, descr: "P", code_vari: "", workmode: 6 }; });
            ediDb.stub("getDtSyncLocal", function(name, isUtc) { return new Date(2024, 4, 10, 8, 0, 0); });
            ediServices.stub("getProjectUpdate", function() { return { allok: true, dt_upd: new Date(2024, 4, 11) }; });
            createWindow();
            home().startEditSession();
            compare(ediServices.callCount("startEdit"), 0);
            compare(msgDlg().text, "Devi prima aggiornare i dati dal server");
        }

        function test_incompleteDownloadIsShownAndNotEdited() {
            ediDb.stub("describeCurrentProject", function() { return { found: true, status: 1, descr: "P", code_vari: "", workmode: 6 }; });
            ediDb.stub("isProjectDownloadIncomplete", function() { return true; });
            ediDb.meta = { "edit_ses": "12", "edit_dt": "2024-05-10 08:00:00" };
            createWindow();
            var label = findChild(win, "downloadIncompleteLabel");
            verify(label.visible);
            compare(label.text, "Scarico incompleto: ripetere lo scarico del progetto");
            verify(win.prjIsReadOnly);
            home().startEditSession();
            compare(ediServices.callCount("startEdit"), 0);
            compare(msgDlg().text, "Scarico incompleto: ripetere lo scarico del progetto");

            ediDb.stub("isProjectDownloadIncomplete", function() { return false; });
            home().loadData();
            verify(!label.visible);
            verify(!win.prjIsReadOnly);
        }

        function test_ownerPicker() {
            ediDb.stub("decoGetProprietari", function(ammin, vis, text) {
                return [{ pkid: 11, descr: "ACQUE SPA" }, { pkid: 12, descr: "COMUNE" + ammin }];
            });
            createWindow();
            var picker = win.pushStackViewId("dataforms/BrowseProprietario.qml", 8);
            settle();
            compare(picker.title, "Cerca proprietario");
            compare(ediDb.lastArgs("decoGetProprietari"), [0, 8, ""]);
            compare(win.lastSelectedPropId, -1);
            compare(picker.results.count, 2);
            picker.setAmmin(1);
            compare(ediDb.lastArgs("decoGetProprietari"), [1, 8, ""]);
            compare(picker.results.get(1).nome, "COMUNE1");
            picker.choose(0);
            settle();
            compare(stack().depth, 1);
            compare(win.lastSelectedPropId, 11);
            compare(win.lastSelectedPropDesc, "ACQUE SPA");
        }

        function test_ownerPickerLeftWithoutChoice() {
            createWindow();
            win.lastSelectedPropId = 0;
            win.pushStackViewId("dataforms/BrowseProprietario.qml", 16);
            settle();
            win.popStackView();
            compare(win.lastSelectedPropId, -1);
        }

        function test_groupSelectionReachesPage() {
            createWindow();
            var page = win.pushStackView(root.fixture);
            settle();
            win.lastSelectedGroupId = 5;
            compare(page.groupCalls, 1);
        }
    }
}
