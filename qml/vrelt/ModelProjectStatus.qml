import QtQuick 2.15

ListModel {
    ListElement { text: "In lavorazione" }
    ListElement { text: "Zaruruza completato" }
    ListElement { text: "Chiuso" }
    ListElement { text: "Sospeso" }
}
