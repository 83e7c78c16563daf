import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan

// A typed number: whole, or metres read into whole centimetres. A text that is not such a
// number within the range shows the reason beside the field; `value` is then NaN and
// `acceptable` false, and a form saves nothing while one of its fields is not acceptable.
RowLayout {
    id: root

    property alias text: field.text
    property alias placeholderText: field.placeholderText
    property bool metres: false
    // In the stored unit (centimetres for metres); the server reads 32-bit numbers.
    property real minimum: 0
    property real maximum: 2147483647
    readonly property string errorText: DiffMan.numberError(field.text, metres, minimum, maximum)
    readonly property bool acceptable: errorText === ""
    readonly property real value: !acceptable ? NaN
                                              : (metres ? DiffMan.parseCm(field.text) : DiffMan.parseIntOrNull(field.text))

    TextField {
        id: field
        objectName: "numberInput"
        Layout.fillWidth: true
        selectByMouse: true
        inputMethodHints: root.metres ? Qt.ImhFormattedNumbersOnly : Qt.ImhDigitsOnly
    }
    Label {
        objectName: "numberError"
        visible: !root.acceptable
        text: root.errorText
        color: "red"
    }
}
