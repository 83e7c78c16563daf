import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15

// A main window that shows the icon table's home icon, the standard dialog buttons and the
// texts of Qt's folder dialog, and closes itself once shown.
Window {
    visible: true
    width: 200
    height: 100
    Text {
        text: FaVariables.fa_home
        font.family: FaVariables.solid
    }
    DialogButtonBox {
        id: buttons
        y: 40
        standardButtons: DialogButtonBox.Yes | DialogButtonBox.No | DialogButtonBox.Cancel
    }
    Timer {
        interval: 10
        running: true
        onTriggered: {
            console.info("window icon family " + FaVariables.solid + " db " + ediDb.isDbOpened())
            var texts = [];
            for (var i = 0; i < buttons.contentChildren.length; ++i)
                texts.push(buttons.contentChildren[i].text);
            console.info("dialog buttons " + texts.sort().join(","))
            // What Qt Quick's own file and folder dialog shows.
            var dialog = ["Filename", "Modified", "Cancel", "Choose"].map(function(t) {
                return qsTranslate("DefaultFileDialog", t);
            });
            console.info("folder dialog texts " + dialog.join(","))
            // The grid's own tool tips are no text of Qt's catalogues: they stay as written.
            var grid = ["Copy current row", "Options", "Exit"].map(function(t) {
                return qsTranslate("CompGrid", t);
            });
            console.info("grid tool tips " + grid.join(","))
            Qt.quit()
        }
    }
}
