// The end of a long form page (its attachments) brought into the window by dragging the
// page's scroll bar with the mouse. `tc` is the calling TestCase.
.pragma library

function reachAttachments(tc, page) {
    var button = tc.findChild(page, "attachments");
    var bar = tc.findChild(page, "formScrollBar");
    tc.verify(button !== null, "the attachments button");
    tc.verify(bar !== null, "the form's scroll bar");
    tc.tryVerify(function() { return bar.size > 0 && bar.size < 1; }, 5000, "a form taller than the window");
    tc.verify(bar.visible && bar.opacity > 0, "the scroll bar is shown");
    function bottom() { return button.mapToItem(page, 0, button.height).y; }
    tc.verify(bottom() > page.height, "the attachments start below the window");
    tc.mouseDrag(bar, bar.width / 2, bar.height * bar.position + 10, 0, bar.height);
    tc.tryVerify(function() { return bottom() <= page.height && button.mapToItem(page, 0, 0).y >= 0; }, 5000,
                 "the attachments brought into the window");
}
