import QtQuick 2.15

// Opens the program's main window and brings it to the scene named last on the command
// line: "home" (as started), "drawer" (menu open) or "login" (login page pushed).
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
                scene.groupScenes.run(scene.name);
        }
    }

    // The group and permit scenes ("groups", "permit-doc").
    property var groupScenes: Qt.createComponent("GroupScenes.qml").createObject(scene, { window: scene.window })
}
