import QtQuick 2.15

// Opens the program's main window and brings it to the scene named last on the command
// line: "home" (as started), "drawer" (menu open) or "login" (login page pushed); the
// route form scenes are listed in their own block below.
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
            else
                scene.openRouteForms();
        }
    }

    // --- route form scenes, opened as the project map opens them: "tratteln" the route
    // whose code kv-shellscene puts before the scene name, "cavi" the project's cables.
    function openRouteForms() {
        var args = Qt.application.arguments;
        if (scene.name === "tratteln" && args.length > 2) {
            ediDb.setCurrentSegment(args[args.length - 2]);
            scene.window.pushStackView("dataforms/TratteLn.qml");
        } else if (scene.name === "cavi") {
            scene.window.pushStackView("dataforms/CollCavoAll.qml");
        }
    }
}
