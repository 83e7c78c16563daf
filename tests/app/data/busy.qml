import QtQuick 2.15
import QtQuick.Window 2.15

// Stands in for the notice of a second start: reports the text it was given and closes.
Window {
    visible: true
    width: 200
    height: 100
    Timer {
        interval: 10
        running: true
        onTriggered: {
            console.info("notice: " + busyMessage)
            Qt.quit()
        }
    }
}
