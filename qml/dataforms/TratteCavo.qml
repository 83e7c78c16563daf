import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "FormRecord.js" as FormRecord

// The cables in one duct, under a type header wherever the type changes.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var cables: []
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool editable: !originalMode && !mainWindow.prjIsReadOnly

    title: FormRecord.title("Cavi tubo", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (code)
            cables = ediDb.getFormTratteCavo(code, originalMode);
    }

    function saveData() {
        return true;
    }

    function openOptions() {
        originalMode = !originalMode;
        loadData();
    }

    // A header above the first row and above each row whose type differs from the previous.
    function startsType(index) {
        return index === 0 || cables[index].d_id_cavo !== cables[index - 1].d_id_cavo;
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Button {
            objectName: "addButton"
            visible: page.editable
            text: "+"
            onClicked: mainWindow.pushStackViewId("dataforms/CollCavo.qml", page.code)
        }
        Label { text: "Elenco cavi collegati al tubo"; font.bold: true }
        CableColumns { id: cableColumns; rows: page.cables; codeKey: "code_collcavo" }
        CableHeader { Layout.fillWidth: true; columns: cableColumns }
        ListView {
            id: list
            objectName: "cableList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.cables
            delegate: ColumnLayout {
                width: list.width
                Label {
                    objectName: "typeHeader"
                    visible: page.startsType(index)
                    text: "Tipo " + modelData.d_id_cavo
                    font.bold: true
                }
                CableRow {
                    columns: cableColumns
                    Layout.fillWidth: true
                    showType: false
                    row: ({ code: modelData.code_collcavo, nfibre: modelData.nfibre, notes: modelData.notes,
                            d_fk_proprietario: modelData.d_fk_proprietario })
                    commands: [
                        Button {
                            text: "Scollega"
                            visible: page.editable
                            onClicked: if (ediDb.deleteTratteCavo(modelData.pkid) === "OK") page.loadData()
                        },
                        Button {
                            text: "Apri"
                            onClicked: mainWindow.pushStackViewId("dataforms/CollCavoItem.qml", modelData.code_collcavo)
                        }
                    ]
                }
            }
        }
    }
}
