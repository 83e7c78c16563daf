.pragma library

// The modes of the project map page: each menu option with its label, icon, the map source a
// tap selects in ("" none) and its toolbar commands. A command carries its sub-operation,
// tooltip and icon; selectedFlag 0 always shown, 1 only with an element selected, 2 only
// without; formatFlag -1 any format, else only that format; measureMode 1 hidden while
// measuring.

function cmd(op, tooltip, icon, selectedFlag, formatFlag, measureMode, iconAlt) {
    return { op: op, tooltip: tooltip, icon: icon, selectedFlag: selectedFlag,
             formatFlag: formatFlag === undefined ? -1 : formatFlag,
             measureMode: measureMode === undefined ? 0 : measureMode,
             iconAlt: iconAlt === undefined ? "" : iconAlt };
}

// Shared left-hand commands of the selection modes.
var cmdLegend = cmd(102, "Apri legenda", "fa_list", 0);
var cmdCoords = cmd(101, "Coordinate", "fa_map_marker_alt", 2);
var leftCommands = [cmdLegend, cmdCoords];

var optionNodes = 0;
var optionRoutes = 1;
var optionPNIRoutes = 2;
var optionPlanimetria = 4;
var optionNewRoute = 5;
var optionNewLink = 6;
var optionEditRoute = 7;
var optionGeneral = 8;
var optionPhotoNodes = 9;
var optionPhotoRoutes = 10;
var optionCavi = 11;
var optionStrade = 12;
var optionCno = 13;
var optionNewTerm = 14;
var optionDelTerm = 15;
var optionGruppi = 16;
var optionGrafo = 19;
var optionCivici = 20;
var optionAreeMarvesta = 21;

// toolbar: which bottom toolbar of the page the mode shows ("" none: the map reaches the bottom).
var operations = {
    0: { label: "Seleziona nodo", icon: "fa_dot_circle", pickSource: "nodes", toolbar: "nodes", format: -1,
         commands: [cmd(0, "Apri scheda", "fa_edit", 1), cmd(8, "Elenco gruppi", "fa_object_group", 1),
                    cmd(1, "Crea", "fa_plus", 2), cmd(4, "Collega nodi", "fa_link", 1),
                    cmd(2, "Sposta", "fa_arrows_alt", 1), cmd(3, "Cancella", "fa_trash", 1),
                    cmd(7, "Pannello terminazioni", "fa_sitemap", 0, 1)],
         left: leftCommands },
    1: { label: "Seleziona tratta", icon: "fa_route", pickSource: "routes", toolbar: "routes", format: -1,
         commands: [cmd(0, "Apri scheda", "fa_edit", 1), cmd(6, "Elenco gruppi", "fa_object_group", 1),
                    cmd(1, "Crea", "fa_plus", 2), cmd(2, "Sposta", "fa_arrows_alt", 1),
                    cmd(3, "Cancella", "fa_trash", 1), cmd(123, "Pannello cavo", "fa_stream", 0)],
         left: leftCommands },
    2: { label: "Seleziona PNI infrastruttura", icon: "fa_route", pickSource: "pni_routes", toolbar: "general",
         format: -1, commands: [cmd(0, "Apri scheda", "fa_edit", 1)], left: leftCommands },
    4: { label: "Seleziona planimetria", icon: "fa_drafting_compass", pickSource: "pni_planimetria", toolbar: "",
         format: -1, commands: [], left: [] },
    5: { label: "Nuova tratta", icon: "fa_pencil_alt", pickSource: "", toolbar: "newRoute", format: -1,
         commands: [cmd(0, "Aggiungi punto", "fa_plus", 0), cmd(1, "Undo punto", "fa_undo", 0),
                    cmd(2, "Salva", "fa_save", 0, -1, 1), cmd(3, "Annulla", "fa_times", 0)],
         left: [] },
    6: { label: "Collega nodi", icon: "fa_link", pickSource: "nodes", toolbar: "newLink", format: -1,
         commands: [cmd(0, "Salva", "fa_save", 0), cmd(1, "Annulla", "fa_times", 0)], left: [] },
    7: { label: "Modifica tratta", icon: "fa_draw_polygon", pickSource: "", toolbar: "editRoute", format: -1,
         commands: [cmd(0, "Salva", "fa_save", 0), cmd(1, "Annulla", "fa_times", 0)], left: [] },
    8: { label: "Comandi generali", icon: "fa_toolbox", pickSource: "", toolbar: "general", format: -1,
         commands: [cmd(0, "Punti di interesse", "fa_map_pin", 0), cmd(1, "Cerca entità", "fa_search", 0)],
         left: leftCommands },
    9: { label: "Seleziona foto nodi", icon: "fa_camera", pickSource: "ph_nodes", toolbar: "general", format: -1,
         commands: [cmd(0, "Apri foto", "fa_image", 1)], left: leftCommands },
    10: { label: "Seleziona foto tratte", icon: "fa_camera", pickSource: "ph_routes", toolbar: "general",
          format: -1, commands: [cmd(0, "Apri foto", "fa_image", 1)], left: leftCommands },
    11: { label: "Comandi cavo", icon: "fa_stream", pickSource: "routes", toolbar: "cable", format: -1,
          commands: [cmd(0, "Apri scheda", "fa_edit", 1), cmd(11, "Cavi tratta selezionata", "fa_list_ul", 0),
                     cmd(10, "Tutti i cavi", "fa_list", 0), cmd(123, "Pannello cavo", "fa_stream", 0)],
          left: leftCommands },
    12: { label: "Seleziona strade", icon: "fa_road", pickSource: "pni_strade", toolbar: "", format: -1,
          commands: [], left: [] },
    13: { label: "Seleziona CNO/PFS/PFP...", icon: "fa_box", pickSource: "cno", toolbar: "", format: -1,
          commands: [], left: [] },
    14: { label: "Nuova terminazione", icon: "fa_plug", pickSource: "nodes", toolbar: "newTerm", format: -1,
          commands: [cmd(0, "Salva", "fa_save", 0), cmd(1, "Annulla", "fa_times", 0)], left: [] },
    15: { label: "Cancella terminazione", icon: "fa_unlink", pickSource: "termLine", toolbar: "delTerm",
          format: -1, commands: [cmd(0, "Cancella", "fa_trash", 0), cmd(1, "Annulla", "fa_times", 0)], left: [] },
    16: { label: "Gruppi", icon: "fa_object_group", pickSource: "", toolbar: "", format: -1, commands: [],
          left: [] },
    19: { label: "Seleziona grafo", icon: "fa_project_diagram", pickSource: "grafo", toolbar: "", format: -1,
          commands: [], left: [] },
    20: { label: "Seleziona civici", icon: "fa_home", pickSource: "civici", toolbar: "", format: -1,
          commands: [], left: [] },
    21: { label: "Seleziona Aree Marvesta", icon: "fa_vector_square", pickSource: "aree_marvesta", toolbar: "",
          format: 0, commands: [], left: [] }
};

// The drawer's options, in menu order.
var menuOrder = [8, 0, 1, 11, 16, 4, 12, 13, 19, 20, 21];

function operation(op) {
    return operations[op];
}

// The drawer's options for a project format: [{op, label, icon}].
function menuFor(format) {
    var list = [];
    for (var i = 0; i < menuOrder.length; ++i) {
        var o = operations[menuOrder[i]];
        if (o.format === -1 || o.format === format)
            list.push({ op: menuOrder[i], label: o.label, icon: o.icon });
    }
    return list;
}

// Whether a toolbar command shows: selected is whether the toolbar's element is selected.
function commandVisible(c, selected, format, measuring) {
    if (c.selectedFlag === 1 && !selected)
        return false;
    if (c.selectedFlag === 2 && selected)
        return false;
    if (c.formatFlag !== -1 && c.formatFlag !== format)
        return false;
    if (c.measureMode === 1 && measuring)
        return false;
    return true;
}
