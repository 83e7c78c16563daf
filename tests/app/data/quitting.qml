import QtQuick 2.15
import QtQuick.Window 2.15

// A main window that shows the icon table's home icon and closes itself once shown.
Window {
    visible: true
    width: 200
    height: 100
    Text {
        text: FaVariables.fa_home
        font.family: FaVariables.solid
    }
    Timer {
        interval: 10
        running: true
        onTriggered: {
            console.info("window icon family " + FaVariables.solid + " db " + ediDb.isDbOpened())
            Qt.quit()
        }
    }
}
