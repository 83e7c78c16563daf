import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The end nodes of a route form: each node's code and kind, and the buttons that open it,
// zoom the map to it or, without one, create it at the route's end. `form` is the route
// form (its loaded record, its save, the texts it reads with endText()).
GroupBox {
    id: box

    property var form
    property string nodeAText: ""
    property string nodeBText: ""

    title: "Nodi"
    visible: !form.originalMode

    // Called by the form after each load of a found record.
    function load(rec) {
        nodeAText = form.endText(rec.nodo_a);
        nodeBText = form.endText(rec.nodo_b);
    }

    function openNode(nodeCode) {
        ediDb.setCurrentNode(nodeCode);
        mainWindow.pushStackView(ediDb.getCurrentNetProjectFormato() === 0 ? "dataforms/NodiPt.qml"
                                                                           : "dataforms/NodiPtAb.qml");
    }

    function createEndNode(start) {
        if (!form.saveData())
            return;
        var rec = form.loadedRec;
        var newCode = start ? ediDb.createNode(rec.nodo_a_posx, rec.nodo_a_posy, true)
                            : ediDb.createNode(rec.nodo_b_posx, rec.nodo_b_posy, true);
        if (newCode !== "")
            openNode(newCode);
    }

    function zoomNode(pkid) {
        if (!form.saveData())
            return;
        mainWindow.selectedNodeForMap = pkid;
        mainWindow.popStackViewMap();
    }

    GridLayout {
        anchors.fill: parent
        // Cells placed by hand: a grid skips hidden items, which would shift the end
        // node's line into the start node's when one of the two buttons is hidden.
        columns: 3
        Label { text: "Nodo inizio:"; Layout.row: 0; Layout.column: 0 }
        Label { objectName: "nodeAText"; text: box.nodeAText; Layout.fillWidth: true; Layout.row: 0; Layout.column: 1 }
        Button {
            objectName: "createNodeA"
            Layout.row: 0
            Layout.column: 2
            text: "Crea nodo inizio"
            visible: box.form.loadedRec.nodo_a === 0 && mainWindow.canDo(2 + 1)
            onClicked: box.createEndNode(true)
        }
        RowLayout {
            Layout.row: 0
            Layout.column: 2
            visible: box.form.loadedRec.nodo_a > 0
            Button { text: "Apri nodo inizio"; onClicked: if (box.form.saveData()) box.openNode(ediDb.getNttCode(0, box.form.loadedRec.nodo_a)) }
            Button { text: "Zoom nodo inizio"; onClicked: box.zoomNode(box.form.loadedRec.nodo_a) }
        }
        Label { text: "Nodo fine:"; Layout.row: 1; Layout.column: 0 }
        Label { objectName: "nodeBText"; text: box.nodeBText; Layout.fillWidth: true; Layout.row: 1; Layout.column: 1 }
        Button {
            objectName: "createNodeB"
            Layout.row: 1
            Layout.column: 2
            text: "Crea nodo fine"
            visible: box.form.loadedRec.nodo_b === 0 && mainWindow.canDo(2 + 1)
            onClicked: box.createEndNode(false)
        }
        RowLayout {
            Layout.row: 1
            Layout.column: 2
            visible: box.form.loadedRec.nodo_b > 0
            Button { text: "Apri nodo fine"; onClicked: if (box.form.saveData()) box.openNode(ediDb.getNttCode(0, box.form.loadedRec.nodo_b)) }
            Button { text: "Zoom nodo fine"; onClicked: box.zoomNode(box.form.loadedRec.nodo_b) }
        }
    }
}
