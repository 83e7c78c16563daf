.pragma library

// Column widths that fill the grid: the visible columns with a minWidth share what the
// fixed ones leave, in proportion to their minWidth; the last of them takes the rounding
// rest so no gap stays. cols: [{ width, minWidth, visible }]; returns the new widths.
function fitWidths(cols, innerWidth) {
    var widths = [];
    var resizable = [];
    var minSum = 0;
    var gaps = 0;
    var fixed = 0;
    for (var i = 0; i < cols.length; ++i) {
        var c = cols[i];
        widths.push(c.width);
        if (!c.visible)
            continue;
        if (i < cols.length - 1)
            gaps += 1;
        if (c.minWidth !== 0) {
            resizable.push(i);
            minSum += c.minWidth;
        } else {
            fixed += c.width;
        }
    }
    if (cols.length === 0 || innerWidth <= 0 || resizable.length === 0)
        return widths;
    var free = innerWidth - gaps - fixed;
    if (free < minSum) {
        for (var k = 0; k < resizable.length; ++k)
            widths[resizable[k]] = cols[resizable[k]].minWidth;
        return widths;
    }
    var factor = free / minSum;
    var given = 0;
    for (var j = 0; j < resizable.length - 1; ++j) {
        var w = Math.floor(cols[resizable[j]].minWidth * factor);
        widths[resizable[j]] = w;
        given += w;
    }
    widths[resizable[resizable.length - 1]] = innerWidth - gaps - (fixed + given);
    return widths;
}

// Right edge of column `index` in header coordinates: the visible widths up to it, one
// pixel of gap after each column but the last.
function rightEdge(cols, index) {
    var x = 0;
    for (var i = 0; i <= index && i < cols.length; ++i) {
        if (!cols[i].visible)
            continue;
        x += cols[i].width;
        if (i < cols.length - 1)
            x += 1;
    }
    return x;
}
