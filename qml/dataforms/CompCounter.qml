import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan

// A whole-number field with "-" and "+" buttons, as the node and house-number forms count
// housing units. `edited` follows a change made by the user, not one made by the form. A
// typed text that is no count shows why beside the buttons; `value` is then NaN and the
// form saves nothing.
RowLayout {
    id: counter

    property alias caption: captionLabel
    property alias text: field.text
    readonly property string errorText: DiffMan.numberError(field.text, false, 0, maximum)
    readonly property real maximum: 2147483647
    readonly property bool acceptable: errorText === ""
    readonly property real value: acceptable ? DiffMan.parseIntOrNull(field.text) : NaN

    signal edited()

    function setValue(v) {
        field.text = String(Number(v) || 0);
    }

    // The count the field holds now, NaN when it is no count. `value` follows a typed
    // character only after `edited` has been emitted for it.
    function current() {
        return DiffMan.numberError(field.text, false, 0, maximum) === "" ? DiffMan.parseIntOrNull(field.text) : NaN;
    }

    // A refused text counts as 0 for the buttons; a count never goes below 0.
    function step(delta) {
        setValue(Math.max(0, (acceptable ? value : 0) + delta));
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
        // Read from the text itself: the edit may reach here before the bindings on it.
        onTextEdited: if (DiffMan.numberError(text, false, 0, counter.maximum) === "") counter.edited()
    }
    ToolButton {
        objectName: "plus"
        text: "+"
        onClicked: counter.step(1)
    }
    Label {
        objectName: "numberError"
        visible: !counter.acceptable
        text: counter.errorText
        color: "red"
    }
}
