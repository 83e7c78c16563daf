import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "diameters.js" as Diameters

// How full a duct is, in per cent, with its diameter. Only the user's changes are
// reported by `modified`; values set by the form are not.
Item {
    id: root

    property int diameter_mm: 0
    property int occupaz: 0
    property string text: "Tubo %%"

    signal modified()

    width: 300
    implicitHeight: column.implicitHeight
    height: implicitHeight

    function initCavi(newDiam, newOccupaz) {
        diameter_mm = newDiam;
        occupaz = newOccupaz;
    }

    function setOccupaz(newNum) {
        occupaz = newNum;
    }

    function setDiameterMM(newDiam) {
        diameter_mm = newDiam;
    }

    // "N.D." is the first entry and stands for any diameter not in the list.
    function showValues() {
        slider.value = occupaz;
        diameterCombo.currentIndex = Diameters.indexOf(diameter_mm) + 1;
    }

    onOccupazChanged: showValues()
    onDiameter_mmChanged: showValues()
    Component.onCompleted: showValues()

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        Label {
            objectName: "title"
            text: root.text
        }
        RowLayout {
            Layout.fillWidth: true

            ComboBox {
                id: diameterCombo
                objectName: "diameterCombo"
                Layout.preferredWidth: 110
                model: Diameters.labels(true)
                enabled: root.enabled
                onActivated: {
                    root.diameter_mm = index > 0 ? Diameters.mm[index - 1] : 0;
                    root.modified();
                }
            }
            Slider {
                id: slider
                objectName: "slider"
                Layout.fillWidth: true
                from: 0
                to: 100
                stepSize: 5
                snapMode: Slider.SnapAlways
                enabled: root.enabled
                onMoved: {
                    root.occupaz = Math.round(value);
                    root.modified();
                }
            }
            Label {
                objectName: "value"
                Layout.preferredWidth: 40
                text: root.occupaz + "%"
            }
        }
    }
}
