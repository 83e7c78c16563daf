import QtQuick 2.15

// Scenes of the synchronisation and backup pages over the project-server double, with a
// downloaded project (screenshot.sh --server --project DEMO0), logged in as "--demo U P":
// "sync-done" (a run that posts a new group and ends "Completato con successo"),
// "sync-failed" (a run whose session close the double fails: "Errore sync, riprovare"),
// "backup-sent" (a backup made and sent from the backup pages). steps(name) gives the
// scene's steps for ShellScene's stepper.
QtObject {
    id: scenes

    property var shell: null

    readonly property var names: ["sync-done", "sync-failed", "backup-sent"]

    function page() { return shell.page(); }
    function title() { return shell.title(); }

    // Closes the message dialogs a page holds (the backup's "File di backup" notice).
    function closeDialogs(item) {
        var children = item.contentData !== undefined ? item.contentData : item.data;
        for (var i = 0; i < children.length; ++i) {
            var child = children[i];
            if (child && child.displayDlg !== undefined && child.visible)
                child.close();
        }
    }

    function steps(name) {
        var demo = shell.account("--demo");
        if (name === "backup-sent") {
            return shell.loginSteps(demo.user, demo.password, "vrelt/SyncBackup.qml", "", undefined).concat([
                function() { return title() === "Backup"; },
                function() { page().backupPressed(); return true; },
                function() { return page().statusText === "Completato con successo"; },
                function() { closeDialogs(page()); page().sendPressed(); return true; },
                function() { return title() === "Invio backup"; },
                function() { page().sendPressed(); return true; },
                function() { return page().statusText === "Completato con successo"; }
            ]);
        }
        return shell.loginSteps(demo.user, demo.password, "SyncForm.qml", "", true).concat([
            function() { return title() === "Sincronizzazione"; },
            function() {
                if (name === "sync-done")
                    ediDb.createGruppo("Sopralluogo del cantiere");
                page().syncPressed();
                return true;
            },
            function() {
                return page().statusText === (name === "sync-done" ? "Completato con successo"
                                                                   : "Errore sync, riprovare");
            }
        ]);
    }
}
