import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Tries a price item's two scripts on an invented route row.
Page {
    id: page

    property int panel: 0 // 0 jsElig, 1 jsValue, 2 the variables
    property int editing: -1
    // The scripts running on the model's test thread.
    property bool testing: false
    property alias eligField: eligField
    property alias valueField: valueField
    property alias output: output
    property alias variables: varModel
    property alias valueInput: valueInput

    title: "Voce test"

    function loadData(param) {
        if (param === undefined || param === null)
            return;
        eligField.text = param.jsElig;
        valueField.text = param.jsValue;
        varModel.clear();
        var list = ediDb.loadComputoTestData(param.testData);
        for (var i = 0; i < list.length; ++i)
            varModel.append(list[i]);
    }

    function saveData() {
        return true;
    }

    function variableList() {
        var list = [];
        for (var i = 0; i < varModel.count; ++i) {
            var v = varModel.get(i);
            list.push({ vari: v.vari, des: v.des, type: v.type, value_i: v.value_i, value_s: v.value_s });
        }
        return list;
    }

    function edit(index) {
        editing = index;
        var v = varModel.get(index);
        valueInput.text = v.type === "s" ? v.value_s : String(v.value_i);
    }

    function update() {
        if (editing < 0)
            return;
        if (varModel.get(editing).type === "s")
            varModel.setProperty(editing, "value_s", valueInput.text);
        else
            varModel.setProperty(editing, "value_i", parseInt(valueInput.text, 10) || 0);
        editing = -1;
    }

    // The scripts run while the window goes on; the output shows their outcome when it comes.
    function runTest() {
        if (testing)
            return;
        output.text = "";
        testing = ediDb.executeComputoTestStart(ediDb.saveComputoTestData(variableList()), eligField.text,
                                                valueField.text);
    }

    function showOutcome(r) {
        testing = false;
        output.text = "Esito: " + (r.status ? "Ok" : "Ko") + "\nErrore: " + (r.error !== undefined ? r.error : "")
                + "\nEleggibile: " + r.elig + "\nValore: " + r.value;
    }

    Connections {
        target: ediDb
        function onComputoTestFinished(outcome) {
            if (page.testing)
                page.showOutcome(outcome);
        }
    }

    function save() {
        mainWindow.toSaveVoceListino = { jsElig: eligField.text, jsValue: valueField.text,
                                         testData: ediDb.saveComputoTestData(variableList()) };
        mainWindow.popStackView();
    }

    ListModel { id: varModel }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Button { objectName: "eligButton"; text: "jsElig"; onClicked: page.panel = 0 }
            Button { objectName: "valueButton"; text: "jsValue"; onClicked: page.panel = 1 }
            Button { objectName: "dataButton"; text: "Data"; onClicked: page.panel = 2 }
            Button { objectName: "testButton"; text: "Test"; enabled: !page.testing; onClicked: page.runTest() }
            BusyIndicator { objectName: "testBusy"; running: page.testing; visible: page.testing }
            Button { objectName: "saveButton"; text: "Salva"; onClicked: page.save() }
            Button { objectName: "cancelButton"; text: "Annulla"; onClicked: mainWindow.popStackView() }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: page.panel
                TextArea { id: eligField; objectName: "eligField"; font.family: "monospace" }
                TextArea { id: valueField; objectName: "valueField"; font.family: "monospace" }
                ColumnLayout {
                    RowLayout {
                        visible: page.editing >= 0
                        Label { text: page.editing >= 0 ? "Valore " + varModel.get(page.editing).vari + ":" : "" }
                        TextField { id: valueInput; objectName: "valueInput"; Layout.fillWidth: true }
                        Button { objectName: "updateButton"; text: "Aggiorna"; onClicked: page.update() }
                    }
                    ListView {
                        objectName: "variableList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: varModel
                        delegate: RowLayout {
                            width: ListView.view ? ListView.view.width : 0
                            Button {
                                objectName: "edit_" + model.vari
                                Layout.preferredWidth: 40
                                font.family: FaVariables.solid
                                text: FaVariables.fa_edit
                                onClicked: page.edit(index)
                            }
                            Label { Layout.preferredWidth: 110; text: model.vari }
                            Label { Layout.preferredWidth: 60; text: model.type === "s" ? model.value_s : model.value_i }
                            Label { Layout.fillWidth: true; text: model.des; elide: Text.ElideRight }
                        }
                    }
                }
            }
            // Room for the four lines of a result at least; a long error wraps and grows it.
            TextArea {
                id: output
                objectName: "output"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(implicitHeight, 4 * outputMetrics.lineSpacing + topPadding + bottomPadding)
                readOnly: true
                wrapMode: TextEdit.Wrap
                FontMetrics { id: outputMetrics; font: output.font }
            }
        }
    }
}
