import QtQuick 2.15
import VykTable 0.1
import VykTableModel 0.1

// The grid of the record lists: a command column shows its button only where the cell holds
// a non-empty text or a positive number, and a press raises command(name, row). An icon
// column shows, in place of its value, the glyph that `icons` gives for that value.
CompGrid {
    id: grid

    // Column index -> { name, ico, color }.
    property var commands: ({})
    // Column index -> { value: glyph }.
    property var icons: ({})

    signal command(string name, int row)

    function shows(value) {
        return (typeof value === "string" && value !== "") || (typeof value === "number" && value > 0);
    }

    // The value of a named column's cell, for pages that hide keys in command cells.
    function valueOf(name, row) {
        for (var col in commands) {
            if (commands[col].name === name)
                return cellValue(row, Number(col));
        }
        return undefined;
    }

    cellDelegate: Rectangle {
        readonly property var cmd: grid.commands[column]
        readonly property bool shown: cmd !== undefined && grid.shows(display)
        color: shown ? cmd.color : grid.getCellBackground(row)
        readonly property var glyphs: grid.icons[column]
        CellText {
            visible: cmd === undefined && glyphs === undefined
            text: grid.formatDisplay(display, dataType, 0)
        }
        CellFa {
            objectName: glyphs !== undefined ? "icon_" + row + "_" + column : ""
            visible: glyphs !== undefined
            fa_ico: glyphs !== undefined && glyphs[display] !== undefined ? glyphs[display] : ""
        }
        CellFa {
            visible: shown
            fa_ico: shown ? cmd.ico : ""
            color: "white"
        }
        MouseArea {
            objectName: shown ? cmd.name + row : ""
            anchors.fill: parent
            enabled: shown
            onClicked: grid.command(cmd.name, row)
        }
    }
}
