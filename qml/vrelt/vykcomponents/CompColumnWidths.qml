import QtQuick 2.15

// Shared column widths of a list laid out in rows (a header row and one row per entry):
// every cell reports its implicit width and each column becomes as wide as its widest
// cell, so that the rows line up and no text or button is cut. reset() before refilling.
QtObject {
    property var widths: []

    function reset() {
        widths = [];
    }

    function report(column, width) {
        var w = Math.ceil(width);
        if (widths[column] !== undefined && widths[column] >= w)
            return;
        var copy = widths.slice();
        copy[column] = w;
        widths = copy;
    }

    // The column's width, at least `minimum`.
    function of(column, minimum) {
        return Math.max(minimum || 0, widths[column] || 0);
    }
}
