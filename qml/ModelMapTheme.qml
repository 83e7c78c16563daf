import QtQuick 2.15

// The themes offered on the map's configuration panel (the type theme is chosen by
// clearing "Applica tema"; the variant themes are not offered).
ListModel {
    ListElement { text: "Modificate"; pkid: 1 }
    ListElement { text: "Avanzamento"; pkid: 2 }
    ListElement { text: "Zaruruza"; pkid: 3 }
    ListElement { text: "Permessi"; pkid: 4 }
    ListElement { text: "Permessi (solo necessari)"; pkid: 5 }
    ListElement { text: "Zone di lavoro"; pkid: 8 }
}
