import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/vrelt/vykcomponents"

Item {
    id: root
    width: 800
    height: 800

    Component { id: dialogComponent; CompGenericDialog {} }
    Component { id: msgBoxComponent; CompMsgBox {} }
    Component { id: plusMinusComponent; CompIntPlusMinus {} }
    Component { id: dateComponent; CompTextDate { width: 200 } }
    Component { id: calendarComponent; CompCalendar { width: 400; height: 400 } }

    TestCase {
        name: "GenericDialog"
        when: windowShown

        SignalSpy { id: yesSpy; signalName: "exitWithYes" }
        SignalSpy { id: noSpy; signalName: "exitWithNo" }

        function init() { yesSpy.clear(); noSpy.clear(); }

        function test_emptyTitleAndTextGiveAbout() {
            var dlg = createTemporaryObject(dialogComponent, root);
            dlg.displayDlg("", "", false, "");
            compare(dlg.title, "About dialog");
            verify(dlg.text.length > 0);
            verify(!dlg.modal);
            compare(dlg.standardButtons, Dialog.NoButton);
            verify(dlg.closePolicy & Popup.CloseOnPressOutside);
        }

        function test_questionIsModalWithYesNo() {
            var dlg = createTemporaryObject(dialogComponent, root);
            dlg.displayDlg("Cambio server", "Ok?", true, "switchSrvTest");
            compare(dlg.title, "Cambio server");
            verify(dlg.modal);
            compare(dlg.closePolicy, Popup.CloseOnEscape);
            compare(dlg.standardButtons, Dialog.Yes | Dialog.No);
            tryCompare(dlg, "opened", true);
        }

        function test_yesKeepsOperationForHandler() {
            var dlg = createTemporaryObject(dialogComponent, root);
            var seen = "";
            dlg.exitWithYes.connect(function() { seen = dlg.operation; });
            yesSpy.target = dlg;
            dlg.displayDlg("Q", "Sure?", true, "deleteNode");
            tryCompare(dlg, "opened", true);
            dlg.accept();
            compare(yesSpy.count, 1);
            compare(seen, "deleteNode");
        }

        function test_noEmitsExitWithNo() {
            var dlg = createTemporaryObject(dialogComponent, root);
            yesSpy.target = dlg;
            noSpy.target = dlg;
            dlg.displayDlg("Q", "Sure?", true, "x");
            dlg.reject();
            compare(noSpy.count, 1);
            compare(yesSpy.count, 0);
        }

        function test_modalMessageHasOk() {
            var dlg = createTemporaryObject(dialogComponent, root);
            dlg.displayModal("Hai modificato", "Ricordati", false, "");
            verify(dlg.modal);
            compare(dlg.closePolicy, Popup.CloseOnEscape);
            compare(dlg.standardButtons, Dialog.Ok);
        }
    }

    TestCase {
        name: "MsgBox"
        when: windowShown

        function test_callbacksReplaceSignals() {
            var box = createTemporaryObject(msgBoxComponent, root);
            var answered = "";
            var spy = createTemporaryObject(spyComponent, root, { target: box, signalName: "exitWithYes" });
            box.doYesNo("T", "Q", function() { answered = "yes"; }, function() { answered = "no"; });
            verify(box.modal);
            box.accept();
            compare(answered, "yes");
            compare(spy.count, 0);
            box.doYesNo("T", "Q", function() { answered = "yes"; }, function() { answered = "no"; });
            box.reject();
            compare(answered, "no");
        }

        function test_messageClearsCallbacks() {
            var box = createTemporaryObject(msgBoxComponent, root);
            box.doYesNo("T", "Q", function() {}, function() {});
            box.doMessage("T", "info");
            compare(box.funzYes, null);
            compare(box.funzNo, null);
            verify(!box.modal);
            var spy = createTemporaryObject(spyComponent, root, { target: box, signalName: "exitWithYes" });
            box.accept();
            compare(spy.count, 1);
        }
    }

    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "IntPlusMinus"
        when: windowShown

        function test_minusStopsAtZeroPlusAddsOne() {
            var pm = createTemporaryObject(plusMinusComponent, root);
            var minus = findChild(pm, "minusButton");
            var plus = findChild(pm, "plusButton");
            waitForRendering(pm);
            mouseClick(minus);
            compare(pm.currentValue, 0);
            mouseClick(plus);
            compare(pm.currentValue, 1);
            mouseClick(minus);
            compare(pm.currentValue, 0);
        }

        function test_disabledButtonsDoNothing() {
            var pm = createTemporaryObject(plusMinusComponent, root, { isEnabled: false });
            waitForRendering(pm);
            mouseClick(findChild(pm, "plusButton"));
            compare(pm.currentValue, 0);
        }
    }

    TestCase {
        name: "TextDate"
        when: windowShown

        function test_toTextFromTextRoundTrip() {
            var d = createTemporaryObject(dateComponent, root);
            d.dateSel = new Date(2021, 2, 5);
            compare(d.toText(), "20210305");
            compare(d.toTextFmt("dd-MM-yyyy"), "05-03-2021");
            compare(d.displayText, "05/03/2021");
            compare(String(d.displayColor), "#000000");
            d.fromText("20191231");
            compare(d.dateSel.getFullYear(), 2019);
            compare(d.dateSel.getMonth(), 11);
            compare(d.dateSel.getDate(), 31);
            compare(d.toText(), "20191231");
        }

        function test_emptyTextClearsField() {
            var d = createTemporaryObject(dateComponent, root);
            d.dateSel = new Date(2021, 2, 5);
            d.fromText("");
            compare(d.dateSel, null);
            compare(d.toText(), "");
            compare(d.displayText, "Sel. data");
            compare(String(d.displayColor), "#808080");
        }

        function test_fromTextFmt() {
            var d = createTemporaryObject(dateComponent, root);
            d.fromTextFmt("07/08/2020", "dd/MM/yyyy");
            compare(d.toText(), "20200807");
        }
    }

    TestCase {
        name: "Calendar"
        when: windowShown

        function test_backFromJanuaryShowsDecember() {
            var c = createTemporaryObject(calendarComponent, root, { date: new Date(2021, 0, 15) });
            compare(c.month, 0);
            compare(c.year, 2021);
            c.goBackward();
            compare(c.month, 11);
            compare(c.year, 2020);
            c.goForward();
            compare(c.month, 0);
            compare(c.year, 2021);
        }

        function test_forwardFromDecemberShowsJanuary() {
            var c = createTemporaryObject(calendarComponent, root, { date: new Date(2020, 11, 3) });
            waitForRendering(c);
            mouseClick(findChild(c, "monthForward"));
            compare(c.month, 0);
            compare(c.year, 2021);
            mouseClick(findChild(c, "monthBack"));
            compare(c.month, 11);
            compare(c.year, 2020);
        }

        function test_clickingSelectedDayEmitsNothing() {
            var c = createTemporaryObject(calendarComponent, root, { date: new Date(2021, 0, 15) });
            var spy = createTemporaryObject(spyComponent, root, { target: c, signalName: "dateSelect" });
            c.clickDay(new Date(2021, 0, 15));
            compare(spy.count, 0);
            verify(!c.dateSelected);
            c.clickDay(new Date(2021, 0, 16));
            compare(spy.count, 1);
            verify(c.dateSelected);
            compare(c.date.getDate(), 15);
        }

        function test_monthNameFromYear2018() {
            var c = createTemporaryObject(calendarComponent, root);
            compare(c.firstOfMonth(4).getFullYear(), 2018);
            compare(c.monthName(4), new Date(2018, 4, 1).toLocaleDateString(c.grid.locale, "MMMM"));
        }
    }
}
