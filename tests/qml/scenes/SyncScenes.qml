import QtQuick 2.15

// Scenes of the synchronisation and backup pages over the project-server double, with a
// downloaded project (screenshot.sh --server --project DEMO0), logged in as "--demo U P":
// "sync-done" (a run that posts a new group and ends "Completato con successo"),
// "sync-failed" (a run whose session close the double fails: "Errore sync, riprovare"),
// "backup-sent" (a backup made and sent from the backup pages). steps(name) gives the
// scene's steps for ShellScene's stepper. The project administration scenes are in a
// block of their own below.
QtObject {
    id: scenes

    property var shell: null

    readonly property var names: ["sync-done", "sync-failed", "backup-sent"].concat(adminNames)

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
        if (adminNames.indexOf(name) >= 0)
            return adminSteps(name);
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

    // --- project administration scenes: "project-status" (the project state page of the
    // downloaded project with its variants listed), "import-done" (the administrator's import
    // of the folder given as "--folder DIR", province Aosta, group MRV, ended "Fine"),
    // "offline-done" (the offline tiles of a small framed area copied, ended "Processo
    // completato con successo").
    readonly property var adminNames: ["project-status", "import-done", "offline-done"]

    function argument(option) {
        var a = Qt.application.arguments;
        var i = a.indexOf(option);
        return i >= 0 && i + 1 < a.length ? a[i + 1] : "";
    }

    function findChild(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        // data: the children and the popups a page declares.
        var kids = item.data !== undefined ? item.data : (item.children !== undefined ? item.children : []);
        for (var i = 0; i < kids.length; ++i) {
            var found = findChild(kids[i], name);
            if (found)
                return found;
        }
        return null;
    }

    function indexWhere(list, key, value) {
        for (var i = 0; i < list.length; ++i) {
            if (list[i][key] === value)
                return i;
        }
        return -1;
    }

    function adminSteps(name) {
        if (name === "project-status") {
            var demo = shell.account("--demo");
            return shell.loginSteps(demo.user, demo.password, "FormProjectStatus.qml", "",
                                    ediDb.getCurrentNetProject()).concat([
                function() { return title().indexOf("Progetto:") === 0 && page().variantsModel.count > 0; }
            ]);
        }
        if (name === "offline-done") {
            return [
                function() { return shell.window !== null && title().indexOf("Principale") === 0; },
                function() { shell.window.pushStackView("FormConfigOfflineMaps.qml"); return true; },
                function() {
                    var map = findChild(page(), "offlineMap");
                    if (title() !== "Download offline map" || !map || map.width <= 0)
                        return false;
                    // The demonstration network's corner, framed close up: a few hundred tiles.
                    map.setCenter(1389300, 5145200);
                    for (var out = 0; out < 20; ++out)
                        map.zoomOut();
                    for (var z = 0; z < 16; ++z)
                        map.zoomIn();
                    return true;
                },
                function() { page().execute(); return true; },
                function() {
                    if (findChild(page(), "askDlg").visible) {
                        findChild(page(), "askDlg").close();
                        page().begin();
                    }
                    return page().running;
                },
                function() { return findChild(page(), "statusLabel").text === "Processo completato con successo"; }
            ];
        }
        var admin = shell.account("--admin");
        return shell.loginSteps(admin.user, admin.password, "DomainForm.qml", "ADMIN", undefined).concat([
            function() { return title() === "Admin"; },
            function() { shell.window.pushStackView("ProjectLoadForm.qml"); return true; },
            function() { return title() === "Progetto - carica" && page().regions.length > 0; },
            function() {
                var p = page();
                p.folderField.text = argument("--folder");
                p.descrField.text = "Rete Ovest";
                var regionBox = findChild(p, "regionBox");
                regionBox.currentIndex = indexWhere(p.regions, "pkid", 2);
                p.regionChanged();
                p.provinceBox.currentIndex = indexWhere(p.provinces, "pkid", 7);
                p.provinceChanged();
                p.groupBox.currentIndex = indexWhere(p.groups, "groupid", "MRV");
                p.check();
                return true;
            },
            function() {
                if (page().checkStatus.text !== "Ok")
                    return false;
                if (page().dialog.visible)
                    page().dialog.close();
                page().load();
                return true;
            },
            function() { return page().loadStatus.text === "Fine"; }
        ]);
    }
}
