import QtQuick 2.15
import QtQuick.Controls 2.15

// The scrolling body of a form page. Its scroll bar stays shown while the form is taller
// than the window, so what lies below (the attachments at the end of the node and route
// forms) can be seen to be there and reached with the mouse.
Flickable {
    clip: true
    ScrollBar.vertical: ScrollBar {
        objectName: "formScrollBar"
        policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }
}
