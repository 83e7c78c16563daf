.pragma library

// The form record protocol on the page side: every record page keeps `loadedRec` (as read)
// and `toSaveRec` (a copy the page edits) and saves only what changed.

// A shallow copy made right after reading.
function copyRecord(rec) {
    return Object.assign({}, rec || {});
}

function isFound(rec) {
    return rec !== undefined && rec !== null && rec.rec_found === true;
}

// A record marked deleted is shown but cannot be saved: the page behaves as in original
// mode, so a refused save can never hold it open.
function isReadOnlyRecord(rec) {
    return isFound(rec) && Number(rec.source) === 3;
}

function differs(loadedRec, toSaveRec) {
    return JSON.stringify(loadedRec) !== JSON.stringify(toSaveRec);
}

// The page's save: true without writing in original mode, for a record that is not found
// or deleted, and when nothing changed; otherwise the writer's own answer.
function saveRecord(originalMode, loadedRec, toSaveRec, writer) {
    if (originalMode || !isFound(loadedRec) || isReadOnlyRecord(loadedRec))
        return true;
    if (!differs(loadedRec, toSaveRec))
        return true;
    return writer(toSaveRec) === true;
}

// False while a number field of the list refuses its text (it shows why beside itself): the
// page then saves nothing and stays open. Entries are fields or the pages' [key, field, ...]
// rows.
function numbersAcceptable(fields) {
    for (var i = 0; i < fields.length; ++i) {
        var field = Array.isArray(fields[i]) ? fields[i][1] : fields[i];
        if (field && field.acceptable === false)
            return false;
    }
    return true;
}

// "<base>: <code>", with " (Originale)" in original mode.
function title(base, code, originalMode) {
    return base + ": " + code + (originalMode ? " (Originale)" : "");
}

// The pkid chosen in a decode combo box; a list without entries keeps the record's value,
// so an empty decode table never rewrites a stored code.
function comboPkid(combo, recordValue) {
    if (combo.currentIndex < 0 || !combo.model || combo.model.length === 0)
        return recordValue;
    return Number(combo.model[combo.currentIndex].pkid);
}

// A check box's value: the stored one while the box shows it unchanged (a stored value
// other than 0 and 1 is not rewritten by merely opening the page), else 1 or 0.
function flagValue(checked, recordValue) {
    if (checked === (Number(recordValue) === 1))
        return recordValue;
    return checked ? 1 : 0;
}
