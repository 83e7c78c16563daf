.pragma library

// The closing text of a failed server operation, with what went wrong when the server
// client knows it (one line more).
function closing(services, text) {
    var why = services.lastFailure();
    return why !== "" ? text + "\n" + why : text;
}
