import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One legend list: the image and label of every style the last load of the layer drew.
Page {
    id: page

    property int nttType: 0
    property int nttTheme: 0
    property alias rows: legendModel

    title: "Legenda" + ": " + (nttType === 0 ? "NODI" : nttType === 1 ? "TRATTE" : "INFRASTRUTTURA")

    // The image path as a file URL on every platform (drive letters and absolute paths).
    function fileUrl(path) {
        return (path.charAt(0) === "/" ? "file://" : "file:///") + path;
    }

    function loadData() {
        legendModel.clear();
        var entries = ediDb.getTheme(nttType, nttTheme);
        for (var i = 0; i < entries.length; ++i)
            legendModel.append({ entryId: entries[i].id, src: fileUrl(entries[i].src), descr: entries[i].descr });
    }

    ListModel { id: legendModel }

    ListView {
        id: legendList
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: legendModel
        spacing: 4
        ScrollBar.vertical: ScrollBar {}

        delegate: RowLayout {
            width: legendList.width
            height: 28
            Image {
                Layout.preferredWidth: page.nttType === 0 ? 24 : 60
                Layout.preferredHeight: page.nttType === 0 ? 24 : 20
                source: src
                cache: false
            }
            Label {
                Layout.fillWidth: true
                text: descr
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
