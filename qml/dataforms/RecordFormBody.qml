import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The body of a record form: "Dati non presenti" while the form has no record, else the
// form's rows (the children given to this item) in a column that scrolls.
Item {
    id: body

    property bool found: false
    // False keeps every row from taking edits.
    property bool editable: true
    default property alias rows: column.data

    anchors.fill: parent

    Label {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !body.found
        text: "Dati non presenti"
    }

    FormFlickable {
        anchors.fill: parent
        visible: body.found
        // The column's height, which follows its layout once done: reading its implicit
        // height here makes the column lay itself out again inside this binding (a binding
        // loop, logged on every opening).
        contentHeight: column.height + 16

        ColumnLayout {
            id: column
            width: parent.width - 16
            x: 8
            y: 8
            enabled: body.editable
        }
    }
}
