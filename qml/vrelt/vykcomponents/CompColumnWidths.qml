import QtQuick 2.15

// Shared column widths of a list laid out in rows (a header row and one row per entry):
// every cell reports its implicit width and each column becomes as wide as its widest
// cell, so that the rows line up and no text or button is cut. reset() before refilling
// the rows: the titles, made once, keep their widths.
QtObject {
    property var widths: []
    property var titleWidths: []

    function reset() {
        widths = [];
    }

    function widened(list, column, width) {
        var w = Math.ceil(width);
        if (list[column] !== undefined && list[column] >= w)
            return list;
        var copy = list.slice();
        copy[column] = w;
        return copy;
    }

    function report(column, width) {
        var next = widened(widths, column, width);
        if (next !== widths)
            widths = next;
    }

    // A header cell's width: a floor for the column that reset() does not clear.
    function reportTitle(column, width) {
        var next = widened(titleWidths, column, width);
        if (next !== titleWidths)
            titleWidths = next;
    }

    // The column's width, at least `minimum`.
    function of(column, minimum) {
        return Math.max(minimum || 0, widths[column] || 0, titleWidths[column] || 0);
    }
}
