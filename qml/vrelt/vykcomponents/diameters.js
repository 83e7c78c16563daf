.pragma library

// Duct diameters in millimetres offered by the occupation pictures.
var mm = [40, 50, 63, 80, 100, 110, 120, 150, 180];

function labels(withUnknown) {
    var out = withUnknown ? ["N.D."] : [];
    for (var i = 0; i < mm.length; ++i)
        out.push(mm[i] + "mm");
    return out;
}

// Index of a diameter in the list; -1 when it is not offered.
function indexOf(diameter) {
    return mm.indexOf(diameter);
}
