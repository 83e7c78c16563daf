import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Column titles of the cable lists, as wide as the columns of `columns` (a CableColumns).
RowLayout {
    property var columns: null

    Label { text: "Comandi"; Layout.minimumWidth: columns.commands; Layout.maximumWidth: columns.commands }
    Label { text: "Codice"; Layout.minimumWidth: columns.code; Layout.maximumWidth: columns.code }
    Label { text: "N. Fibre"; Layout.minimumWidth: columns.fibres; Layout.maximumWidth: columns.fibres }
    Label { text: "Note"; Layout.fillWidth: true; Layout.minimumWidth: 60 }
    Label {
        text: "Proprietario"
        Layout.preferredWidth: columns.owner
        Layout.minimumWidth: Math.min(columns.owner, columns.ownerMinimum)
        Layout.maximumWidth: columns.owner
        elide: Text.ElideRight
    }
}
