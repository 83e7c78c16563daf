import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "vrelt/FailureText.js" as FailureText

// Downloads the project's background layers, optionally only inside the current view.
Popup {
    id: panel

    // The project map: gives the view box and reloads its background sources at the end.
    property var map: null
    property int formato: 0
    property bool busy: false
    property int step: 0
    property int stepCount: 0
    property alias outcome: outcome
    property alias filterBox: filterBox

    readonly property var layers: ["cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"]

    modal: true
    width: 400
    height: 500
    closePolicy: Popup.NoAutoClose

    function box(layer) {
        return { "cno": cnoBox, "ripristini": ripristiniBox, "planimetria": planimetriaBox, "strade": stradeBox,
                 "grafo": grafoBox, "aree_marvesta": marvestaBox }[layer];
    }

    onOpened: {
        formato = ediDb.getCurrentNetProjectFormato();
        for (var i = 0; i < layers.length; ++i) {
            box(layers[i]).checked = false;
            box(layers[i]).enabled = false;
        }
        busy = true;
        ediDb.askAdditionalMaps(ediDb.getCurrentNetProject());
    }

    function download() {
        ediServices.getMapsClear();
        var view = "";
        if (filterBox.checked && map && typeof map.currentViewExtent === "function")
            view = map.currentViewExtent();
        ediServices.setCurBbox(view);
        for (var i = 0; i < layers.length; ++i) {
            if (box(layers[i]).checked && box(layers[i]).visible)
                ediServices.getMapsAppend(layers[i]);
        }
        stepCount = ediServices.getMapsCount();
        step = 0;
        busy = true;
        ediServices.getMapsDo(0);
    }

    Connections {
        target: ediDb
        enabled: panel.opened
        function onMapsReady(isOk, errorMessage) {
            if (isOk) {
                var rows = ediDb.getServerVarList();
                for (var i = 0; i < rows.length; ++i) {
                    var b = panel.box(rows[i].layer);
                    if (b && rows[i].has_data !== 0) {
                        b.checked = true;
                        b.enabled = true;
                    }
                }
            }
            panel.busy = false;
        }
    }

    Connections {
        target: ediServices
        enabled: panel.opened
        function onGetMapEvent(displayText) { outcome.text = displayText; }
        function onGetMapNext() {
            panel.step++;
            if (panel.step < panel.stepCount) {
                ediServices.getMapsDo(panel.step);
                return;
            }
            panel.busy = false;
            if (panel.map && typeof panel.map.reloadAdditionalsLayers === "function")
                panel.map.reloadAdditionalsLayers();
            outcome.text = ediServices.getSyncCanGo() ? "Completato con successo"
                                                      : FailureText.closing(ediServices, "Errore download, riprovare");
        }
    }

    ColumnLayout {
        anchors.fill: parent
        CheckBox { id: cnoBox; objectName: "box_cno"; text: "Aree CNO/PFS/PFP..." }
        CheckBox { id: ripristiniBox; objectName: "box_ripristini"; text: "Aree Ripristino" }
        CheckBox { id: planimetriaBox; objectName: "box_planimetria"; text: "Planimetria" }
        CheckBox { id: stradeBox; objectName: "box_strade"; text: "Strade" }
        CheckBox { id: grafoBox; objectName: "box_grafo"; text: "Grafo" }
        CheckBox { id: marvestaBox; objectName: "box_aree_marvesta"; text: "Aree Marvesta"; visible: panel.formato === 0 }
        Label { text: "In grigio = non disponibile su questo progetto"; font.italic: true }
        CheckBox { id: filterBox; objectName: "filterBox"; text: "Filtra per vista corrente"; checked: true }
        Label { id: outcome; objectName: "outcome"; Layout.fillWidth: true; wrapMode: Text.WordWrap; text: "<Esito dell'operazione>" }
        BusyIndicator { running: panel.busy; visible: panel.busy }
        ProgressBar { Layout.fillWidth: true; from: 0; to: Math.max(1, panel.stepCount); value: panel.step }
        RowLayout {
            Button { objectName: "downloadButton"; text: "Scarica"; enabled: !panel.busy; onClicked: panel.download() }
            Button { objectName: "closeButton"; text: "Chiudi"; enabled: !panel.busy; onClicked: panel.close() }
        }
        Item { Layout.fillHeight: true }
    }
}
