import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The groups of a node or route form and its inspection marks, in a frame of their own like
// the other rows of the form. `form` is the record form (its code and loaded record, and its
// loadData() when a group change needs the form read again).
GroupBox {
    id: box

    property var form
    property string groupsTable: ""   // "ntt_gr_nodi" or "ntt_gr_tratte"
    property string marksTable: ""    // "zaruruza_nodi" or "zaruruza_tratte"
    readonly property alias zaruruza: zaruruza

    objectName: "gruppiBox"

    ColumnLayout {
        anchors.fill: parent
        CompGruppiNtt {
            objectName: "gruppiRow"
            Layout.fillWidth: true
            nttCode: box.form.code
            nttTable: box.groupsTable
            record: box.form.loadedRec
            form: box.form
            onReloadForm: box.form.loadData()
        }

        CompZaruruza {
            id: zaruruza
            objectName: "zaruruza"
            Layout.fillWidth: true
            tname: box.marksTable
        }
    }
}
