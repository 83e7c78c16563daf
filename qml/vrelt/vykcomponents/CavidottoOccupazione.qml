import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "diameters.js" as Diameters

// How many cables lie in a duct: a picture of the duct with eight lights around it, a
// "Saturo" flag, the diameter and a slider. Small ducts warn when they hold too many.
Item {
    id: root

    property int numCavi: 0
    property int diameter_mm: 0
    property int saturo: 0
    readonly property bool overMax: (diameter_mm <= 40 && numCavi > 3) || (diameter_mm <= 63 && numCavi > 5)

    width: 320
    height: 80

    function initCavi(newNum, newDiam, newSaturo) {
        numCavi = newNum;
        diameter_mm = newDiam;
        saturo = newSaturo;
    }

    function setCavi(newNum) {
        numCavi = newNum;
    }

    function setDiameterMM(newDiam) {
        diameter_mm = newDiam;
    }

    // The controls follow the values however they were set.
    function showValues() {
        slider.value = numCavi;
        saturoCheck.checked = saturo === 1;
        var i = Diameters.indexOf(diameter_mm);
        diameterCombo.currentIndex = i >= 0 ? i : 0;
    }

    onNumCaviChanged: showValues()
    onDiameter_mmChanged: showValues()
    onSaturoChanged: showValues()
    Component.onCompleted: showValues()

    Image {
        id: duct
        objectName: "duct"
        width: 80
        height: 80
        source: "/vrelt/assets/icons/nodo/cavidotto_occupazione.png"

        // Clockwise from the top.
        Repeater {
            model: 8
            Rectangle {
                objectName: "indicator" + (index + 1)
                readonly property bool lit: root.numCavi >= index + 1
                readonly property real angle: (index * 45 - 90) * Math.PI / 180
                width: 14
                height: 14
                radius: 7
                x: 40 + 30 * Math.cos(angle) - width / 2
                y: 40 + 30 * Math.sin(angle) - height / 2
                color: lit ? Material.accent : "white"
                border.color: "#5b6168"
                border.width: 1
            }
        }

        Text {
            objectName: "count"
            anchors.centerIn: parent
            text: root.numCavi
            font.pointSize: 16
        }
    }

    GridLayout {
        anchors.left: duct.right
        anchors.leftMargin: 4
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        columns: 2
        rowSpacing: 0
        columnSpacing: 4

        CheckBox {
            id: saturoCheck
            objectName: "saturoCheck"
            Layout.preferredHeight: 40
            text: "Saturo"
            enabled: root.enabled
            onToggled: root.saturo = checked ? 1 : 0
        }
        ComboBox {
            id: diameterCombo
            objectName: "diameterCombo"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            model: Diameters.labels(false)
            enabled: root.enabled
            onActivated: root.diameter_mm = Diameters.mm[index]
        }
        Label {
            objectName: "warning"
            Layout.preferredWidth: saturoCheck.implicitWidth
            text: root.overMax ? "Superato Max." : ""
            color: "red"
        }
        Slider {
            id: slider
            objectName: "slider"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            from: 0
            to: 8
            stepSize: 1
            snapMode: Slider.SnapAlways
            enabled: root.enabled
            onMoved: root.numCavi = Math.round(value)
        }
    }
}
