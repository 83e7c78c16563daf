import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vykcomponents"

// The points of interest kept on this device: locate one on the map, delete one, or add
// one at the map's centre.
Page {
    id: page
    objectName: "poiListForm"

    title: "Punti di interesse"

    property var generalMap: null
    property var pois: []
    property alias newPoiField: newPoi

    // Called by the window with the map page's map item.
    function setGeneralMap(map) {
        generalMap = map;
    }

    function loadData() {
        pois = ediDb.getPoiList();
    }

    function dateText(value) {
        return value ? Qt.formatDateTime(new Date(value), Qt.locale("it_IT").dateTimeFormat(Locale.ShortFormat)) : "";
    }

    function locate(index) {
        var poi = pois[index];
        ediDb.setMapMustBeZoomed(true, poi.thex, poi.they);
        mainWindow.popStackView();
    }

    function remove(index) {
        ediDb.deletePoi(pois[index].code);
        loadData();
    }

    function add() {
        var text = newPoi.text.trim();
        if (text === "" || !generalMap)
            return false;
        if (!generalMap.addPoi(text))
            return false;
        mainWindow.popStackView();
        return true;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: "Lista punti di interesse (POI)"
            font.bold: true
            font.pixelSize: 18
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: newPoi
                objectName: "newPoiField"
                Layout.fillWidth: true
                placeholderText: "Crea nuovo POI"
                selectByMouse: true
                onAccepted: page.add()
            }
            CompRoundButton {
                objectName: "addButton"
                icon: FaVariables.fa_plus
                onPressed: page.add()
            }
        }
        ListView {
            id: list
            objectName: "poiList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.pois
            delegate: ItemDelegate {
                width: list.width
                contentItem: RowLayout {
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label {
                            text: modelData.code
                            font.bold: true
                        }
                        Label {
                            objectName: "descr" + index
                            text: modelData.descr !== "" ? modelData.descr : "<nessuna descrizione>"
                            textFormat: Text.PlainText
                        }
                        Label {
                            objectName: "date" + index
                            text: page.dateText(modelData.dt_local)
                            color: "gray"
                        }
                    }
                    CompRoundButton {
                        objectName: "locate" + index
                        icon: FaVariables.fa_search_location
                        onPressed: page.locate(index)
                    }
                    CompRoundButton {
                        objectName: "delete" + index
                        icon: FaVariables.fa_trash
                        onPressed: page.remove(index)
                    }
                }
            }
        }
    }
}
