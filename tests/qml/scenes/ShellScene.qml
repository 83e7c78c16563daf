import QtQuick 2.15
import QtQuick.Controls 2.15

// Opens the program's main window and brings it to the scene named last on the command
// line: "home" (as started), "drawer" (menu open) or "login" (login page pushed); the
// route form scenes and the scenes over the project-server double are listed in their own
// blocks below; "nodoprezzo" and "trattaprezzo" show the price report of the
// project's first node or route.
QtObject {
    id: scene

    readonly property string name: Qt.application.arguments[Qt.application.arguments.length - 1]
    property var window: Qt.createComponent("qrc:/main.qml").createObject(null)

    property Timer settle: Timer {
        interval: 500
        running: true
        onTriggered: {
            if (scene.name === "drawer")
                scene.window.popStackView();
            else if (scene.name === "login")
                scene.window.makeLogin("", "", true);
            else if (scene.name === "nodoprezzo")
                scene.window.pushStackViewId("dataforms/NodiPrezzo.qml", ediDb.getNttCode(0, 1));
            else if (scene.name === "trattaprezzo")
                scene.window.pushStackViewId("dataforms/TrattePrezzo.qml", ediDb.getNttCode(1, 1));
            else
                scene.openRouteForms() || scene.openNodeForm() || scene.openNodeAbForm() || scene.openExportPage()
                    || scene.openFolderDialog()
                    || scene.groupScenes.run(scene.name) || scene.photoNotesScenes.run(scene.name)
                    || scene.mapScenes.run(scene.name);
            if (scene.serverScenes.indexOf(scene.name) < 0 && scene.name !== "export" && !scene.mapScenes.owns(scene.name))
                scene.ready.start();
        }
    }

    // A scene opened by `settle` is in place once its page has ended its transition and the
    // window has drawn two frames since; then it prints "SCENE READY" for the picture, however
    // slow the build (tools/screenshot.sh waits for that line).
    property int framesToGo: -1
    property Timer ready: Timer {
        interval: 250
        repeat: true
        onTriggered: {
            var current = scene.page();
            if (!current || current.StackView.status !== StackView.Active)
                return;
            stop();
            if (scene.scrollToEnd)
                scene.scrollDown(current);
            scene.framesToGo = 2;
            scene.window.update();
        }
    }
    property Connections frames: Connections {
        target: scene.window
        enabled: scene.framesToGo > 0
        function onFrameSwapped() {
            if (--scene.framesToGo > 0) {
                scene.window.update();
                return;
            }
            console.warn("SCENE READY " + scene.name);
        }
    }

    // --- route form scenes, opened as the project map opens them: "tratteln" the route
    // whose code kv-shellscene puts before the scene name, "cavi" the project's cables.
    function openRouteForms() {
        var args = Qt.application.arguments;
        if (scene.name === "tratteln" && args.length > 2) {
            ediDb.setCurrentSegment(args[args.length - 2]);
            scene.window.pushStackView("dataforms/TratteLn.qml");
            return true;
        }
        if (scene.name === "cavi") {
            scene.window.pushStackView("dataforms/CollCavoAll.qml");
            return true;
        }
        return scene.openRouteFormsAb();
    }

    // --- format-1 cable scenes: "trattelnab" the underground route with laid and unlaid
    // cables and minitubes (kv-shellscene puts its code before the scene name), opened in
    // the as-built route page; "caviab" the project's cables ("Tutti i cavi").
    function openRouteFormsAb() {
        var args = Qt.application.arguments;
        if (scene.name === "trattelnab" && args.length > 2) {
            ediDb.setCurrentSegment(args[args.length - 2]);
            scene.window.pushStackView("dataforms/TratteLnAb.qml");
            scene.scrollToEnd = true; // the cables and minitubes are at the end of the page
            return true;
        }
        if (scene.name === "caviab") {
            scene.window.pushStackView("dataforms/SheathAbAll.qml");
            return true;
        }
        return false;
    }

    // A scene that shows the end of a long page scrolls its first flickable down, to the top
    // of the first frame that lies wholly in the last screenful: no frame is cut under the
    // header (below the page's end the picture is empty).
    property bool scrollToEnd: false
    function scrollDown(item) {
        if (item.flickableDirection !== undefined) {
            var end = Math.max(0, item.contentHeight - item.height);
            var column = item.contentItem.children[0];
            var top = end;
            for (var i = 0; column && i < column.children.length; ++i) {
                var frame = column.children[i];
                if (frame.visible && column.y + frame.y >= end) {
                    top = column.y + frame.y - 8;
                    break;
                }
            }
            item.contentY = Math.max(0, top);
            return true;
        }
        for (var i = 0; i < item.children.length; ++i) {
            if (scrollDown(item.children[i]))
                return true;
        }
        return false;
    }

    // --- node form scene: "nodipt" the node whose code kv-shellscene puts before the scene
    // name, opened as the project map opens a node of a format-0 project.
    function openNodeForm() {
        var args = Qt.application.arguments;
        if (scene.name !== "nodipt" || args.length <= 2)
            return false;
        ediDb.setCurrentNode(args[args.length - 2]);
        scene.window.pushStackView("dataforms/NodiPt.qml");
        return true;
    }

    // --- as-built node form scene: "nodiptab" the format-1 node whose code kv-shellscene puts
    // before the scene name, opened as the project map opens a node of a format-1 project.
    function openNodeAbForm() {
        var args = Qt.application.arguments;
        if (scene.name !== "nodiptab" || args.length <= 2)
            return false;
        ediDb.setCurrentNode(args[args.length - 2]);
        scene.window.pushStackView("dataforms/NodiPtAb.qml");
        return true;
    }

    // --- export scene: "export" runs "Report variazioni" of the downloaded project on the
    // page "Scarica in locale" into the folder kv-shellscene puts before the scene name, and
    // prints "SCENE READY export" once the page shows the outcome.
    property var exportPage: null
    function openExportPage() {
        var args = Qt.application.arguments;
        if (scene.name !== "export" || args.length < 3)
            return false;
        scene.exportPage = scene.window.pushStackView("StatisticsDownloadForm.qml");
        scene.exportPage.setFolder("file://" + args[args.length - 2]);
        var formats = scene.exportPage.formats;
        for (var i = 0; i < formats.length; ++i) {
            if (formats[i].formato === 6)
                scene.exportPage.formatBox.currentIndex = i;
        }
        scene.exportPage.startPressed();
        scene.exportWatch.start();
        return true;
    }
    property Timer exportWatch: Timer {
        interval: 250
        repeat: true
        onTriggered: {
            var outcome = scene.exportPage ? scene.exportPage.outcome : "";
            if (outcome === "" || outcome === "In corso" || outcome.indexOf("<") === 0)
                return;
            stop();
            console.warn("SCENE READY export " + outcome);
        }
    }

    // --- folder dialog scene: "folder-dialog" the folder choice of the page "Scarica in locale"
    // (Qt's own dialog, over the page).
    function openFolderDialog() {
        if (scene.name !== "folder-dialog")
            return false;
        var page = scene.window.pushStackView("StatisticsDownloadForm.qml");
        page.chooseFolder();
        return true;
    }

    // Scenes over the project-server double (tools/screenshot.sh --server), with the accounts
    // given as "--admin U P" and "--demo U P": "login-failed" (wrong password), "login-ok"
    // (home page after an administrator's login), "projects" (the project choice with a
    // region, a province and "Cluster AB", list open), "download-midway" (the download of
    // DEMO0 held by a request the double stalls), "download-done" and "download-home" (after
    // it), "download-switch" (after it, another project chosen). Each runs its steps in turn, a step repeated until it answers true, and then prints
    // "SCENE READY" for the picture to be taken.
    readonly property var serverScenes: ["login-failed", "login-ok", "projects", "download-midway", "download-done",
                                         "download-home", "download-switch"].concat(syncScenes.names, listinoScenes.names,
                                                                 backgroundScenes.names, screenScenes.names)
    property var steps: serverScenes.indexOf(name) >= 0 ? serverSteps(name) : []
    property int stepIndex: 0

    property Timer stepper: Timer {
        interval: 250
        repeat: true
        running: scene.steps.length > 0
        onTriggered: {
            while (scene.stepIndex < scene.steps.length && scene.steps[scene.stepIndex]())
                ++scene.stepIndex;
            if (scene.stepIndex === scene.steps.length) {
                stop();
                console.warn("SCENE READY " + scene.name);
            }
        }
    }

    function account(option) {
        var a = Qt.application.arguments;
        var i = a.indexOf(option);
        return i >= 0 && i + 2 < a.length ? { user: a[i + 1], password: a[i + 2] } : { user: "", password: "" };
    }

    function page() { return window ? window.currentPage : null; }
    function title() { return page() && page().title !== undefined ? page().title : ""; }

    function loginSteps(who, password, route, role, param) {
        return [
            function() { return window !== null && title().indexOf("Principale") === 0; },
            function() { window.makeLogin(route, role, true, param); return true; },
            function() { return title() === "Login"; },
            function() {
                page().userField.text = who;
                page().passField.text = password;
                page().doLogin();
                return true;
            }
        ];
    }

    // Walks regions (and, when asked, provinces) until accept(projects) holds; the project
    // list is then the chooser's own.
    function chooseWhere(chooser, typeIndex, byProvince, accept) {
        chooser.typeBox.currentIndex = typeIndex;
        for (var r = 0; r < chooser.regionBox.count; ++r) {
            chooser.regionBox.currentIndex = r;
            chooser.loadProvinces();
            var first = byProvince ? 1 : 0;
            var last = byProvince ? chooser.provinceBox.count : 1;
            for (var p = first; p < last; ++p) {
                chooser.provinceBox.currentIndex = p;
                chooser.loadProjects();
                if (accept(chooser.projects))
                    return true;
            }
        }
        return false;
    }

    function indexOfCode(projects, code) {
        for (var i = 0; i < projects.length; ++i) {
            if (projects[i].code === code)
                return i;
        }
        return -1;
    }

    function serverSteps(which) {
        if (syncScenes.names.indexOf(which) >= 0)
            return syncScenes.steps(which);
        if (listinoScenes.names.indexOf(which) >= 0)
            return listinoScenes.steps(which);
        if (backgroundScenes.names.indexOf(which) >= 0)
            return backgroundScenes.steps(which);
        if (screenScenes.names.indexOf(which) >= 0)
            return screenScenes.steps(which);
        var admin = account("--admin");
        var demo = account("--demo");
        if (which === "login-failed") {
            return loginSteps(demo.user, "password-sbagliata", "", "", undefined).concat([
                function() { return page().errorText === "Nome utente o password errati"; }
            ]);
        }
        if (which === "login-ok") {
            return loginSteps(admin.user, admin.password, "", "", undefined).concat([
                function() { return window.loginIsDone && title().indexOf("Principale") === 0; }
            ]);
        }
        if (which === "projects") {
            return loginSteps(admin.user, admin.password, "DomainForm.qml", "ADMIN", undefined).concat([
                function() { return title() === "Admin"; },
                function() { window.pushStackView("ProjectManageChooseForm.qml"); return true; },
                function() { return title() === "Progetto - seleziona" && page().chooser.ready; },
                function() {
                    chooseWhere(page().chooser, 1, true, function(list) { return list.length > 0; });
                    page().chooser.projectBox.popup.open();
                    return true;
                }
            ]);
        }
        // The download scenes: "Gestione progetto", "SCARICA", DEMO0 chosen, "SCARICA".
        var download = loginSteps(demo.user, demo.password, "FormProjectStatus.qml", "", ediDb.getCurrentNetProject())
            .concat([
                function() { return title().indexOf("Progetto:") === 0; },
                function() { page().downloadPressed(); return true; },
                function() { return title() === "Progetto - scarica" && page().chooser.ready; },
                function() {
                    var chooser = page().chooser;
                    if (!chooseWhere(chooser, 0, false, function(list) { return indexOfCode(list, "DEMO0") >= 0; }))
                        return false;
                    var i = indexOfCode(chooser.projects, "DEMO0");
                    chooser.projectBox.currentIndex = i;
                    chooser.projectBox.activated(i);
                    page().downloadPressed();
                    return true;
                }
            ]);
        if (which === "download-midway")
            return download.concat([function() { return page().statusText === "Operazione 7 / 21"; }]);
        download.push(function() { return page().statusText === "Completato con successo"; });
        if (which === "download-switch") {
            download.push(function() {
                var chooser = page().chooser;
                var other = indexOfCode(chooser.projects, "DEMO1");
                if (other < 0)
                    return false;
                chooser.projectBox.currentIndex = other;
                chooser.projectBox.activated(other);
                return true;
            });
        }
        if (which === "download-home") {
            download.push(function() { window.popStackView(); window.popStackView(); return true; },
                          function() { return title().indexOf("Principale") === 0; });
        }
        return download;
    }

    // The synchronisation and backup scenes ("sync-done", "sync-failed", "backup-sent").
    property var syncScenes: Qt.createComponent("SyncScenes.qml").createObject(scene, { shell: scene })

    // The price-list scenes ("listino", "listino-voce", "listino-test").
    property var listinoScenes: Qt.createComponent("ListinoScenes.qml").createObject(scene, { shell: scene })

    // The group and permit scenes ("groups", "permit-doc").
    property var groupScenes: Qt.createComponent("GroupScenes.qml").createObject(scene, { window: scene.window })

    // The photo notes scene ("photonotes").
    property var photoNotesScenes: Qt.createComponent("PhotoNotesScenes.qml").createObject(scene, { window: scene.window })

    // The project map scenes ("map0", "map1"); they say when they are ready.
    property var mapScenes: Qt.createComponent("MapScenes.qml").createObject(scene, { window: scene.window })

    // The dialog and user-administration scenes ("question", "backup-dialog", "users",
    // "user-rev").
    property var screenScenes: Qt.createComponent("ScreenScenes.qml").createObject(scene, { shell: scene })

    // The background-layer scene ("backgrounds").
    property var backgroundScenes: Qt.createComponent("BackgroundScenes.qml").createObject(scene, { shell: scene })
}
