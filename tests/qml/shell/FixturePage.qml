import QtQuick 2.15
import QtQuick.Controls 2.15

// A page that records how the window treated it.
Page {
    property bool refuseToLeave: false
    property int loadCount: 0
    property var loadedWith: undefined
    property int saveCount: 0
    property bool hasSearch: false
    property int searchCount: 0
    property int groupCalls: 0

    title: "Fixture"

    function loadData() { loadCount++; }
    function loadDataId(param) { loadedWith = param; }
    function saveData() { saveCount++; return !refuseToLeave; }
    function openSearch() { searchCount++; }
    function selectGruppo() { groupCalls++; }
}
