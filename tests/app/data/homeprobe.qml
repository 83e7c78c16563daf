import QtQuick 2.15

// Opens the program's main window and reports what its home page shows in place of the
// commands, then closes.
Item {
    id: probe

    function find(item, name) {
        if (!item)
            return null;
        if (item.objectName === name)
            return item;
        var kids = item.children || [];
        for (var i = 0; i < kids.length; ++i) {
            var found = find(kids[i], name);
            if (found)
                return found;
        }
        return null;
    }

    Timer {
        interval: 10
        running: true
        onTriggered: {
            var window = Qt.createComponent("qrc:/main.qml").createObject(probe); // goes with the probe
            var label = find(window.contentItem, "initLabel");
            console.info("home page: " + (label && label.visible ? label.text : "<commands>"));
            Qt.quit();
        }
    }
}
