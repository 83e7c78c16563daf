.pragma library

// Shared by the data forms: marks the fields whose edited value differs from the loaded
// record and converts lengths between centimetres (stored) and metres (shown).
// A context object carries `loadFlag` (true while a form fills its fields, when nothing
// is marked) and `workdb` (the model).

function textOf(txt) {
    if (txt !== null && typeof txt === "object" && txt.text !== undefined)
        return txt.text;
    return txt === undefined || txt === null ? "" : String(txt);
}

function markLabel(lbl, changed) {
    if (!lbl)
        return;
    lbl.color = changed ? "red" : "black";
    lbl.font.bold = changed;
}

function compareTxtString(DiffContext, lbl, txt, loaded) {
    if (DiffContext.loadFlag)
        return;
    markLabel(lbl, textOf(txt) !== textOf(loaded));
}

function compareTxtInt(DiffContext, lbl, txt, loaded) {
    if (DiffContext.loadFlag)
        return;
    markLabel(lbl, parseIntOrNull(textOf(txt)) !== Number(loaded));
}

function compareTxtCm(DiffContext, lbl, txt, loaded) {
    if (DiffContext.loadFlag)
        return;
    markLabel(lbl, parseCm(textOf(txt)) !== Number(loaded));
}

function cmToMtNoM(value) {
    if (value < 0.001)
        return "0";
    var s = (value / 100).toFixed(2);
    if (s.slice(-3) === ".00")
        s = s.slice(0, -3);
    return s;
}

function cmToMt(value) {
    return cmToMtNoM(value) + " m";
}

function formatCmRet(value) {
    return value < 0.001 ? "" : cmToMtNoM(value);
}

function formatCm(txt, value) {
    txt.text = formatCmRet(value);
}

function formatInt(txt, value) {
    txt.text = value < 1 ? "" : String(value);
}

// Metres as typed ("1,15" or "1.15") to whole centimetres, rounded down. The product is
// rounded to a millionth first so that 1.15 * 100 = 114.99999999999999 still gives 115.
// A text that is not plain metres ("12abc", "1e400") gives NaN, never a number read from
// its start.
function parseCm(txt) {
    var t = textOf(txt).trim();
    if (t === "")
        return 0;
    if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(t))
        return NaN;
    var x = Number(t.replace(",", "."));
    return Math.floor(Math.round(x * 1e6) / 1e4);
}

// A whole number as typed; NaN for any other text.
function parseIntOrNull(txt) {
    var t = textOf(txt).trim();
    if (t === "")
        return 0;
    if (!/^-?\d+$/.test(t))
        return NaN;
    return Number(t);
}

// The reason a typed number is refused, empty when it is accepted: metres (stored as
// centimetres) or a whole number, within minimum and maximum (in the stored unit).
function numberError(txt, metres, minimum, maximum) {
    var value = metres ? parseCm(txt) : parseIntOrNull(txt);
    if (!isFinite(value))
        return "Numero non valido";
    if (value < minimum || value > maximum) {
        var shown = function (v) { return metres ? (v / 100).toString() : String(v); };
        return "Valore ammesso da " + shown(minimum) + " a " + shown(maximum);
    }
    return "";
}

// A missing or misspelt model method is logged with its name (tests fail on it); the
// combo then stays empty.
function decoRows(workdb, fname, args) {
    if (!workdb || typeof workdb[fname] !== "function") {
        console.error("decoRows: the model has no method " + fname);
        return [];
    }
    return workdb[fname].apply(workdb, args);
}

function fillRows(DiffContext, cmbctrl, rows, defVal, lbl) {
    var oldIndex = cmbctrl.currentIndex;
    var model = [];
    var selected = 0;
    for (var i = 0; i < rows.length; ++i) {
        model.push({ pkid: rows[i].pkid, descr: rows[i].descr });
        if (rows[i].pkid == defVal)  // ids come as numbers or texts
            selected = i;
    }
    cmbctrl.textRole = "descr";
    cmbctrl.model = model;
    cmbctrl.currentIndex = model.length > 0 ? selected : -1;
    if (!DiffContext.loadFlag)
        markLabel(lbl, cmbctrl.currentIndex !== oldIndex);
}

function fillCombo(DiffContext, cmbctrl, tableName, defVal, lbl) {
    fillRows(DiffContext, cmbctrl, decoRows(DiffContext.workdb, "decoGet", [tableName]), defVal, lbl);
}

function fillComboFilter(DiffContext, cmbctrl, tableName, defVal, lbl, filterCond) {
    fillRows(DiffContext, cmbctrl,
             decoRows(DiffContext.workdb, "decoGetFilter", [tableName, filterCond]), defVal, lbl);
}

function fillComboWithDef(DiffContext, cmbctrl, tableName, defVal, lbl, pkidDef, descrDef) {
    var rows = [{ pkid: pkidDef, descr: descrDef }];
    rows = rows.concat(decoRows(DiffContext.workdb, "decoGet", [tableName]));
    fillRows(DiffContext, cmbctrl, rows, defVal, lbl);
}
