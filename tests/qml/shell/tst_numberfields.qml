import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/dataforms"
import "qrc:/vrelt/vykcomponents"

// The fields that take a typed number: a text that is no number in range shows why beside
// the field and goes nowhere, neither into a save nor into the component's value.
Item {
    id: root
    width: 900
    height: 600

    // What the panels ask of the main window.
    QtObject {
        id: mainWindow
        property bool prjIsReadOnly: false
        function canDo(req) { return true; }
    }

    Component { id: numberComponent; CompNumberField { width: 400 } }
    Component { id: counterComponent; CompCounter {} }
    Component { id: plusMinusComponent; CompIntPlusMinus { width: 500 } }
    Component { id: ductPanelComponent; TratteTubiAbPanel { width: 600 } }

    TextField { id: clipboardSource; visible: false }

    function typeInto(input, text) {
        input.forceActiveFocus();
        input.selectAll();
        for (var i = 0; i < text.length; ++i)
            testCase.keyClick(text[i]);
    }

    // The whole text at once, as a paste brings it.
    function pasteInto(input, text) {
        clipboardSource.text = text;
        clipboardSource.selectAll();
        clipboardSource.copy();
        input.forceActiveFocus();
        input.selectAll();
        input.paste();
    }

    TestCase {
        id: testCase
        name: "NumberFields"
        when: windowShown

        SignalSpy { id: closedSpy; signalName: "closed" }
        SignalSpy { id: editedSpy; signalName: "edited" }

        function init() {
            ediDb.reset();
            closedSpy.clear();
            editedSpy.clear();
        }

        function test_fieldShowsWhyItRefuses_data() {
            return [
                { tag: "metres with letters", metres: true, text: "12abc", error: "Numero non valido" },
                { tag: "metres in exponent", metres: true, text: "1e400", error: "Numero non valido" },
                { tag: "negative metres", metres: true, text: "-3", error: "Valore ammesso da 0 a 21474836.47" },
                { tag: "count with letters", metres: false, text: "4x", error: "Numero non valido" },
                { tag: "count beyond 32 bits", metres: false, text: "99999999999",
                  error: "Valore ammesso da 0 a 2147483647" }
            ];
        }

        function test_fieldShowsWhyItRefuses(data) {
            var field = createTemporaryObject(numberComponent, root, { metres: data.metres });
            var message = findChild(field, "numberError");
            verify(!message.visible);
            typeInto(findChild(field, "numberInput"), data.text);
            compare(field.text, data.text);
            verify(!field.acceptable);
            verify(isNaN(field.value));
            verify(message.visible);
            compare(message.text, data.error);
            // Beside the field, not over it.
            var input = findChild(field, "numberInput");
            tryVerify(function() { return message.x >= input.x + input.width; });
            typeInto(findChild(field, "numberInput"), data.metres ? "1,15" : "7");
            verify(field.acceptable);
            compare(field.value, data.metres ? 115 : 7);
            verify(!message.visible);
        }

        function test_ductPanelDoesNotSaveARefusedNumber_data() {
            return [
                { tag: "length", field: "lenField", text: "12abc" },
                { tag: "length too long", field: "lenField", text: "99999999" },
                { tag: "count", field: "numField", text: "2y" }
            ];
        }

        function test_ductPanelDoesNotSaveARefusedNumber(data) {
            var panel = createTemporaryObject(ductPanelComponent, root, { tuboCode: "X", trattaCode: "R1" });
            closedSpy.target = panel;
            panel.load();
            var field = findChild(panel, data.field);
            typeInto(findChild(field, "numberInput"), data.text);
            mouseClick(findChild(panel, "saveButton"));
            compare(ediDb.callCount("setformTratteTubiAbItem"), 0);
            verify(findChild(field, "numberError").visible);
            compare(closedSpy.count, 0);
            verify(!panel.saved);

            // Corrected, the same button saves what was typed.
            typeInto(findChild(field, "numberInput"), data.field === "lenField" ? "1,15" : "2");
            mouseClick(findChild(panel, "saveButton"));
            compare(ediDb.callCount("setformTratteTubiAbItem"), 1);
            var saved = ediDb.lastArgs("setformTratteTubiAbItem")[0];
            compare(data.field === "lenField" ? saved.len_cm : saved.num_tubi, data.field === "lenField" ? 115 : 2);
            compare(closedSpy.count, 1);
        }

        function test_counterRefusesAndSignalsNothing() {
            var counter = createTemporaryObject(counterComponent, root);
            editedSpy.target = counter;
            counter.setValue(3);
            typeInto(findChild(counter, "field"), "4");
            verify(counter.acceptable);
            var edits = editedSpy.count;
            keyClick("a");
            compare(counter.text, "4a");
            verify(!counter.acceptable);
            verify(isNaN(counter.value));
            verify(findChild(counter, "numberError").visible);
            compare(editedSpy.count, edits);
            // The buttons start again from 0 and never go below it.
            mouseClick(findChild(counter, "minus"));
            compare(counter.text, "0");
            mouseClick(findChild(counter, "plus"));
            compare(counter.value, 1);
            verify(!findChild(counter, "numberError").visible);
        }

        function test_plusMinusKeepsItsValue() {
            var box = createTemporaryObject(plusMinusComponent, root, { currentValue: 5 });
            var input = findChild(box, "valueField");
            pasteInto(input, "12abc");
            compare(input.text, "12abc");
            compare(box.currentValue, 5);
            verify(findChild(box, "numberError").visible);
            compare(findChild(box, "numberError").text, "Numero non valido");
            pasteInto(input, "7");
            compare(box.currentValue, 7);
            verify(!findChild(box, "numberError").visible);
        }
    }
}
