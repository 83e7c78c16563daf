import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/dataforms/ShowDiffFunct.js" as Diff

Item {
    id: root
    width: 100
    height: 100

    property var mainComponent: Qt.createComponent("qrc:/main.qml")

    Label { id: lbl }
    ComboBox { id: combo }

    TestCase {
        id: tc
        name: "RealModel"
        when: windowShown

        property var win: null

        function init() {
            fixture.reset();
            ediServices.reset();
        }

        function createWindow() {
            compare(root.mainComponent.status, Component.Ready, root.mainComponent.errorString());
            win = createTemporaryObject(root.mainComponent, root);
            verify(win !== null);
            // The reminder runs only when a test calls it.
            findChild(win, "timerEdits").running = false;
            waitForRendering(win.contentItem);
            return win;
        }

        // Generous: a page pushed on a loaded machine may first have to be compiled.
        function settle() { tryCompare(findChild(win, "stackView"), "busy", false, 60000); }
        function msgDlg() { return findChild(win, "msgDlg"); }

        function openLogin() {
            win.makeLogin("", "", true);
            settle();
            compare(win.currentPage.title, "Login");
            return win.currentPage;
        }

        function login(page, password, remember) {
            page.passField.text = password;
            page.saveCheck.checked = remember;
            mouseClick(findChild(page, "loginButton"));
            // The model sends the login itself; its answer is played below.
            // The server's answer, as the model signals it.
            ediDb.loginCompleted(true, "");
            settle();
        }

        function test_loginRemembersPasswordOnlyInSecretStore() {
            ediDb.setMetadata("last_user", "mario");
            createWindow();
            login(openLogin(), "segreto", true);
            verify(win.loginIsDone);
            compare(ediDb.getMetadata("last_user"), "mario");
            compare(ediDb.getMetadata("remebers_pass"), "Y");
            compare(fixture.storedSecret("mario"), "segreto");
            var marker = ediDb.getMetadata("last_pass");
            verify(marker !== "");
            verify(marker.indexOf("segreto") < 0);

            var again = openLogin();
            compare(again.userField.text, "mario");
            verify(again.saveCheck.checked);
            compare(again.passField.text, "segreto");

            // Unticked: the stored password goes.
            login(again, "segreto", false);
            compare(ediDb.getMetadata("remebers_pass"), "N");
            compare(ediDb.getMetadata("last_pass"), "");
            compare(fixture.storedSecret("mario"), "");
            var third = openLogin();
            verify(!third.saveCheck.checked);
            compare(third.passField.text, "");
        }

        function test_withoutSecretServiceNothingIsRemembered() {
            ediDb.setMetadata("last_user", "anna");
            createWindow();
            login(openLogin(), "pw1", true);
            compare(fixture.storedSecret("anna"), "pw1");

            fixture.secretServiceAvailable = false;
            var page = openLogin();
            verify(!page.saveCheck.enabled);
            verify(!page.saveCheck.checked);
            compare(page.passField.text, "");
            login(page, "pw2", true);
            compare(ediDb.getMetadata("remebers_pass"), "N");
        }

        // The variant is the loaded project's, as the model reads it from the database.
        function test_canDo_data() {
            return [
                { tag: "contractor asks supervisor right in a variant", priv: 4, req: 3, vari: "V1", ro: false, can: true },
                { tag: "contractor asks supervisor right outside a variant", priv: 4, req: 3, vari: "", ro: false, can: false },
                { tag: "contractor on read-only project", priv: 4, req: 3, vari: "V1", ro: true, can: false },
                { tag: "contractor asks designer right in a variant", priv: 4, req: 1, vari: "V1", ro: false, can: false },
                { tag: "contractor own right", priv: 4, req: 7, vari: "", ro: false, can: true },
                { tag: "administrator", priv: 128, req: 1, vari: "", ro: false, can: true },
                { tag: "administrator on read-only project", priv: 128, req: 1, vari: "", ro: true, can: false },
                { tag: "designer asks supervisor right", priv: 1, req: 2, vari: "V1", ro: false, can: false },
                { tag: "client asks client right", priv: 8, req: 15, vari: "", ro: false, can: true },
                { tag: "nobody", priv: 0, req: 15, vari: "V1", ro: false, can: false }
            ];
        }

        function test_canDo(data) {
            verify(fixture.exec("insert into net_reference (pkid, code, descr, dt_load, code_vari)"
                                + " values (7, 'P7', 'Rete', '2024-05-10 08:00:00', ?)", [data.vari]));
            verify(ediDb.refreshSpatialIndex());
            compare(ediDb.getCurrentNetProjectVari(false), data.vari);
            createWindow();
            win.userPriv = data.priv;
            win.prjIsReadOnly = data.ro;
            compare(win.canDo(data.req), data.can);
        }

        function at(seconds) {
            return new Date(2024, 4, 10, 12, 0, 0).getTime() + seconds * 1000;
        }

        function dbText(ms) {
            return Qt.formatDateTime(new Date(ms), "yyyy-MM-dd HH:mm:ss");
        }

        function addUnsentNode() {
            verify(fixture.exec("insert into nodi_pt (code, source, created) values ('S_N1', 1, 1)"));
        }

        function test_reminder_data() {
            return [
                { tag: "unsent changes, last reminder 7201 s ago", updates: true, lastAlert: -7201, shows: true, stamped: true },
                { tag: "unsent changes, last reminder 7199 s ago", updates: true, lastAlert: -7199, shows: false, stamped: false },
                { tag: "nothing to send", updates: false, lastAlert: -9000, shows: false, stamped: true }
            ];
        }

        function test_reminder(data) {
            if (data.updates)
                addUnsentNode();
            createWindow();
            win.clock = { now: function() { return new Date(at(0)); } };
            var before = dbText(at(data.lastAlert));
            ediDb.setMetadata("dt_sync_alert", before);
            win.alertUserForSave();
            compare(ediDb.getMetadata("dt_sync_alert"), data.stamped ? dbText(at(0)) : before);
            compare(msgDlg().visible, data.shows);
            if (data.shows)
                compare(msgDlg().title, "Hai modificato");
        }

        function test_remoteChangeReminder_data() {
            return [
                { tag: "server changed after sync, old reminder", upd: 100, lastAlert: -7300, shows: true, stamp: true },
                { tag: "server changed after sync, recent reminder", upd: 100, lastAlert: -60, shows: false, stamp: false },
                { tag: "server not changed since sync", upd: -100, lastAlert: -60, shows: false, stamp: true }
            ];
        }

        // dt_sync is stored in UTC and the model converts it: a server change 100 s after
        // the last synchronisation counts whatever the machine's time zone.
        function test_remoteChangeReminder(data) {
            createWindow();
            win.clock = { now: function() { return new Date(at(0)); } };
            var syncLocal = new Date(at(-3600));
            var syncUtc = new Date(syncLocal.getTime() + syncLocal.getTimezoneOffset() * 60000);
            ediDb.setMetadata("dt_sync", Qt.formatDateTime(syncUtc, "yyyy-MM-dd HH:mm:ss"));
            var before = dbText(at(data.lastAlert));
            ediDb.setMetadata("dt_upd_alert", before);
            ediServices.stub("getProjectUpdate", function() {
                return { allok: true, dt_upd: new Date(syncLocal.getTime() + data.upd * 1000) };
            });
            win.alertUserForSave();
            compare(msgDlg().visible, data.shows);
            if (data.shows)
                compare(msgDlg().title, "Rilevata modifica");
            compare(ediDb.getMetadata("dt_upd_alert"), data.stamp ? dbText(at(0)) : before);
        }

        // A download that stopped part-way left dt_sync at the epoch: no server change is
        // announced as a colleague's, the page says the download is incomplete instead.
        function test_remoteChangeReminderAfterInterruptedDownload() {
            verify(fixture.exec("insert into net_reference (pkid, code, descr, dt_load, status, formato)"
                                + " values (7, 'P7', 'Rete Nord', '2024-05-10 08:00:00', 1, 0)"));
            verify(ediDb.refreshSpatialIndex()); // reads the loaded project
            ediDb.setMetadata("dt_sync", "1970-01-01 00:00:00");
            verify(ediDb.setSetting("dwn_incomplete", "1"));
            verify(ediDb.isProjectDownloadIncomplete());
            createWindow();
            win.clock = { now: function() { return new Date(at(0)); } };
            var before = dbText(at(-7300));
            ediDb.setMetadata("dt_upd_alert", before);
            ediServices.stub("getProjectUpdate", function() { return { allok: true, dt_upd: new Date(at(-60)) }; });
            win.alertUserForSave();
            verify(!msgDlg().visible || msgDlg().title !== "Rilevata modifica");
            compare(ediDb.getMetadata("dt_upd_alert"), before);
            // Once the download completes the check is made again.
            verify(ediDb.setSetting("dwn_incomplete", ""));
            win.alertUserForSave();
            compare(msgDlg().title, "Rilevata modifica");
        }

        function test_projectPanelReadsTheLoadedProject() {
            verify(fixture.exec("insert into net_reference (pkid, code, descr, dt_load, status, formato, code_vari)"
                                + " values (7, 'P7', 'Rete Nord', '2024-05-10 08:00:00', 1, 1, 'V2')"));
            verify(fixture.exec("insert into IDPJ_STATUS (pkid, descr) values (1, 'IN CORSO')"));
            addUnsentNode();
            ediDb.setMetadata("edit_ses", "0");
            createWindow();
            var p = findChild(win, "stackView").get(0).panelProgetto;
            verify(p.existProject);
            compare(p.projectText, "Progetto: Rete Nord (Variante V2)");
            compare(p.workText, "Tipo: Cluster AB");
            compare(p.statusText, "Stato: IN CORSO");
            compare(p.changesText, "Hai modifiche da inviare al server");
            compare(p.sessionText, "Sessione di consultazione");
            verify(win.prjIsReadOnly);
            verify(findChild(win, "cmdSync").visible);
            verify(findChild(win, "cmdMap").visible);
        }

        // A fresh installation: the panel's lines with the values of an absent project.
        function test_projectPanelWithoutProject() {
            createWindow();
            var p = findChild(win, "stackView").get(0).panelProgetto;
            verify(!p.existProject);
            compare(p.projectText, "Progetto: Non definito");
            compare(p.workText, "Tipo: Cluster CD");
            compare(p.statusText, "Stato: PROGETTO CANCELLATO");
            compare(p.changesText, "Non hai modifiche in sospeso");
            verify(!findChild(win, "cmdSync").visible);
            verify(!findChild(win, "cmdMap").visible);
        }

        function test_fillComboFromDecodeTable() {
            verify(fixture.exec("insert into idstato (pkid, descr) values (3, 'C'), (5, 'E'), (9, 'A')"));
            var ctx = { loadFlag: true, workdb: ediDb };
            Diff.fillCombo(ctx, combo, "idstato", 5, lbl);
            compare(combo.count, 3);
            // Rows come ordered by description.
            compare(combo.model[0].descr, "A");
            compare(combo.currentText, "E");
            Diff.fillComboWithDef(ctx, combo, "idstato", 0, lbl, 0, "QUALSIASI");
            compare(combo.count, 4);
            compare(combo.currentText, "QUALSIASI");
            Diff.fillComboFilter(ctx, combo, "idstato", 9, lbl, "pkid > 4");
            compare(combo.count, 2);
            compare(combo.currentText, "A");
        }

        // A misspelt model method is logged as an error, which fails the test.
        function test_missingMethodFailsTheTest_data() {
            return [
                { tag: "dbCall" },
                { tag: "decoRows" }
            ];
        }

        function test_missingMethodFailsTheTest(data) {
            createWindow();
            expectFail("", "a missing model method is an error");
            if (data.tag === "dbCall")
                compare(win.dbCall("decoGetNothing", []), undefined);
            else
                compare(Diff.decoRows(ediDb, "decoGetNothing", ["idstato"]).length, 0);
        }
    }
}
