import QtQuick 2.15

// Scenes of the screens a field crew reads: "question" (the drawer's "Connetti a Test"
// question with its Italian buttons), "backup-dialog" (the notice of a backup just made,
// its long file path wrapped; needs a downloaded project), "users" (the user tiles of the
// double as the administrator, inactive ones shown) and "user-rev" (the reviewer's editor,
// opened by a tap on its tile). steps(name) gives the scene's steps for ShellScene's stepper.
QtObject {
    id: scenes

    property var shell: null

    readonly property var names: ["question", "backup-dialog", "users", "user-rev"]

    function page() { return shell.page(); }
    function title() { return shell.title(); }

    // The first visible item below root whose objectName, or else text, is key.
    function find(root, key) {
        if (!root)
            return null;
        if (root.visible !== false && (root.objectName === key || root.text === key))
            return root;
        for (var i = 0; i < root.children.length; ++i) {
            var found = find(root.children[i], key);
            if (found)
                return found;
        }
        return null;
    }

    function tileCount() {
        var tiles = page() ? page().tiles : null;
        return tiles ? tiles.count : 0;
    }

    function steps(name) {
        var home = function() { return shell.window !== null && title().indexOf("Principale") === 0; };
        if (name === "question") {
            return [home,
                function() { shell.window.popStackView(); return true; }, // the first page opens the drawer
                function() {
                    var item = find(shell.window.overlay, "Connetti a Test");
                    if (!item)
                        return false;
                    item.clicked();
                    return true;
                }
            ];
        }
        if (name === "backup-dialog") {
            return [home,
                function() { shell.window.pushStackView("vrelt/SyncBackup.qml"); return true; },
                function() { return title() === "Backup"; },
                function() { page().backupPressed(); return true; },
                function() { return page().statusText === "Completato con successo"; }
            ];
        }
        var admin = shell.account("--admin");
        var users = shell.loginSteps(admin.user, admin.password, "DomainForm.qml", "ADMIN", undefined).concat([
            function() { return title() === "Admin"; },
            function() { shell.window.pushStackView("/vrelt/usermgm/UserList.qml"); return true; },
            function() { return title() === "Utenti" && tileCount() > 0; },
            function() { page().hideInactive = false; page().loadData(); return true; },
            function() { return find(page(), "tile_cessato") !== null; }
        ]);
        if (name === "users")
            return users;
        return users.concat([
            function() {
                var icon = find(page(), "tile_revisore");
                if (!icon || icon.children.length === 0)
                    return false;
                icon.children[0].clicked(null); // the tile's tap area
                return true;
            },
            function() { return title() === "Edit Utente" && !page().loading; }
        ]);
    }
}
