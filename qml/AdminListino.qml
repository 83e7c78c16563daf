import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The price lots of the project server: search, format filter, open a lot or its items.
Page {
    id: page

    property bool busy: false
    property alias searchField: searchField
    property alias formatBox: formatBox
    property alias lots: lotModel

    title: "Lotti"

    function loadData(param) {
        busy = true;
        ediDb.computoAskLotti();
    }

    // Leaving refreshes the stored lots; the page stays when that fails.
    function saveData() {
        return ediServices.syncDecodes();
    }

    function rebuild() {
        lotModel.clear();
        var rows = ediDb.getServerVarList();
        var wanted = searchField.text.toLowerCase();
        for (var i = 0; i < rows.length; ++i) {
            var r = rows[i];
            if (formatBox.currentIndex > 0 && r.formato !== formatBox.currentIndex - 1)
                continue;
            if (wanted !== "" && r.lotto.toLowerCase().indexOf(wanted) < 0
                    && r.descrizione.toLowerCase().indexOf(wanted) < 0)
                continue;
            lotModel.append({ code: r.code, intervento: r.intervento, lotto: r.lotto, descrizione: r.descrizione,
                              formato: r.formato, sql_group_1: r.sql_group_1, sql_group_2: r.sql_group_2 });
        }
    }

    function lotAt(index) {
        var r = lotModel.get(index);
        return { code: r.code, intervento: r.intervento, lotto: r.lotto, descrizione: r.descrizione,
                 formato: r.formato, sql_group_1: r.sql_group_1, sql_group_2: r.sql_group_2 };
    }

    Connections {
        target: ediDb
        function onLottiReady(isOk, errorMessage) {
            page.busy = false;
            if (isOk)
                page.rebuild();
        }
    }

    ListModel { id: lotModel }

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
            ComboBox {
                id: formatBox
                objectName: "formatBox"
                // As wide as its longest choice, whatever the font and style (the box's padding holds
                // the arrow, the text item has its own); a narrow window shortens the search field.
                readonly property real fitWidth: Math.ceil(formatMetrics.advanceWidth) + leftPadding + rightPadding
                    + (contentItem.leftPadding || 0) + (contentItem.rightPadding || 0) + 4
                Layout.preferredWidth: fitWidth
                Layout.minimumWidth: fitWidth
                model: ["Qualsiasi cluster", "Cluster CD", "Cluster AB"]
                TextMetrics { id: formatMetrics; font: formatBox.font; text: "Qualsiasi cluster" }
                onActivated: page.rebuild()
            }
            Button {
                objectName: "searchButton"
                font.family: FaVariables.solid
                text: FaVariables.fa_search
                onClicked: page.loadData()
            }
            ToolButton {
                objectName: "newLotButton"
                text: "Crea nuovo lotto"
                onClicked: mainWindow.pushStackViewId("AdminListinoLottoItem.qml", null)
            }
        }
        Label {
            visible: page.busy
            text: "Caricamento dati..."
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.preferredWidth: 90 }
            Label { Layout.preferredWidth: 120; font.bold: true; text: "Code" }
            Label { Layout.preferredWidth: 60; font.bold: true; text: "Int." }
            Label { Layout.preferredWidth: 60; font.bold: true; text: "Lotto" }
            Label { Layout.fillWidth: true; font.bold: true; text: "Nome" }
        }
        ListView {
            objectName: "lotList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: lotModel
            delegate: RowLayout {
                width: ListView.view ? ListView.view.width : 0
                Button {
                    objectName: "open_" + model.code
                    Layout.preferredWidth: 40
                    font.family: FaVariables.solid
                    text: FaVariables.fa_edit
                    onClicked: mainWindow.pushStackViewId("AdminListinoLottoItem.qml", page.lotAt(index))
                }
                Button {
                    objectName: "items_" + model.code
                    Layout.preferredWidth: 40
                    font.family: FaVariables.solid
                    text: FaVariables.fa_list_alt
                    onClicked: mainWindow.pushStackViewId("AdminListinoVoci.qml", model.code)
                }
                Label { Layout.preferredWidth: 120; text: model.code; elide: Text.ElideRight }
                Label { Layout.preferredWidth: 60; text: model.intervento; elide: Text.ElideRight }
                Label { Layout.preferredWidth: 60; text: model.lotto; elide: Text.ElideRight }
                Label { Layout.fillWidth: true; text: model.descrizione; elide: Text.ElideRight }
            }
        }
    }
}
