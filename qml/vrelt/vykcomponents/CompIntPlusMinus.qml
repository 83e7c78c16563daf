import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// An integer with plus and minus buttons; minus never goes below 0. A typed text that is no
// such integer leaves `currentValue` as it was and shows why beside the buttons.
Item {
    id: root

    property string label: "Porte:"
    property int currentValue: 0
    property bool isEnabled: true
    property int labelWidth: 75
    // Why the typed text is not taken; empty while the field shows the value.
    property string errorText: ""

    onCurrentValueChanged: errorText = ""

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
            objectName: "valueField"
            Layout.fillWidth: true
            text: root.currentValue
            inputMethodHints: Qt.ImhDigitsOnly
            enabled: root.isEnabled
            onTextEdited: {
                var t = text.trim();
                if (!/^\d+$/.test(t) || Number(t) > 2147483647) {
                    root.errorText = /^\d+$/.test(t) ? "Valore ammesso da 0 a 2147483647" : "Numero non valido";
                    return;
                }
                root.errorText = "";
                if (Number(t) !== root.currentValue)
                    root.currentValue = Number(t);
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
        Label {
            objectName: "numberError"
            visible: root.errorText !== ""
            text: root.errorText
            color: "red"
        }
    }
}
