.pragma library

// Modes and toolbar commands of the photo notes page. selectedFlag: 0 always shown, 1 only
// while a note of the mode is selected, 2 only while none is. Icons are names of the icon
// font's variables.

var POINTS = 0;
var LINES = 1;
var NEW_LINE = 5;
var EDIT_VERTICES = 7;

var modes = [
    { operation: POINTS, label: "Punti", icon: "fa_map_marker_alt", pickSource: "nodes", inMenu: true,
      commands: [
          { sub: 0, label: "Apri scheda", icon: "fa_edit", selectedFlag: 1 },
          { sub: 1, label: "Crea", icon: "fa_plus", selectedFlag: 2 },
          { sub: 2, label: "Sposta", icon: "fa_arrows_alt", selectedFlag: 1 },
          { sub: 3, label: "Cancella", icon: "fa_trash", selectedFlag: 1 }
      ] },
    { operation: LINES, label: "Linee", icon: "fa_route", pickSource: "routes", inMenu: true,
      commands: [
          { sub: 0, label: "Apri scheda", icon: "fa_edit", selectedFlag: 1 },
          { sub: 1, label: "Crea", icon: "fa_plus", selectedFlag: 2 },
          { sub: 2, label: "Sposta", icon: "fa_bezier_curve", selectedFlag: 1 },
          { sub: 3, label: "Cancella", icon: "fa_trash", selectedFlag: 1 }
      ] },
    { operation: NEW_LINE, label: "Nuova tratta", icon: "fa_pen", pickSource: "", inMenu: false,
      commands: [
          { sub: 0, label: "Aggiungi punto", icon: "fa_plus_circle", selectedFlag: 0 },
          { sub: 1, label: "Undo punto", icon: "fa_undo", selectedFlag: 0 },
          { sub: 2, label: "Salva", icon: "fa_save", selectedFlag: 0 },
          { sub: 3, label: "Annulla", icon: "fa_times", selectedFlag: 0 }
      ] },
    { operation: EDIT_VERTICES, label: "Modifica vertici", icon: "fa_draw_polygon", pickSource: "", inMenu: false,
      commands: [
          { sub: 0, label: "Salva", icon: "fa_save", selectedFlag: 0 },
          { sub: 1, label: "Annulla", icon: "fa_times", selectedFlag: 0 }
      ] }
];

function mode(operation) {
    for (var i = 0; i < modes.length; i++) {
        if (modes[i].operation === operation)
            return modes[i];
    }
    return null;
}

function menuModes() {
    return modes.filter(function(m) { return m.inMenu; });
}

function isShown(command, hasSelection) {
    return command.selectedFlag === 0 || (command.selectedFlag === 1) === hasSelection;
}

// The commands of the mode to show while a note of it is, or is not, selected.
function visibleCommands(operation, hasSelection) {
    var m = mode(operation);
    if (!m)
        return [];
    return m.commands.filter(function(c) { return isShown(c, hasSelection); });
}

// Entries of the note panel's lists: [label, stored value].
var pointTypes = ["Definito dall'utente", "PTE", "AP INTERRATO", "AP AEREO"];
var lineTypes = ["Definito dall'utente", "TRATTA AEREA", "CANALINA PROGETTATA", "CANALINA ESISTENTE", "SCAVO PROGETTO"];
var colors = [["black", 2], ["white", 3], ["darkGray", 4], ["gray", 5], ["lightGray", 6], ["red", 7],
              ["green", 14], ["blue", 9], ["cyan", 10], ["magenta", 11], ["yellow", 12]];
var pointSizes = [["piccolo", 8], ["medio", 12], ["grande", 15]];
var pointShapes = [["cerchio", 0], ["quadrato", 1]];
var lineWidths = [["sottile", 2], ["media", 5], ["spessa", 8]];
var lineStyles = [["continua", 1], ["tratteggio", 2], ["punteggiata", 3]];

// Position of a stored value in a list; a value not in it selects the first entry.
function indexOfValue(list, value) {
    for (var i = 0; i < list.length; i++) {
        if (list[i][1] === value)
            return i;
    }
    return 0;
}

function labels(list) {
    return list.map(function(e) { return e[0]; });
}
