import QtQuick 2.15
import QtQuick.Controls 2.15

// Column widths of a cable list, shared by its header and its rows so that they line up:
// each text column is as wide as its title or its widest value, the commands column as wide
// as the widest row of buttons a row reports; the notes column takes what is left. In a
// narrow window the owner, last, gives way down to ownerMinimum and elides, rather than
// running past the window's edge.
Item {
    id: root

    // The listed cables, and the key of each row's cable code in them.
    property var rows: []
    property string codeKey: "code"
    property real commands: Math.ceil(metrics.advanceWidth("Comandi")) + 4

    readonly property real code: widest("Codice", codeKey)
    readonly property real fibres: widest("N. Fibre", "nfibre")
    readonly property real owner: widest("Proprietario", "d_fk_proprietario")
    readonly property real ownerMinimum: 120

    visible: false

    function widest(title, key) {
        var w = metrics.advanceWidth(title);
        for (var i = 0; i < rows.length; ++i) {
            var value = rows[i][key];
            if (value !== undefined && value !== null)
                w = Math.max(w, metrics.advanceWidth(String(value)));
        }
        return Math.ceil(w) + 4;
    }

    function reportCommands(width) {
        if (width > commands)
            commands = width;
    }

    Label { id: sample }
    FontMetrics { id: metrics; font: sample.font }
}
