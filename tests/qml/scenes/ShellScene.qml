import QtQuick 2.15

// Opens the program's main window and brings it to the scene named last on the command
// line: "home" (as started), "drawer" (menu open), "login" (login page pushed),
// "nodoprezzo" or "trattaprezzo" (the price report of the project's first node or route).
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
        }
    }
}
