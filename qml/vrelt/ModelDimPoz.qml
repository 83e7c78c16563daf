import QtQuick 2.15

ListModel {
    ListElement { text: "" }
    ListElement { text: "125x80" }
    ListElement { text: "76x40" }
}
