import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../vrelt/vykcomponents"

// Owner picker: forms push it with the visibility bit of their element kind and read the
// choice back from the window's lastSelectedPropDesc / lastSelectedPropId.
Page {
    id: page

    title: "Cerca proprietario"
    property int amminFlag: 0
    property int visibilityFlag: 0
    property alias results: resultModel
    property alias searchText: searchField.text

    function loadDataId(bit) {
        visibilityFlag = bit;
        loadData();
    }

    function loadData() {
        mainWindow.lastSelectedPropDesc = "";
        mainWindow.lastSelectedPropId = -1;
        search();
    }

    function fillResults(rows) {
        resultModel.clear();
        if (!rows)
            return;
        for (var i = 0; i < rows.length; ++i)
            resultModel.append({ idx: rows[i].pkid, nome: rows[i].descr });
    }

    function search() {
        fillResults(dbCall("decoGetProprietari", [amminFlag, visibilityFlag, searchField.text]));
    }

    function searchComuneCorrente() {
        fillResults(dbCall("decoGetComuneCorrenteNt2", []));
    }

    function setAmmin(flag) {
        amminFlag = flag;
        search();
    }

    function choose(row) {
        mainWindow.lastSelectedPropDesc = resultModel.get(row).nome;
        mainWindow.lastSelectedPropId = resultModel.get(row).idx;
        popStackView();
    }

    ListModel { id: resultModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: searchField
                Layout.fillWidth: true
                placeholderText: "<nome da cercare>"
                selectByMouse: true
                onAccepted: page.search()
            }
            CompRoundButton {
                icon: FaVariables.fa_search
                onPressed: page.search()
            }
        }

        Flow {
            Layout.fillWidth: true
            RadioButton { text: "Altri"; checked: true; onClicked: page.setAmmin(0) }
            RadioButton { text: "Regioni"; onClicked: page.setAmmin(3) }
            RadioButton { text: "Provincie"; onClicked: page.setAmmin(2) }
            RadioButton { id: comuniRadio; text: "Comuni"; onClicked: page.setAmmin(1) }
            Button {
                text: "Comune corrente"
                visible: comuniRadio.checked
                onClicked: page.searchComuneCorrente()
            }
        }

        GroupBox {
            title: "Risultati ricerca"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: resultList
                anchors.fill: parent
                clip: true
                model: resultModel
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    width: resultList.width
                    height: 40
                    color: index % 2 === 0 ? "lavender" : "lightblue"

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        Image {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            sourceSize: Qt.size(20, 20)
                            source: "/assets/svg/check-solid.svg"
                        }
                        Label {
                            Layout.fillWidth: true
                            text: nome
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.choose(index)
                    }
                }
            }
        }
    }
}
