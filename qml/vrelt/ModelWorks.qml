import QtQuick 2.15

// Work types; the project panel shows row workmode + 1.
ListModel {
    ListElement { text: "<Selezionare tipo rilievo>"; idwork: -1; wout: true }
    ListElement { text: "Controllo nodi TIM"; idwork: 0; wout: false }
    ListElement { text: "Controllo di pervietà"; idwork: 1; wout: false }
    ListElement { text: "Censimento Walk-Out"; idwork: 2; wout: true }
    ListElement { text: "Pervietà"; idwork: 3; wout: false }
    ListElement { text: "Catasto"; idwork: 4; wout: false }
    ListElement { text: "Censimento Walk-In"; idwork: 5; wout: true }
    ListElement { text: "Cluster AB"; idwork: 6; wout: true }
    ListElement { text: "Cluster CD"; idwork: 7; wout: true }
}
