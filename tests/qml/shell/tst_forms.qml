import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/dataforms/ShowDiffFunct.js" as Diff
import "qrc:/vrelt"

Item {
    id: root
    width: 400
    height: 400

    Label { id: lbl; text: "Lunghezza" }
    TextField { id: field }
    ComboBox { id: combo }

    TestCase {
        name: "ShowDiffFunct"

        function init() {
            lbl.color = "black";
            lbl.font.bold = false;
            combo.model = [];
            combo.currentIndex = -1;
        }

        function test_parseCm_data() {
            return [
                { tag: "comma", text: "1,5", cm: 150 },
                { tag: "1,15 keeps its last centimetre", text: "1,15", cm: 115 },
                { tag: "0,29", text: "0,29", cm: 29 },
                { tag: "4,35", text: "4,35", cm: 435 },
                { tag: "below a centimetre rounds down", text: "1,157", cm: 115 },
                { tag: "dot", text: "2.07", cm: 207 },
                { tag: "blanks", text: "  3 ", cm: 300 },
                { tag: "empty", text: "", cm: 0 },
                { tag: "only blanks", text: "   ", cm: 0 }
            ];
        }

        function test_parseCm(data) {
            compare(Diff.parseCm(data.text), data.cm);
        }

        // Read from its start, "12abc" would be 12 m and "1e400" infinity: both are no number.
        function test_textsThatAreNoNumbers_data() {
            return [
                { tag: "letters after digits", text: "12abc" },
                { tag: "exponent", text: "1e400" },
                { tag: "infinity", text: "Infinity" },
                { tag: "two decimal marks", text: "1,2,3" },
                { tag: "a sign alone", text: "-" },
                { tag: "hexadecimal", text: "0x10" },
                { tag: "inner blank", text: "1 2" }
            ];
        }

        function test_textsThatAreNoNumbers(data) {
            verify(isNaN(Diff.parseCm(data.text)));
            verify(isNaN(Diff.parseIntOrNull(data.text)));
            compare(Diff.numberError(data.text, true, 0, 2147483647), "Numero non valido");
            compare(Diff.numberError(data.text, false, 0, 2147483647), "Numero non valido");
        }

        function test_numberErrorRange_data() {
            return [
                { tag: "metres in range", text: "1,15", metres: true, error: "" },
                { tag: "empty is zero", text: "", metres: true, error: "" },
                { tag: "negative length", text: "-1", metres: true, error: "Valore ammesso da 0 a 21474836.47" },
                { tag: "beyond 32 bits", text: "21474837", metres: true, error: "Valore ammesso da 0 a 21474836.47" },
                { tag: "whole number", text: " 42 ", metres: false, error: "" },
                { tag: "fraction is no count", text: "4,5", metres: false, error: "Numero non valido" },
                { tag: "too many", text: "2147483648", metres: false, error: "Valore ammesso da 0 a 2147483647" }
            ];
        }

        function test_numberErrorRange(data) {
            compare(Diff.numberError(data.text, data.metres, 0, 2147483647), data.error);
        }

        function test_cmToMt_data() {
            return [
                { tag: "150", cm: 150, text: "1.50" },
                { tag: "200 drops .00", cm: 200, text: "2" },
                { tag: "tiny is zero", cm: 0.0005, text: "0" },
                { tag: "zero", cm: 0, text: "0" },
                { tag: "7", cm: 7, text: "0.07" },
                { tag: "12345", cm: 12345, text: "123.45" }
            ];
        }

        function test_cmToMt(data) {
            compare(Diff.cmToMtNoM(data.cm), data.text);
            compare(Diff.cmToMt(data.cm), data.text + " m");
        }

        function test_formatHelpers() {
            Diff.formatCm(field, 0);
            compare(field.text, "");
            Diff.formatCm(field, 250);
            compare(field.text, "2.50");
            compare(Diff.formatCmRet(0.0001), "");
            Diff.formatInt(field, 0);
            compare(field.text, "");
            Diff.formatInt(field, 12);
            compare(field.text, "12");
            compare(Diff.parseIntOrNull(" "), 0);
            compare(Diff.parseIntOrNull(" 42 "), 42);
        }

        function test_compareMarksOnlyWhenDifferent() {
            var ctx = { loadFlag: false, workdb: null };
            field.text = "1,15";
            Diff.compareTxtCm(ctx, lbl, field, 115);
            compare(String(lbl.color), "#000000");
            verify(!lbl.font.bold);
            Diff.compareTxtCm(ctx, lbl, field, 114);
            compare(String(lbl.color), "#ff0000");
            verify(lbl.font.bold);
            field.text = "abc";
            Diff.compareTxtString(ctx, lbl, field, "abc");
            compare(String(lbl.color), "#000000");
            field.text = "7";
            Diff.compareTxtInt(ctx, lbl, field, 8);
            compare(String(lbl.color), "#ff0000");
        }

        function test_nothingMarkedWhileLoading() {
            var ctx = { loadFlag: true, workdb: null };
            field.text = "x";
            Diff.compareTxtString(ctx, lbl, field, "y");
            compare(String(lbl.color), "#000000");
            verify(!lbl.font.bold);
        }

        function fakeDb() {
            return {
                decoGet: function(t) {
                    return [{ pkid: 3, descr: "C" }, { pkid: 5, descr: "E" }, { pkid: 5, descr: "E bis" }];
                },
                decoGetFilter: function(t, cond) {
                    return cond === "sigla='ALL'" ? [{ pkid: 9, descr: "Tutti" }] : [];
                }
            };
        }

        function test_fillComboSelectsLastMatch() {
            var ctx = { loadFlag: true, workdb: fakeDb() };
            Diff.fillCombo(ctx, combo, "IDSTATO", 5, lbl);
            compare(combo.count, 3);
            compare(combo.currentIndex, 2);
            compare(combo.currentText, "E bis");
        }

        function test_fillComboUnknownDefaultSelectsFirst() {
            var ctx = { loadFlag: true, workdb: fakeDb() };
            Diff.fillCombo(ctx, combo, "IDSTATO", 77, lbl);
            compare(combo.currentIndex, 0);
            compare(String(lbl.color), "#000000");
        }

        function test_fillComboMarksChangedSelectionAfterLoad() {
            var ctx = { loadFlag: true, workdb: fakeDb() };
            Diff.fillCombo(ctx, combo, "IDSTATO", 3, lbl);
            ctx.loadFlag = false;
            Diff.fillCombo(ctx, combo, "IDSTATO", 3, lbl);
            compare(String(lbl.color), "#000000");
            Diff.fillCombo(ctx, combo, "IDSTATO", 5, lbl);
            compare(String(lbl.color), "#ff0000");
        }

        function test_fillComboVariants() {
            var ctx = { loadFlag: true, workdb: fakeDb() };
            Diff.fillComboWithDef(ctx, combo, "IDSTATO", 0, lbl, 0, "QUALSIASI");
            compare(combo.count, 4);
            compare(combo.currentText, "QUALSIASI");
            Diff.fillComboFilter(ctx, combo, "IDSTATO", 9, lbl, "sigla='ALL'");
            compare(combo.count, 1);
            compare(combo.currentText, "Tutti");
        }
    }

    ModelWorks { id: works }
    ModelWorksColl { id: worksColl }
    ModelSR { id: srs }
    ModelHistory { id: history }

    TestCase {
        name: "ListModels"

        function test_workTypeRowIsWorkmodePlusOne() {
            compare(works.count, 9);
            compare(works.get(7 + 1).text, "Cluster CD");
            compare(works.get(6 + 1).idwork, 6);
            compare(works.get(0).idwork, -1);
        }

        function test_vocabularies() {
            compare(worksColl.get(2).group, "MRV");
            compare(srs.count, 8);
            compare(srs.get(0).epsg, 3857);
            compare(history.get(4).pkid, 40);
        }
    }
}
