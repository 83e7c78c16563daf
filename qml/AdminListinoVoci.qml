import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The price items of one lot on the project server.
Page {
    id: page

    property string lotCode: ""
    property bool busy: false
    property alias searchField: searchField
    property alias items: itemModel

    title: "Voci lotto: " + lotCode

    // Euros from cents, two decimals, ".00" dropped, nothing for 0.
    function priceText(cents) {
        if (!cents)
            return "";
        var text = (cents / 100).toFixed(2);
        return text.endsWith(".00") ? text.slice(0, -3) : text;
    }

    function loadData(param) {
        if (param !== undefined && param !== null)
            lotCode = param;
        busy = true;
        ediDb.computoAskVoci(lotCode);
    }

    function saveData() {
        return true;
    }

    function rebuild() {
        itemModel.clear();
        var rows = ediDb.getServerVarList();
        var wanted = searchField.text.toLowerCase();
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i];
            if (wanted !== "" && r.code.toLowerCase().indexOf(wanted) < 0
                    && r.descrizione.toLowerCase().indexOf(wanted) < 0)
                continue;
            itemModel.append({ item: r, code: r.code, uom: r.uom, prezzo: priceText(r.prezzo_cent),
                               descrizione: r.descrizione });
        }
    }

    Connections {
        target: ediDb
        function onVociReady(isOk, errorMessage) {
            page.busy = false;
            if (isOk)
                page.rebuild();
        }
    }

    ListModel { id: itemModel }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        RowLayout {
            Layout.fillWidth: true
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "<denominazione da cercare>"
                onAccepted: page.loadData()
            }
            Button {
                objectName: "searchButton"
                font.family: FaVariables.solid
                text: FaVariables.fa_search
                onClicked: page.loadData()
            }
            ToolButton {
                objectName: "newItemButton"
                text: "Crea nuova voce"
                onClicked: mainWindow.pushStackViewId("AdminListinoVociItem.qml", { code_lotto: page.lotCode })
            }
        }
        Label {
            visible: page.busy
            text: "Caricamento dati..."
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.preferredWidth: 45 }
            Label { Layout.preferredWidth: 120; font.bold: true; text: "Code" }
            Label { Layout.preferredWidth: 60; font.bold: true; text: "UOM" }
            Label { Layout.preferredWidth: 80; font.bold: true; text: "Prezzo" }
            Label { Layout.fillWidth: true; font.bold: true; text: "Nome" }
        }
        ListView {
            objectName: "itemList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: itemModel
            delegate: RowLayout {
                width: ListView.view ? ListView.view.width : 0
                Button {
                    objectName: "open_" + model.code
                    Layout.preferredWidth: 40
                    font.family: FaVariables.solid
                    text: FaVariables.fa_edit
                    onClicked: mainWindow.pushStackViewId("AdminListinoVociItem.qml", model.item)
                }
                Label { Layout.preferredWidth: 120; text: model.code; elide: Text.ElideRight }
                Label { Layout.preferredWidth: 60; text: model.uom; elide: Text.ElideRight }
                Label { objectName: "price_" + model.code; Layout.preferredWidth: 80; text: model.prezzo }
                Label { Layout.fillWidth: true; text: model.descrizione; elide: Text.ElideRight }
            }
        }
    }
}
