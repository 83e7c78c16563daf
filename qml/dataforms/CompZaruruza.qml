import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The inspection row of the node and route forms: three marks of the object's inspection
// record in the working table. A deleted record counts as none, so ticking a box on it
// makes a new one.
RowLayout {
    id: root

    property string code: ""
    property string tname: "zaruruza_nodi"
    property var loaded: ({ "rec_found": false })
    readonly property bool recordFound: loaded.rec_found === true && loaded.source !== 3

    // Inspections belong to the main project: hidden while a variant is current.
    readonly property bool inspectable: ediDb.getCurrentNetProjectVari(false) === ""
    visible: inspectable
    enabled: mainWindow.canDo(2 + 1 + 8)

    function load() {
        loaded = ediDb.getFormZaruruza(code, tname);
        daColl.checked = recordFound && loaded.fl_da_coll > 0;
        collaudato.checked = recordFound && loaded.fl_zaruruza > 0;
        anomalia.checked = recordFound && loaded.fl_anomalia > 0;
    }

    // Called by the form before it saves its own record; the result is not the form's.
    function save(originalMode) {
        if (originalMode || !inspectable)
            return;
        var marks = [daColl.checked ? 1 : 0, collaudato.checked ? 1 : 0, anomalia.checked ? 1 : 0];
        if (recordFound) {
            var changed = (loaded.fl_da_coll > 0) !== daColl.checked
                    || (loaded.fl_zaruruza > 0) !== collaudato.checked
                    || (loaded.fl_anomalia > 0) !== anomalia.checked;
            if (!changed)
                return;
            var record = Object.assign({}, loaded);
            record.fl_da_coll = marks[0];
            record.fl_zaruruza = marks[1];
            record.fl_anomalia = marks[2];
            ediDb.setFormZaruruza(record, tname);
        } else if (marks[0] + marks[1] + marks[2] > 0) {
            ediDb.createZaruruza(code, tname, marks[0], marks[1], marks[2], "");
        }
    }

    Item { Layout.fillWidth: true }
    CheckBox {
        id: daColl
        objectName: "daColl"
        text: "Da Collaudare"
    }
    CheckBox {
        id: collaudato
        objectName: "collaudato"
        text: "Collaudato"
    }
    CheckBox {
        id: anomalia
        objectName: "anomalia"
        text: "Anomalia"
    }
    Item { Layout.fillWidth: true }
}
