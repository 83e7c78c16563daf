import QtQuick 2.15

ListModel {
    ListElement { text: "Da progetto" }
    ListElement { text: "Aggiunto" }
    ListElement { text: "Modificato" }
    ListElement { text: "Cancellato" }
    ListElement { text: "Nuovo" }
}
