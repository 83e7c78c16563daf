import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/vrelt/vykcomponents"

// The main window in miniature: the page stack, the message dialog and the properties and
// functions the attachment pages call.
Item {
    id: mainWindow

    width: 800
    height: 700

    property int userPriv: 1
    property bool prjIsReadOnly: false
    property int photoDialogNum: 0
    property bool photoFromGallery: true
    property bool attachPhotoHasEditing: true
    property alias stack: stackView
    property alias message: msgDlg

    function canDo(req) {
        return !prjIsReadOnly && (userPriv & (req | 128)) !== 0;
    }

    function pushStackViewId(qmlName, theId) {
        var page = stackView.push("qrc:/" + qmlName, {}, StackView.Immediate);
        if (page && typeof page.loadDataId === "function")
            page.loadDataId(theId);
        return page;
    }

    function popStackView() {
        if (stackView.depth <= 1)
            return false;
        stackView.pop(StackView.Immediate);
        if (typeof stackView.currentItem.loadData === "function")
            stackView.currentItem.loadData();
        return true;
    }

    StackView {
        id: stackView
        anchors.fill: parent
    }

    CompGenericDialog {
        id: msgDlg
    }
}
