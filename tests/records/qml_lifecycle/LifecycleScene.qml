import QtQuick 2.15
import "qrc:/dataforms"

// The main window in miniature with the clipboard properties, an inspection row and the
// clipboard menu over a stand-in page.
Item {
    id: mainWindow

    width: 800
    height: 600

    property int userPriv: 1
    property bool prjIsReadOnly: false
    property string nodoCopiato: ""
    property string trattaCopiata: ""
    property alias inspection: row
    property alias clipboard: clip
    property alias page: page

    function canDo(req) {
        return !prjIsReadOnly && (userPriv & (req | 128)) !== 0;
    }

    QtObject {
        id: page
        property bool saveOk: true
        property int saves: 0
        property int loads: 0
        function saveData() { saves++; return saveOk; }
        function loadData() { loads++; }
    }

    CompZaruruza {
        id: row
        width: parent.width
        code: "N1"
    }

    CompClipboard {
        id: clip
        page: page
        code: "D"
    }
}
