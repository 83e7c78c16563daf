import QtQuick 2.15
import QtQuick.Controls 2.15
import "qrc:/vrelt/vykcomponents"

// The main window's page protocol in miniature: a page under the one pushed, and a back
// step that asks the leaving page's saveData first and stays when it answers false.
Item {
    id: mainWindow

    width: 800
    height: 700

    property alias stack: stackView

    function pushStackViewId(qmlName, theId) {
        var page = stackView.push("qrc:/" + qmlName, {}, StackView.Immediate);
        if (page && typeof page.loadDataId === "function")
            page.loadDataId(theId);
        return page;
    }

    function popStackView() {
        var leaving = stackView.currentItem;
        if (typeof leaving.saveData === "function" && leaving.saveData() === false)
            return false;
        stackView.pop(StackView.Immediate);
        return true;
    }

    StackView {
        id: stackView
        anchors.fill: parent
        initialItem: Item {}
    }
}
