import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import VykTableModel 0.1
import "GridFit.js" as GridFit

// The grid of every list page: sortable header over a table view of its own model.
// Pages describe the columns (fromListModel or fromArray), supply the cell delegate and
// fill the rows from a query, an array of records, JSON maps or a list model.
Rectangle {
    id: grid

    property int dataHeight: 30
    property color dataHighlight: "darkturquoise"
    property color dataBkOdd: "#FFFFFF"
    property color dataBkEven: "#F6F8FA"
    property color dataLines: "#E5E5E5"
    property int headingsHeight: 30
    property color headingsBk: "#E7E7E7"
    property color headingsLines: "#C5C5C5"
    property color headingsTextColor: "black"
    property color headingsSortColor: "#000099"
    property color headingsNoSortColor: "#888888"
    property string dateFormat: "dd/MM/yyyy"
    property string dateTimeFormat: "dd/MM/yyyy HH:mm:ss"
    property bool showOptionsButton: true
    property string icoCopy: "qrc:/VykTable/assets/copy-solid.svg"
    property string icoOptions: "qrc:/VykTable/assets/cog-solid.svg"
    property string icoCancel: "qrc:/VykTable/assets/icon-delete.svg"
    property string ttCopy: qsTr("Copy current row")
    property string ttOptions: qsTr("Options")
    property string ttCancel: qsTr("Exit")
    property Component cellDelegate: null
    property int selectedRow: -1
    property var fromListModel: null
    property var fromArray: null
    property ListModel columns: ListModel {}
    property alias gridDataModel: dataModel

    // Column being resized (-1 none) and what a left click on a header does.
    property int resizeColumn: -1
    property bool clickResizes: false
    property bool applyingColumns: false
    readonly property alias tableView: table
    readonly property alias optionsPopup: optionsPopup
    readonly property alias resizeHandle: resizeHandle

    readonly property var columnDefaults: ({ width: 100, minWidth: 0, title: "", sort: 0, dataType: VTColumn.Str,
                                             view: 0, command: 0, visible: true, dataRef1: "", role: "" })

    color: headingsLines

    function rows() {
        return dataModel.rowCount();
    }

    function cellValue(row, col) {
        return dataModel.data(dataModel.index(row, col), 0);
    }

    function setSelectedRow(row) {
        dataModel.setHighlightRow(row);
    }

    function getCellBackground(row) {
        return row % 2 === 0 ? dataBkOdd : dataBkEven;
    }

    function scrollToTopIfPast() {
        if (table.contentY >= dataHeight * rows())
            table.contentY = 0;
    }

    function clearData() {
        dataModel.beginReset();
        dataModel.endReset();
        table.contentY = 0;
    }

    function setFrontRecords(theArr) {
        dataModel.setFrontRecords(theArr);
    }

    function clearFrontRecords() {
        dataModel.setFrontRecords([]);
    }

    function fillFromArray(theArr) {
        dataModel.beginReset();
        for (var i = 0; i < theArr.length; ++i)
            dataModel.addRecord(theArr[i]);
        dataModel.endReset();
        scrollToTopIfPast();
    }

    function fillFromQuery(theDb, theSql, theParameters) {
        dataModel.setDbRef(theDb);
        var ok = dataModel.addFromQuery(theSql, theParameters ? theParameters : []);
        scrollToTopIfPast();
        return ok;
    }

    function fillFromJson(theJson) {
        var ok = dataModel.addFromList(theJson);
        scrollToTopIfPast();
        return ok;
    }

    function fillFromListModel(theModel) {
        var copy = [];
        for (var i = 0; i < theModel.count; ++i) {
            var element = theModel.get(i);
            var row = {};
            for (var key in element)
                row[key] = element[key];
            copy.push(row);
        }
        return fillFromJson(copy);
    }

    function formatDisplay(display, dataType, decimals) {
        if (display === null || display === undefined)
            return "";
        switch (dataType) {
        case VTColumn.Dbl:
            return Number(display).toFixed(decimals);
        case VTColumn.Date:
            return Qt.formatDate(display, dateFormat);
        case VTColumn.DateTime:
            return Qt.formatDateTime(display, dateTimeFormat);
        default:
            return display;
        }
    }

    function getAlign(dataType) {
        switch (dataType) {
        case VTColumn.Int:
        case VTColumn.Dbl:
            return Text.AlignRight;
        case VTColumn.Date:
        case VTColumn.DateTime:
            return Text.AlignHCenter;
        default:
            return Text.AlignLeft;
        }
    }

    function columnDefinition(i) {
        var element = columns.get(i);
        var def = {};
        for (var key in columnDefaults)
            def[key] = element[key];
        return def;
    }

    function columnArray() {
        var cols = [];
        for (var i = 0; i < columns.count; ++i)
            cols.push(columnDefinition(i));
        return cols;
    }

    function buildColumns(source, isListModel) {
        applyingColumns = true;
        columns.clear();
        var count = source ? (isListModel ? source.count : source.length) : 0;
        for (var i = 0; i < count; ++i) {
            var element = isListModel ? source.get(i) : source[i];
            var def = {};
            for (var key in columnDefaults)
                def[key] = element[key] !== undefined ? element[key] : columnDefaults[key];
            if (element.role === undefined)
                def.role = "col" + i;
            if (def.width === 0)
                def.width = 100;
            if (!def.visible && !dataModel.canHideColumns()) {
                console.log("VykGrid: detected column with visible=false, require Qt 5.13");
                def.visible = true;
            }
            columns.append(def);
        }
        applyingColumns = false;
        updateColumns();
    }

    function sendColumns() {
        dataModel.clearColumnsDef();
        for (var i = 0; i < columns.count; ++i) {
            var id = dataModel.addColumnDef();
            dataModel.setColumnDef(id, false, columnDefinition(i));
        }
        dataModel.endUpdateColumns();
        table.forceLayout();
    }

    // Fits the stretchable columns to the width and hands the definitions to the model.
    function updateColumns() {
        if (applyingColumns)
            return;
        applyingColumns = true;
        if (!dataModel.canHideColumns()) {
            for (var h = 0; h < columns.count; ++h) {
                if (!columns.get(h).visible) {
                    console.log("VykGrid: detected column with visible=false, require Qt 5.13");
                    columns.setProperty(h, "visible", true);
                }
            }
        }
        var inner = width - 2;
        if (columns.count > 0 && inner > 0) {
            var widths = GridFit.fitWidths(columnArray(), inner);
            for (var i = 0; i < widths.length; ++i) {
                if (widths[i] !== columns.get(i).width)
                    columns.setProperty(i, "width", widths[i]);
            }
        }
        sendColumns();
        applyingColumns = false;
        if (resizeColumn >= 0)
            placeResizeHandle();
    }

    function nextSort(sort) {
        return sort === 0 ? 1 : (sort === 1 ? 2 : 0);
    }

    // A left click on a header: resize when so chosen, else the next sort direction.
    function headerClicked(index, button) {
        if (button === Qt.RightButton || clickResizes || resizeColumn >= 0) {
            toggleResize(index);
            return;
        }
        var sort = columns.get(index).sort;
        if (sort === 4)
            return;
        dataModel.dataNeedSort();
        columns.setProperty(index, "sort", nextSort(sort));
    }

    function toggleResize(index) {
        resizeColumn = resizeColumn === index ? -1 : index;
        if (resizeColumn >= 0)
            placeResizeHandle();
    }

    function columnLeftEdge(index) {
        return index > 0 ? GridFit.rightEdge(columnArray(), index - 1) : 0;
    }

    function columnRightEdge(index) {
        return GridFit.rightEdge(columnArray(), index);
    }

    function placeResizeHandle() {
        var edge = 1 + columnRightEdge(resizeColumn) - header.contentX;
        resizeLine.x = edge - resizeLine.width / 2;
        resizeHandle.x = edge - resizeHandle.width / 2;
    }

    function applyResize() {
        if (resizeColumn < 0)
            return;
        var edge = 1 + columnRightEdge(resizeColumn) - header.contentX;
        var moved = Math.round(resizeHandle.x + resizeHandle.width / 2 - edge);
        if (Math.abs(moved) < 1)
            return;
        applyingColumns = true;
        columns.setProperty(resizeColumn, "minWidth", 0);
        columns.setProperty(resizeColumn, "width", Math.max(1, columns.get(resizeColumn).width + moved));
        sendColumns();
        applyingColumns = false;
        placeResizeHandle();
    }

    // The round button: ends a resize, copies the highlighted row or opens the options.
    function optionsPressed() {
        if (resizeColumn >= 0) {
            resizeColumn = -1;
            return "cancel";
        }
        if (selectedRow >= 0) {
            dataModel.copyRowToClipboard(selectedRow);
            return "copy";
        }
        optionsPopup.open();
        return "options";
    }

    onWidthChanged: updateColumns()
    onFromListModelChanged: buildColumns(fromListModel, true)
    onFromArrayChanged: buildColumns(fromArray, false)

    Connections {
        target: grid.columns
        function onDataChanged() { grid.updateColumns(); }
    }

    VTModel {
        id: dataModel
        onHighlightRowChanged: grid.selectedRow = highlightRow
    }

    Flickable {
        id: header
        objectName: "gridHeader"
        x: 1
        y: 1
        width: grid.width - 2
        height: grid.headingsHeight
        contentWidth: headerRow.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        onContentXChanged: if (table.contentX !== contentX) table.contentX = contentX

        Row {
            id: headerRow
            spacing: 1

            Repeater {
                model: grid.columns

                Rectangle {
                    id: headerCell
                    objectName: "heading" + index
                    readonly property string sortIcon: model.sort === 4 ? ""
                        : model.sort === 0 ? "sort-up-and-down.svg"
                        : model.sort === 1 ? "sort-up.svg" : "sort-down.svg"
                    width: model.width
                    height: grid.headingsHeight
                    visible: model.visible
                    color: grid.headingsBk

                    Text {
                        anchors.left: parent.left
                        anchors.right: sortImage.left
                        anchors.verticalCenter: parent.verticalCenter
                        leftPadding: 5
                        text: model.title
                        color: grid.headingsTextColor
                        font.pointSize: 11
                        elide: Text.ElideRight
                    }
                    Image {
                        id: sortImage
                        visible: false
                        width: 10
                        height: 10
                        sourceSize: Qt.size(10, 10)
                        anchors.right: parent.right
                        anchors.rightMargin: 5
                        anchors.verticalCenter: parent.verticalCenter
                        source: headerCell.sortIcon !== "" ? "qrc:/VykTable/assets/" + headerCell.sortIcon : ""
                    }
                    ColorOverlay {
                        anchors.fill: sortImage
                        source: sortImage
                        visible: headerCell.sortIcon !== ""
                        color: model.sort === 0 ? grid.headingsNoSortColor : grid.headingsSortColor
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: grid.headerClicked(index, mouse.button)
                        onPressAndHold: grid.toggleResize(index)
                    }
                }
            }
        }
    }

    TableView {
        id: table
        objectName: "gridTable"
        x: 1
        y: header.y + header.height + 1
        width: grid.width - 2
        height: grid.height - y - 1
        clip: true
        model: dataModel
        columnSpacing: 1
        rowSpacing: 0
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        columnWidthProvider: function(column) { return dataModel.getColWidth(column); }
        rowHeightProvider: function(row) { return grid.dataHeight; }
        delegate: grid.cellDelegate
        onContentXChanged: if (header.contentX !== contentX) header.contentX = contentX

        ScrollBar.horizontal: ScrollBar {}
        ScrollBar.vertical: ScrollBar {}

        Rectangle {
            objectName: "highlightFrame"
            parent: table.contentItem
            x: 0
            y: grid.selectedRow * grid.dataHeight
            z: 10
            width: table.contentWidth
            height: grid.dataHeight
            color: "transparent"
            border.width: 2
            border.color: grid.dataHighlight
            radius: 5
            visible: grid.selectedRow >= 0
        }
    }

    Rectangle {
        id: resizeLine
        visible: grid.resizeColumn >= 0
        y: 0
        width: 3
        height: grid.height
        color: grid.dataHighlight
        z: 20
    }

    Rectangle {
        id: resizeHandle
        objectName: "resizeHandle"
        visible: grid.resizeColumn >= 0
        y: 40
        z: 21
        width: 30
        height: 30
        radius: 15
        color: grid.headingsBk
        border.color: grid.dataHighlight
        border.width: 2
        onXChanged: if (handleDrag.drag.active) resizeTimer.restart()

        Image {
            anchors.centerIn: parent
            width: 24
            height: 24
            sourceSize: Qt.size(24, 24)
            source: "qrc:/VykTable/assets/arrows-alt-h-solid.svg"
        }
        MouseArea {
            id: handleDrag
            anchors.fill: parent
            drag.target: resizeHandle
            drag.axis: Drag.XAxis
            drag.minimumX: grid.resizeColumn >= 0
                           ? 1 + grid.columnLeftEdge(grid.resizeColumn) - header.contentX - resizeHandle.width / 2 : 0
            drag.maximumX: grid.width
            onReleased: resizeTimer.restart()
        }
    }

    Timer {
        id: resizeTimer
        interval: 200
        onTriggered: grid.applyResize()
    }

    RoundButton {
        id: optionsButton
        objectName: "optionsButton"
        visible: grid.showOptionsButton
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        z: 30
        icon.source: grid.resizeColumn >= 0 ? grid.icoCancel : (grid.selectedRow >= 0 ? grid.icoCopy : grid.icoOptions)
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: grid.resizeColumn >= 0 ? grid.ttCancel : (grid.selectedRow >= 0 ? grid.ttCopy : grid.ttOptions)
        onClicked: grid.optionsPressed()
    }

    Popup {
        id: optionsPopup
        modal: true
        width: 300
        height: 200
        anchors.centerIn: parent

        Column {
            anchors.fill: parent
            spacing: 4
            Label { text: "Tap/Click on column"; font.bold: true }
            RadioButton {
                text: "Sort"
                checked: !grid.clickResizes
                onClicked: grid.clickResizes = false
            }
            RadioButton {
                text: "Resize"
                checked: grid.clickResizes
                onClicked: grid.clickResizes = true
            }
            Button {
                text: "Done"
                onClicked: optionsPopup.close()
            }
        }
    }
}
