import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

ApplicationWindow {
    id: window
    visible: true
    width: 1024
    height: 700
    title: "Kelvra"

    readonly property bool ready: ediDb.isDbOpened() && ediServices.isSeedOk()

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Text {
            objectName: "homeIcon"
            Layout.alignment: Qt.AlignHCenter
            text: FaVariables.fa_home
            font.family: FaVariables.solid
            font.pixelSize: 96
            color: "#3f51b5"
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: window.ready ? "Kelvra" : "Inizializzazione in corso"
            font.pixelSize: 24
        }
    }
}
