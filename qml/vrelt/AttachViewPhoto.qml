import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import "vykcomponents"
import "AttachAngle.js" as Attach

// The photo viewer: the picture fitted to the page with its recorded orientation, zoomed
// by pinch, wheel or double click; the pen opens the notes drawn over the photo.
// Opened with {tname, code, file}, file a "file:" address.
Page {
    id: page

    readonly property string notesPage: "vrelt/AttachPhotoNotes.qml"

    property string tname: ""
    property string code: ""
    property string file: ""

    title: "Foto: " + code

    function loadDataId(param) {
        if (param) {
            tname = param.tname !== undefined ? param.tname : "";
            code = param.code !== undefined ? param.code : "";
            file = param.file !== undefined ? param.file : "";
        }
        fitToPage();
    }

    function fitToPage() {
        flick.resizeContent(flick.width, flick.height, Qt.point(0, 0));
        flick.contentX = 0;
        flick.contentY = 0;
    }

    // New content width, zoomed around a point of the view; never smaller than the page.
    function zoomTo(newWidth, center) {
        if (newWidth < flick.width) {
            fitToPage();
            return;
        }
        var factor = newWidth / flick.contentWidth;
        flick.resizeContent(newWidth, flick.contentHeight * factor, center);
        flick.returnToBounds();
    }

    function openNotes() {
        return mainWindow.pushStackViewId(notesPage, { tname: tname, code: code, file: file });
    }

    Flickable {
        id: flick
        objectName: "photoFlick"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: height
        onWidthChanged: if (contentWidth < width) page.fitToPage()

        PinchArea {
            width: Math.max(flick.contentWidth, flick.width)
            height: Math.max(flick.contentHeight, flick.height)
            property real startWidth: 0
            onPinchStarted: startWidth = flick.contentWidth
            onPinchUpdated: page.zoomTo(startWidth * pinch.scale, pinch.center)
            onPinchFinished: flick.returnToBounds()

            Image {
                id: photo
                objectName: "photo"
                width: flick.contentWidth
                height: flick.contentHeight
                source: Attach.photoUrl(page.file)
                fillMode: Image.PreserveAspectFit
                autoTransform: true
                asynchronous: true

                MouseArea {
                    anchors.fill: parent
                    onDoubleClicked: page.zoomTo(flick.contentWidth * 1.5, Qt.point(mouse.x, mouse.y))
                    onWheel: page.zoomTo(flick.contentWidth * (1 + wheel.angleDelta.y / 1200),
                                         Qt.point(wheel.x, wheel.y))
                }
            }
        }
    }

    CompRoundButton {
        objectName: "notesButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        visible: mainWindow.attachPhotoHasEditing
        icon: FaVariables.fa_pen
        onPressed: page.openNotes()
    }
}
