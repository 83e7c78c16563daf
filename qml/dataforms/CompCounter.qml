import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// A whole-number field with "-" and "+" buttons, as the node and house-number forms count
// housing units. `edited` follows a change made by the user, not one made by the form.
RowLayout {
    id: counter

    property alias caption: captionLabel
    property alias text: field.text
    readonly property int value: {
        var n = parseInt(field.text.trim(), 10);
        return isNaN(n) ? 0 : n;
    }

    signal edited()

    function setValue(v) {
        field.text = String(Number(v) || 0);
    }

    function step(delta) {
        setValue(value + delta);
        edited();
    }

    Label { id: captionLabel; Layout.preferredWidth: 140 }
    ToolButton {
        objectName: "minus"
        text: "-"
        onClicked: counter.step(-1)
    }
    TextField {
        id: field
        objectName: "field"
        Layout.preferredWidth: 70
        inputMethodHints: Qt.ImhDigitsOnly
        selectByMouse: true
        onTextEdited: counter.edited()
    }
    ToolButton {
        objectName: "plus"
        text: "+"
        onClicked: counter.step(1)
    }
}
