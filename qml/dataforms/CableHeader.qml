import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Column titles of the cable lists.
RowLayout {
    Label { text: "Comandi"; Layout.preferredWidth: 260 }
    Label { text: "Codice"; Layout.preferredWidth: 110 }
    Label { text: "N. Fibre"; Layout.preferredWidth: 60 }
    Label { text: "Note"; Layout.fillWidth: true }
    Label { text: "Proprietario"; Layout.preferredWidth: 110 }
}
