import QtQuick 2.15

ListModel {
    ListElement { text: "Non definito"; pkid: 0 }
    ListElement { text: "Censimento completato"; pkid: 10 }
    ListElement { text: "Progettazione effettuata"; pkid: 20 }
    ListElement { text: "Rilievo lavoro eseguito"; pkid: 30 }
    ListElement { text: "Zaruruza"; pkid: 40 }
}
