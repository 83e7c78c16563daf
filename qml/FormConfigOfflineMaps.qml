import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykGis 1.0
import "vrelt/vykcomponents"

// Copies the basemap tiles of the framed area into the tile cache, one step at a time.
Page {
    id: page

    title: "Download offline map"

    property real howMany: 0
    property bool running: false
    readonly property int askAbove: 1000

    function loadData(param) {
    }

    function saveData() {
        return true;
    }

    function execute() {
        if (running)
            return;
        howMany = offlineMap.prepareProcess(OfflineMap.DownloadOfflineTiles, provider.currentText);
        var tiles = howMany - 1;
        // Written out whole: arg() would print a large count in exponent form.
        var count = tiles.toFixed(0);
        if (tiles > offlineMap.maxTiles) {
            pageDlg.displayDlg("Download offline",
                               "Impossibile continuare\nTroppe tessere (%1): avvicina la mappa".arg(count), false, "");
            return;
        }
        if (tiles > askAbove) {
            askDlg.displayDlg("Download offline", "Verranno scaricate %1 tessere\nVuoi procedere?".arg(count), true,
                              "download");
            return;
        }
        begin();
    }

    function begin() {
        running = true;
        progress.to = Math.max(howMany, 1);
        progress.value = 0;
        status.text = "Step: %1 di %2".arg(0).arg(howMany.toFixed(0));
        offlineMap.startProcess(0);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 6

            ComboBox {
                id: provider
                objectName: "providerBox"
                model: ["OSM", "Bing"]
                enabled: !page.running
            }
            Button {
                objectName: "executeButton"
                text: "Esegui"
                enabled: !page.running
                onClicked: page.execute()
            }
            BusyIndicator {
                objectName: "busyIndicator"
                running: page.running
                Layout.preferredHeight: 40
                Layout.preferredWidth: 40
            }
            Label {
                id: status
                objectName: "statusLabel"
                Layout.fillWidth: true
                text: "Premi Esegui per iniziare"
            }
        }

        ProgressBar {
            id: progress
            objectName: "progressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: 0
        }

        OfflineMap {
            id: offlineMap
            objectName: "offlineMap"
            Layout.fillWidth: true
            Layout.fillHeight: true

            onProcessDoing: {
                progress.value = step;
                status.text = "Step: %1 di %2".arg(step + 1).arg(page.howMany.toFixed(0));
            }
            onProcessDone: offlineMap.startProcess(step + 1)
            onProcessFinish: {
                status.text = wentGood ? "Processo completato con successo" : "Processo completato con errori";
                progress.value = progress.to;
                page.running = false;
            }
        }
    }

    CompGenericDialog {
        id: askDlg
        objectName: "askDlg"
        onExitWithYes: page.begin()
    }

    CompGenericDialog {
        id: pageDlg
        objectName: "pageDlg"
    }
}
