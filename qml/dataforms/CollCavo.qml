import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "FormRecord.js" as FormRecord
import "../vrelt/vykcomponents"

// The project's cables offered for one duct: a cable not yet in it can be linked.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var cables: []
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool editable: !originalMode && !mainWindow.prjIsReadOnly

    title: FormRecord.title("Tutti i cavi ", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (code)
            cables = ediDb.getFormCollCavoTubo(code, originalMode);
    }

    function saveData() {
        return true;
    }

    function openOptions() {
        originalMode = !originalMode;
        loadData();
    }

    function link(row) {
        if (ediDb.createTratteCavo(code, row.code) !== "")
            mainWindow.popStackView();
    }

    function removeCable(row) {
        var answer = ediDb.deleteCollCavo(row.pkid);
        if (answer === "OK")
            loadData();
        else if (answer === "LINKED")
            msg.displayDlg("Cavo", "Impossibile continuare\nIl cavo è collegato ad uno o più tubi", false, "");
    }

    CompGenericDialog { id: msg; objectName: "msgDlg" }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Button {
            visible: page.editable
            text: "Crea nuovo cavo"
            onClicked: {
                var created = ediDb.createCollCavo();
                if (created !== "")
                    mainWindow.pushStackViewId("dataforms/CollCavoItem.qml", created);
            }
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
                        enabled: modelData.used_tubi + modelData.used_tubo === 0
                        onClicked: page.removeCable(modelData)
                    },
                    Button {
                        text: "Apri"
                        onClicked: mainWindow.pushStackViewId("dataforms/CollCavoItem.qml", modelData.code)
                    },
                    Button {
                        objectName: "link_" + modelData.code
                        text: "Collega"
                        visible: page.editable
                        enabled: modelData.used_tubo === 0
                        onClicked: page.link(modelData)
                    }
                ]
            }
        }
    }
}
