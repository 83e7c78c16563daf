import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The price report of one node or one route (or of the map's selection, code "all"):
// one line per price item, grouped by the item code's first letter, then the total.
// The option button switches between the live data and the original copy.
Page {
    id: page

    property bool isRoute: false
    property string reportTitle: ""
    property string code: ""
    property bool originalMode: false
    property bool hasOption: true

    title: reportTitle + ": " + code + (originalMode ? " (Originale)" : "")

    function loadData(param) {
        if (param !== undefined && param !== null && typeof param !== "object")
            code = String(param);
        reload();
    }

    function openOptions() {
        originalMode = !originalMode;
        reload();
    }

    function lineOf(r) {
        if (r.isHeader)
            return { sigla: r.cap_sigla, header: true, voce: r.capitolato, unitPrice: "Prezzo u.",
                     measure: "Misura", price: "Prezzo", descr: r.descr };
        var unit = r.unita ? r.unita : "";
        var measure = isRoute ? Number(r.misura).toFixed(1) : String(r.misura);
        return { sigla: r.cap_sigla, header: false, voce: r.capitolato,
                 unitPrice: unit === "" ? "" : r.prezzou + "€/" + unit,
                 measure: measure + " " + unit,
                 price: r.errore ? r.errore : Number(r.prezzo).toFixed(2) + "€",
                 descr: r.descr };
    }

    function reload() {
        var rows = isRoute ? ediDb.calcPrezzoTratta(code, originalMode) : ediDb.calcPrezzoNodo(code, originalMode);
        lines.clear();
        for (var i = 0; i < rows.length; i++)
            lines.append(lineOf(rows[i]));
    }

    ListModel { id: lines }

    ListView {
        id: list
        objectName: "priceLines"
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: lines
        section.property: "sigla"
        section.delegate: Item {
            width: list.width
            height: section === "0" ? 0 : 7
            Rectangle {
                objectName: "priceDivider"
                visible: section !== "0"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: "#a0a0a0"
            }
        }
        delegate: RowLayout {
            objectName: "priceLine"
            width: list.width
            spacing: 8
            property bool isHeader: model.header
            property string lineText: [model.voce, model.unitPrice, model.measure, model.price, model.descr].join("|")
            Label { text: model.voce; font.bold: model.header; Layout.preferredWidth: list.width * 0.14 }
            Label { text: model.unitPrice; font.bold: model.header; Layout.preferredWidth: list.width * 0.16 }
            Label { text: model.measure; font.bold: model.header; Layout.preferredWidth: list.width * 0.14 }
            Label { text: model.price; font.bold: model.header; Layout.preferredWidth: list.width * 0.14 }
            Label {
                text: model.descr
                font.bold: model.header
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
