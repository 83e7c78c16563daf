import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The registry panel of the project map: choose an entry and show only its nodes.
// `map` is the project map; the panel calls its filter and zoom commands by name.
Rectangle {
    id: panel

    property var map: null
    property string code: ""
    property string denom: ""
    property alias filter: filterBox.checked

    width: 400
    height: 60
    color: "#F0FFFFFF"
    border.color: "gray"

    function choose(entryCode) {
        var rec = ediDb.getFormAnagrafica(ediDb.getNttIdTbl("anagrafica", entryCode));
        code = rec.pkid > 0 ? rec.code : "";
        denom = rec.pkid > 0 ? rec.denom : "";
        filterBox.checked = false;
    }

    // The map page is shown again with nothing else to show: the copied entry is the choice.
    function pageShown() {
        if (mainWindow.anagCopiata !== "" && mainWindow.anagCopiata !== code)
            choose(mainWindow.anagCopiata);
    }

    function applyFilter() {
        if (!map)
            return;
        map.setNodesAnagFilter(filterBox.checked ? code : "");
        map.processMapZoom();
    }

    onVisibleChanged: if (!visible) filterBox.checked = false

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4
        Label {
            objectName: "entryName"
            Layout.fillWidth: true
            text: panel.code !== "" ? panel.denom : "Selezionare anagrafica"
            elide: Text.ElideRight
        }
        ToolButton {
            text: FaVariables.fa_search
            font.family: FaVariables.solid
            ToolTip.visible: hovered
            ToolTip.text: "Cera anagrafica"
            onClicked: mainWindow.pushStackViewId("dataforms/AnagraficaList.qml", { selectAndClose: true })
        }
        CheckBox {
            id: filterBox
            text: "Filtra nodi"
            enabled: panel.code !== ""
            onCheckedChanged: panel.applyFilter()
        }
        ToolButton {
            objectName: "zoomNodes"
            enabled: panel.code !== "" && filterBox.checked
            text: FaVariables.fa_eye
            font.family: FaVariables.solid
            ToolTip.visible: hovered
            ToolTip.text: "Zoom sui nodi"
            onClicked: panel.map.zoomFitNodesAnag(panel.code)
        }
    }
}
