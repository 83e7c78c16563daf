import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// One row of a cable list: the type text above, then the page's commands and the columns,
// as wide as those of `columns` (a CableColumns), to which the row reports its commands'
// width.
ColumnLayout {
    id: root

    property var row: ({})
    property var columns: null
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
        RowLayout {
            id: commandRow
            Layout.minimumWidth: root.columns.commands
            Layout.maximumWidth: root.columns.commands
            onImplicitWidthChanged: root.columns.reportCommands(implicitWidth)
            Component.onCompleted: root.columns.reportCommands(implicitWidth)
        }
        Label {
            objectName: "codeCell"
            text: root.row.code
            Layout.minimumWidth: root.columns.code
            Layout.maximumWidth: root.columns.code
        }
        Label {
            text: String(root.row.nfibre)
            Layout.minimumWidth: root.columns.fibres
            Layout.maximumWidth: root.columns.fibres
        }
        Label {
            text: root.row.notes === undefined ? "" : root.row.notes
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            elide: Text.ElideRight
        }
        Label {
            objectName: "ownerCell"
            text: root.row.d_fk_proprietario
            Layout.preferredWidth: root.columns.owner
            Layout.minimumWidth: Math.min(root.columns.owner, root.columns.ownerMinimum)
            Layout.maximumWidth: root.columns.owner
            elide: Text.ElideRight
        }
    }
}
