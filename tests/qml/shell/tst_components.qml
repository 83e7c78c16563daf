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
    Component { id: mainButtonComponent; CompMainButton { x: 100; y: 100 } }
    Component { id: cablesComponent; CavidottoOccupazione {} }
    Component { id: occupationComponent; CavidottoOccupazioneWO {} }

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

        function test_monthNameInTheGridsLocale_data() {
            return [
                { tag: "Italian May", locale: "it_IT", month: 4, name: "maggio" },
                { tag: "Italian December", locale: "it_IT", month: 11, name: "dicembre" },
                { tag: "English January", locale: "en_GB", month: 0, name: "January" }
            ];
        }

        // Month and day names are Italian on any machine.
        function test_namesAreItalianByDefault() {
            var c = createTemporaryObject(calendarComponent, root);
            compare(c.monthName(11), "dicembre");
            compare(c.grid.locale.dayName(1, Locale.LongFormat), "lunedì");
        }

        function test_monthNameInTheGridsLocale(data) {
            var c = createTemporaryObject(calendarComponent, root);
            c.grid.locale = Qt.locale(data.locale);
            compare(c.monthName(data.month), data.name);
        }
    }

    TestCase {
        name: "MainButton"
        when: windowShown

        function test_tileLayout() {
            var b = createTemporaryObject(mainButtonComponent, root);
            compare(b.width, 210);
            compare(b.height, 120);
            var label = findChild(b, "label");
            compare(label.text, "Text");
            compare(label.x, 8);
            compare(label.y, 8);
            compare(label.font.pixelSize, 15);
            var picture = findChild(b, "picture");
            verify(String(picture.source).endsWith("/vrelt/vykcomponents/assets/BtnMap.png"));
            tryCompare(picture, "status", Image.Ready);
            var shadow = findChild(b, "shadow");
            tryCompare(shadow, "status", BorderImage.Ready);
            compare(Qt.rect(shadow.x, shadow.y, shadow.width, shadow.height), Qt.rect(-6, -6, 222, 134));
            b.label = "Mappa";
            compare(label.text, "Mappa");
        }

        function test_tintOnlyWhenSet() {
            var b = createTemporaryObject(mainButtonComponent, root);
            var overlay = findChild(b, "tintOverlay");
            verify(!overlay.visible);
            b.tint = "#ff0000";
            verify(overlay.visible);
            compare(overlay.opacity, 0.25);
            compare(String(overlay.color), "#ff0000");
        }

        function test_clickAreaReachesBeyondTheTile_data() {
            return [
                { tag: "centre", x: 105, y: 60, clicks: 1 },
                { tag: "15 px left and above", x: -15, y: -15, clicks: 1 },
                { tag: "19 px below", x: 105, y: 139, clicks: 1 },
                { tag: "25 px left", x: -25, y: 60, clicks: 0 },
                { tag: "25 px right", x: 235, y: 60, clicks: 0 }
            ];
        }

        function test_clickAreaReachesBeyondTheTile(data) {
            var b = createTemporaryObject(mainButtonComponent, root);
            var spy = createTemporaryObject(spyComponent, root, { target: b, signalName: "clicked" });
            waitForRendering(b);
            mouseClick(b, data.x, data.y);
            compare(spy.count, data.clicks);
        }
    }

    TestCase {
        name: "CavidottoOccupazione"
        when: windowShown

        function litIndicators(c) {
            var lit = [];
            for (var k = 1; k <= 8; ++k)
                lit.push(findChild(c, "indicator" + k).lit);
            return lit;
        }

        function test_initShowsValues() {
            var c = createTemporaryObject(cablesComponent, root);
            compare(c.width, 320);
            compare(c.height, 80);
            c.initCavi(3, 110, 1);
            compare(litIndicators(c), [true, true, true, false, false, false, false, false]);
            compare(findChild(c, "count").text, "3");
            verify(findChild(c, "saturoCheck").checked);
            compare(findChild(c, "diameterCombo").currentText, "110mm");
            compare(findChild(c, "slider").value, 3);
            tryCompare(findChild(c, "duct"), "status", Image.Ready);
        }

        function test_indicatorsGoClockwiseFromTheTop() {
            var c = createTemporaryObject(cablesComponent, root);
            var top = findChild(c, "indicator1");
            var right = findChild(c, "indicator3");
            var bottom = findChild(c, "indicator5");
            var left = findChild(c, "indicator7");
            verify(top.y < right.y && right.x > top.x);
            verify(bottom.y > right.y && left.x < bottom.x);
            fuzzyCompare(top.x + top.width / 2, 40, 0.01);
            fuzzyCompare(right.y + right.height / 2, 40, 0.01);
        }

        function test_warning_data() {
            return [
                { tag: "40mm, 3 cables", diam: 40, num: 3, warn: false },
                { tag: "40mm, 4 cables", diam: 40, num: 4, warn: true },
                { tag: "50mm, 5 cables", diam: 50, num: 5, warn: false },
                { tag: "63mm, 6 cables", diam: 63, num: 6, warn: true },
                { tag: "80mm, 8 cables", diam: 80, num: 8, warn: false }
            ];
        }

        function test_warning(data) {
            var c = createTemporaryObject(cablesComponent, root);
            c.initCavi(data.num, data.diam, 0);
            compare(findChild(c, "warning").text, data.warn ? "Superato Max." : "");
        }

        function test_unknownDiameterSelectsFirst() {
            var c = createTemporaryObject(cablesComponent, root);
            c.setDiameterMM(180);
            compare(findChild(c, "diameterCombo").currentText, "180mm");
            c.setDiameterMM(75);
            compare(findChild(c, "diameterCombo").currentIndex, 0);
            compare(c.diameter_mm, 75);
        }

        function test_controlsSetTheValues() {
            var c = createTemporaryObject(cablesComponent, root);
            c.initCavi(7, 40, 0);
            waitForRendering(c);
            var slider = findChild(c, "slider");
            slider.forceActiveFocus();
            keyClick(Qt.Key_Right);
            compare(c.numCavi, 8);
            keyClick(Qt.Key_Right);
            compare(c.numCavi, 8);
            mouseClick(findChild(c, "saturoCheck"));
            compare(c.saturo, 1);
            var combo = findChild(c, "diameterCombo");
            combo.forceActiveFocus();
            keyClick(Qt.Key_Down);
            compare(c.diameter_mm, 50);
            c.setCavi(2);
            compare(slider.value, 2);
            compare(litIndicators(c).filter(function(on) { return on; }).length, 2);
        }
    }

    TestCase {
        name: "CavidottoOccupazioneWO"
        when: windowShown

        function test_initShowsValuesWithoutModified() {
            var c = createTemporaryObject(occupationComponent, root);
            var spy = createTemporaryObject(spyComponent, root, { target: c, signalName: "modified" });
            compare(c.width, 300);
            compare(findChild(c, "title").text, "Tubo %%");
            c.initCavi(63, 40);
            compare(findChild(c, "diameterCombo").currentText, "63mm");
            compare(findChild(c, "slider").value, 40);
            compare(findChild(c, "value").text, "40%");
            c.setOccupaz(55);
            compare(findChild(c, "value").text, "55%");
            compare(spy.count, 0);
        }

        function test_unknownDiameterIsNotDefined_data() {
            return [
                { tag: "none", diam: 0, text: "N.D." },
                { tag: "not offered", diam: 75, text: "N.D." },
                { tag: "first offered", diam: 40, text: "40mm" }
            ];
        }

        function test_unknownDiameterIsNotDefined(data) {
            var c = createTemporaryObject(occupationComponent, root);
            c.setDiameterMM(data.diam);
            compare(findChild(c, "diameterCombo").currentText, data.text);
        }

        function test_userChangesEmitModified() {
            var c = createTemporaryObject(occupationComponent, root);
            var spy = createTemporaryObject(spyComponent, root, { target: c, signalName: "modified" });
            c.initCavi(0, 40);
            waitForRendering(c);
            findChild(c, "slider").forceActiveFocus();
            keyClick(Qt.Key_Right);
            compare(c.occupaz, 45);
            compare(spy.count, 1);
            findChild(c, "diameterCombo").forceActiveFocus();
            keyClick(Qt.Key_Down);
            compare(c.diameter_mm, 40);
            compare(spy.count, 2);
            keyClick(Qt.Key_Up);
            compare(c.diameter_mm, 0);
            compare(spy.count, 3);
        }
    }
}
