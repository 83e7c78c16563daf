.pragma library

// Dates and numbers as the screens show them: one form for a day ("dd/MM/yyyy", a time after
// it) and decimal numbers with the Italian comma and no thousands separator ("83,04").
// Only texts meant for the eye go through here: what goes to the model, files and the server
// keeps the point. The C++ texts follow the same rules (vyk::UiFormat).

var datePattern = "dd/MM/yyyy";

function validDate(value) {
    return value instanceof Date && !isNaN(value.getTime());
}

// A Date, or a text the Date constructor reads; anything else an empty text.
function asDate(value) {
    if (validDate(value))
        return value;
    if (typeof value === "string" && value !== "") {
        // "yyyy-MM-dd HH:mm:ss" as stored: read as local time, field by field.
        var m = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(value);
        if (m)
            return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4] || 0), Number(m[5] || 0),
                            Number(m[6] || 0));
    }
    return null;
}

function date(value) {
    var d = asDate(value);
    return d ? Qt.formatDate(d, datePattern) : "";
}

function dateTime(value, withSeconds) {
    var d = asDate(value);
    return d ? Qt.formatDateTime(d, datePattern + (withSeconds === false ? " HH:mm" : " HH:mm:ss")) : "";
}

// A fixed number of decimals with a comma; a value that is no finite number gives "".
function decimal(value, decimals) {
    if (value === null || value === undefined || value === "")
        return "";
    var x = Number(value);
    if (!isFinite(x))
        return "";
    var text = x.toFixed(decimals);
    // A small negative value rounded to nothing would read "-0,00".
    if (text.charAt(0) === "-" && !/[1-9]/.test(text))
        text = text.slice(1);
    return text.replace(".", ",");
}

// As few decimals as the value needs, at most maxDecimals (2.5 -> "2,5", 2 -> "2").
function shortDecimal(value, maxDecimals) {
    var text = decimal(value, maxDecimals);
    if (text.indexOf(",") >= 0)
        text = text.replace(/0+$/, "").replace(/,$/, "");
    return text;
}
