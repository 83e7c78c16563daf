import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One row of a cable list: the type text above, then the page's commands and the columns.
ColumnLayout {
    id: root

    property var row: ({})
    property alias commands: commandRow.data
    property bool showType: true

    spacing: 0
    Label {
        visible: root.showType
        text: root.row.d_id_cavo === undefined ? "" : root.row.d_id_cavo
        font.italic: true
    }
    RowLayout {
        Layout.fillWidth: true
        RowLayout { id: commandRow; Layout.preferredWidth: 260 }
        Label { text: root.row.code; Layout.preferredWidth: 110 }
        Label { text: String(root.row.nfibre); Layout.preferredWidth: 60 }
        Label { text: root.row.notes === undefined ? "" : root.row.notes; Layout.fillWidth: true; elide: Text.ElideRight }
        Label { text: root.row.d_fk_proprietario; Layout.preferredWidth: 110 }
    }
}
