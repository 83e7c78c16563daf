import QtQuick 2.15

ListModel {
    ListElement { text: "<Selezionare>" }
    ListElement { text: "No" }
    ListElement { text: "Si" }
}
