import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../vrelt/vykcomponents"

// Every cable of the project in priority order: moves, sorting by fibres, creation, removal.
Page {
    id: page

    property var cables: []
    readonly property bool editable: !mainWindow.prjIsReadOnly

    title: "Tutti i cavi "

    function loadData() {
        cables = ediDb.getFormCollCavo();
    }

    function saveData() {
        return true;
    }

    function removeCable(row) {
        var answer = ediDb.deleteCollCavo(row.pkid);
        if (answer === "OK")
            loadData();
        else if (answer === "LINKED")
            msg.displayDlg("Cavo", "Impossibile continuare\nIl cavo è collegato ad uno o più tubi", false, "");
    }

    // Moves the row in the shown list only: the stored priorities were swapped by the model.
    function move(index, direction) {
        if (!ediDb.moveCavoPriority(cables[index].pkid, direction))
            return;
        var list = cables.slice();
        var row = list[index];
        list[index] = list[index + direction];
        list[index + direction] = row;
        cables = list;
    }

    function createCable() {
        var code = ediDb.createCollCavo();
        if (code !== "")
            mainWindow.pushStackViewId("dataforms/CollCavoItem.qml", code);
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            visible: page.editable
            Button {
                objectName: "sortButton"
                text: "Ordina per num. fibre"
                onClicked: if (ediDb.sortCaviByFibre()) page.loadData()
            }
            Button { text: "Crea nuovo cavo"; onClicked: page.createCable() }
        }
        Label { text: "Elenco cavi del progetto"; font.bold: true }
        CableColumns { id: cableColumns; rows: page.cables }
        CableHeader { Layout.fillWidth: true; columns: cableColumns }
        ListView {
            id: list
            objectName: "cableList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.cables
            delegate: CableRow {
                columns: cableColumns
                width: list.width
                row: modelData
                commands: [
                    Button {
                        text: "Canc"
                        visible: page.editable
                        enabled: modelData.used_tubi === 0
                        onClicked: page.removeCable(modelData)
                    },
                    Button {
                        text: "Apri"
                        onClicked: mainWindow.pushStackViewId("dataforms/CollCavoItem.qml", modelData.code)
                    },
                    Button {
                        objectName: "up_" + modelData.code
                        text: "Su"
                        visible: page.editable
                        enabled: index > 0
                        onClicked: page.move(index, -1)
                    },
                    Button {
                        objectName: "down_" + modelData.code
                        text: "Giù"
                        visible: page.editable
                        enabled: index < page.cables.length - 1
                        onClicked: page.move(index, 1)
                    },
                    Button {
                        text: "Mappa"
                        onClicked: {
                            mainWindow.selectedCavoForMap = modelData.pkid;
                            mainWindow.popStackViewMap();
                        }
                    }
                ]
            }
        }
    }
}
