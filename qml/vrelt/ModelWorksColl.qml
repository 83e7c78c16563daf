import QtQuick 2.15

ListModel {
    ListElement { text: "<Selezionare tipo>"; idwork: -1; wout: true; group: "" }
    ListElement { text: "Cluster AB"; idwork: 6; wout: true; group: "VM" }
    ListElement { text: "Cluster CD"; idwork: 7; wout: true; group: "MRV" }
}
