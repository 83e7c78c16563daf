import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// An integer with plus and minus buttons; minus never goes below 0.
Item {
    id: root

    property string label: "Porte:"
    property int currentValue: 0
    property bool isEnabled: true
    property int labelWidth: 75

    implicitWidth: row.implicitWidth
    implicitHeight: plusButton.implicitHeight
    height: plusButton.implicitHeight

    function increase() {
        currentValue = currentValue + 1;
    }

    function decrease() {
        if (currentValue >= 1)
            currentValue = currentValue - 1;
    }

    RowLayout {
        id: row
        anchors.fill: parent

        Label {
            Layout.minimumWidth: root.labelWidth
            text: root.label
            enabled: root.isEnabled
        }
        TextField {
            id: valueField
            Layout.fillWidth: true
            text: root.currentValue
            inputMethodHints: Qt.ImhDigitsOnly
            enabled: root.isEnabled
            onTextEdited: {
                var v = parseInt(text, 10);
                if (!isNaN(v) && v !== root.currentValue)
                    root.currentValue = v;
            }
        }
        CompRoundButton {
            id: plusButton
            objectName: "plusButton"
            icon: FaVariables.fa_plus_circle
            enabled: root.isEnabled
            onPressed: root.increase()
        }
        CompRoundButton {
            objectName: "minusButton"
            icon: FaVariables.fa_minus_circle
            enabled: root.isEnabled
            onPressed: root.decrease()
        }
    }
}
