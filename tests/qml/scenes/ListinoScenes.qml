import QtQuick 2.15

// Scenes of the price-list pages over the project-server double, logged in as the
// administrator ("--admin U P"): "listino" (the lots of every format, "Lotti"),
// "listino-voce" (the first lot's first item with scripts, "Voce dettagli: ...") and
// "listino-test" (that item's test page after "Test" was pressed). steps(name) gives the
// scene's steps for ShellScene's stepper.
QtObject {
    id: scenes

    property var shell: null

    readonly property var names: ["listino", "listino-voce", "listino-test"]

    function page() { return shell.page(); }
    function title() { return shell.title(); }

    // The first item below root named name, as a test finds it.
    function find(root, name) {
        if (!root)
            return null;
        if (root.objectName === name)
            return root;
        var children = root.children;
        for (var i = 0; i < children.length; ++i) {
            var found = find(children[i], name);
            if (found)
                return found;
        }
        if (root.contentItem && root.contentItem !== root) {
            var inContent = find(root.contentItem, name);
            if (inContent)
                return inContent;
        }
        return null;
    }

    // Presses the button the way a user does: its clicked handler runs.
    function press(name) {
        var button = find(page(), name);
        if (!button)
            return false;
        button.clicked();
        return true;
    }

    property string itemCode: ""

    function steps(name) {
        var admin = shell.account("--admin");
        var list = shell.loginSteps(admin.user, admin.password, "DomainForm.qml", "ADMIN", undefined).concat([
            function() { return title() === "Admin"; },
            function() { shell.window.pushStackView("AdminListino.qml"); return true; },
            function() { return title() === "Lotti" && !page().busy && page().lots.count > 0; }
        ]);
        if (name === "listino")
            return list;
        list.push(
            function() { return press("items_" + page().lots.get(0).code); },
            function() { return title().indexOf("Voci lotto:") === 0 && !page().busy && page().items.count > 0; },
            function() {
                var items = page().items;
                for (var i = 0; i < items.count; ++i) {
                    if (items.get(i).item.jsElig) {
                        scenes.itemCode = items.get(i).code;
                        return press("open_" + scenes.itemCode);
                    }
                }
                scenes.itemCode = items.get(0).code;
                return press("open_" + scenes.itemCode);
            },
            function() { return title().indexOf("Voce dettagli:") === 0 && page().itemCode === scenes.itemCode; });
        if (name === "listino-voce")
            return list;
        list.push(
            function() { return press("testButton"); },
            function() { return title() === "Voce test"; },
            function() { return press("testButton"); },
            function() { return page().output.text !== ""; });
        return list;
    }
}
