import QtQuick 2.15

// The click area of a grid cell: highlights the row and, on a link, asks for its command.
// `row` is the cell's row as the table view gives it to the page's delegate.
MouseArea {
    property var grid: null
    property bool linkEnabled: false

    signal doCommand()

    anchors.fill: parent
    cursorShape: linkEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    onClicked: {
        if (grid)
            grid.setSelectedRow(row);
        if (linkEnabled)
            doCommand();
    }
}
