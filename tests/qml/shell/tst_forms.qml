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
