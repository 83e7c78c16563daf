import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import VykTable 0.1
import VykTableModel 0.1
import "qrc:/VykTable/GridFit.js" as GridFit

Item {
    id: root
    width: 700
    height: 500

    Component { id: fixtureComponent; GridFixture {} }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "GridFit"

        function cols(list) {
            return list.map(function(c) {
                return { width: c[0], minWidth: c[1], visible: c.length > 2 ? c[2] : true };
            });
        }

        function test_fit_data() {
            return [
                { tag: "one stretch column takes the rest", cols: [[100, 0], [80, 0], [100, 200]], inner: 498, widths: [100, 80, 316] },
                { tag: "too narrow keeps minWidth", cols: [[100, 0], [80, 0], [100, 200]], inner: 381, widths: [100, 80, 200] },
                { tag: "just wide enough", cols: [[100, 0], [80, 0], [100, 200]], inner: 382, widths: [100, 80, 200] },
                { tag: "last takes the rounding rest", cols: [[100, 100], [100, 200]], inner: 302, widths: [100, 201] },
                { tag: "hidden columns take no share", cols: [[50, 0, false], [100, 100], [100, 100]], inner: 301, widths: [50, 150, 150] },
                { tag: "nothing to stretch", cols: [[100, 0], [80, 0]], inner: 900, widths: [100, 80] },
                { tag: "no width yet", cols: [[100, 50]], inner: 0, widths: [100] }
            ];
        }

        function test_fit(data) {
            compare(GridFit.fitWidths(cols(data.cols), data.inner), data.widths);
        }

        function test_rightEdge() {
            var c = cols([[100, 0], [80, 0, false], [50, 0]]);
            compare(GridFit.rightEdge(c, 0), 101);
            compare(GridFit.rightEdge(c, 2), 151);
        }
    }

    TestCase {
        name: "CompGrid"
        when: windowShown

        function makeGrid() {
            var page = createTemporaryObject(fixtureComponent, root);
            verify(page.loadData());
            waitForRendering(page);
            return page;
        }

        function heading(grid, i) { return findChild(grid, "heading" + i); }

        function test_columnsFromArray() {
            var g = makeGrid().grid;
            compare(g.columns.count, 3);
            compare(g.columns.get(0).role, "code");
            compare(g.columns.get(1).role, "col1");
            compare(g.columns.get(2).width, 316);
            compare(g.gridDataModel.getColWidth(2), 316);
            compare(g.rows(), 3);
            compare(g.cellValue(1, 0), "c01");
            compare(g.cellValue(0, 1), 24);
        }

        function test_widthFollowsGrid() {
            var page = makeGrid();
            page.width = 300;
            compare(page.grid.columns.get(2).width, 200);
            page.width = 600;
            compare(page.grid.columns.get(2).width, 416);
            compare(page.grid.gridDataModel.getColWidth(2), 416);
        }

        function test_headerClickCyclesSort() {
            var g = makeGrid().grid;
            var h = heading(g, 0);
            compare(h.sortIcon, "sort-up-and-down.svg");
            mouseClick(h);
            compare(h.sortIcon, "sort-up.svg");
            compare(g.cellValue(0, 0), "c01");
            compare(g.cellValue(2, 0), "C03");
            mouseClick(h);
            compare(h.sortIcon, "sort-down.svg");
            compare(g.cellValue(0, 0), "C03");
            mouseClick(h);
            compare(h.sortIcon, "sort-up-and-down.svg");
            compare(g.cellValue(0, 0), "C03");   // load order again
            compare(g.cellValue(1, 0), "c01");
        }

        function test_unsortableColumnIgnoresClicks() {
            var g = makeGrid().grid;
            var h = heading(g, 1);
            compare(h.sortIcon, "");
            mouseClick(h);
            compare(g.columns.get(1).sort, 4);
            compare(h.sortIcon, "");
        }

        function test_rightClickTogglesResize() {
            var g = makeGrid().grid;
            mouseClick(heading(g, 0), 10, 10, Qt.RightButton);
            compare(g.resizeColumn, 0);
            verify(g.resizeHandle.visible);
            compare(g.resizeHandle.x + g.resizeHandle.width / 2, 1 + 100 + 1);
            mouseClick(heading(g, 0), 10, 10, Qt.RightButton);
            compare(g.resizeColumn, -1);
            verify(!g.resizeHandle.visible);
        }

        function test_dragHandleWidensColumn() {
            var g = makeGrid().grid;
            mouseClick(heading(g, 0), 10, 10, Qt.RightButton);
            var h = g.resizeHandle;
            mouseDrag(h, h.width / 2, h.height / 2, 40, 0);
            var moved = Math.round(h.x + h.width / 2 - (1 + 100 + 1));
            verify(moved >= 40);
            compare(g.columns.get(0).width, 100);   // applied once the handle rests
            tryCompare(g.columns.get(0), "width", 100 + moved);
            compare(g.columns.get(0).minWidth, 0);
            compare(g.gridDataModel.getColWidth(0), 100 + moved);
            compare(h.x + h.width / 2, 1 + 100 + moved + 1);
        }

        // A fixed column keeps the width its page gave it, whatever its texts and title:
        // a long code is elided, and the stretched column still gets 498 - 2 - 180.
        function test_fixedColumnsKeepTheirWidth() {
            var g = makeGrid().grid;
            g.fillFromArray([["CAVO-DORSALE-NORD-000123-CON-UN-NOME-MOLTO-LUNGO", 1, 2.5], ["B", 2, 3.5]]);
            compare(g.columns.get(0).width, 100);
            compare(g.columns.get(1).width, 80);
            compare(g.columns.get(2).width, 316);
            compare(g.gridDataModel.getColWidth(0), 100);
            g.fromArray = [{ title: "Lunghezza posata (m)", width: 40, dataType: VTColumn.Dbl },
                           { title: "Note", minWidth: 100 }];
            compare(g.columns.get(0).width, 40);
            compare(g.columns.get(1).width, 498 - 1 - 40);
        }

        function test_optionsButton_data() {
            return [
                { tag: "during a resize it ends the resize", resize: true, row: -1, result: "cancel" },
                { tag: "with a highlighted row it copies", resize: false, row: 1, result: "copy" },
                { tag: "otherwise it opens the options", resize: false, row: -1, result: "options" }
            ];
        }

        function test_optionsButton(data) {
            var g = makeGrid().grid;
            if (data.resize)
                g.toggleResize(2);
            if (data.row >= 0)
                g.setSelectedRow(data.row);
            compare(g.optionsPressed(), data.result);
            compare(g.resizeColumn, -1);
            compare(g.optionsPopup.visible, data.result === "options");
        }

        function test_optionsChooseResizeOnClick() {
            var g = makeGrid().grid;
            g.clickResizes = true;
            mouseClick(heading(g, 2));
            compare(g.resizeColumn, 2);
            compare(g.columns.get(2).sort, 0);
        }

        function test_clickHighlightsRowAndRunsLink() {
            var page = makeGrid();
            var g = page.grid;
            var table = findChild(g, "gridTable");
            mouseClick(table, 50, g.dataHeight * 1.5);
            compare(g.selectedRow, 1);
            compare(page.commands, 1);
            verify(findChild(g, "highlightFrame").visible);
            mouseClick(table, 150, g.dataHeight * 1.5);
            compare(g.selectedRow, -1);   // a second click on the row clears it
            compare(page.commands, 1);
        }

        function test_fillVariants() {
            var g = makeGrid().grid;
            g.fillFromArray([["A", 1, 2.5], ["B", 2, 3.5]]);
            compare(g.rows(), 2);
            compare(g.cellValue(1, 0), "B");
            g.fillFromJson([{ code: "J", col1: 7, col2: 1.25 }]);
            compare(g.rows(), 1);
            compare(g.cellValue(0, 1), 7);
            g.setFrontRecords([{ code: "FRONT" }]);
            verify(g.fillFromQuery(gridDb, "select code, fibre, lung from cavi where fibre > ?", [20]));
            compare(g.rows(), 3);
            compare(g.cellValue(0, 0), "FRONT");
            g.clearFrontRecords();
            g.clearData();
            compare(g.rows(), 0);
            verify(!g.fillFromQuery(gridDb, "delete from cavi", []));
            verify(g.fillFromQuery(gridDb, "select code from cavi", []));
            compare(g.rows(), 3);
        }

        function test_formatAndAlign() {
            var g = makeGrid().grid;
            compare(g.formatDisplay(1.5, VTColumn.Dbl, 2), "1.50");
            compare(g.formatDisplay(new Date(2021, 2, 5), VTColumn.Date, 0), "05/03/2021");
            compare(g.formatDisplay(new Date(2021, 2, 5, 7, 8, 9), VTColumn.DateTime, 0), "05/03/2021 07:08:09");
            compare(g.formatDisplay("x", VTColumn.Str, 0), "x");
            compare(g.getAlign(VTColumn.Str), Text.AlignLeft);
            compare(g.getAlign(VTColumn.Int), Text.AlignRight);
            compare(g.getAlign(VTColumn.Date), Text.AlignHCenter);
            compare(String(g.getCellBackground(0)), String(g.dataBkOdd));
            compare(String(g.getCellBackground(1)), String(g.dataBkEven));
        }
    }
}
