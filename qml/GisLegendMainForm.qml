import QtQuick 2.15
import QtQuick.Controls 2.15

// The legend page: nodes and routes side by side, under the map's current theme.
Page {
    id: page

    property alias currentIndex: swipe.currentIndex
    property alias nodesPage: nodesLegend
    property alias routesPage: routesLegend

    title: swipe.currentItem ? swipe.currentItem.title : ""

    function loadDataId(whatTab) {
        swipe.currentIndex = whatTab === 1 ? 1 : 0;
    }

    function setGeneralMap(map) {
        var theme = map.getThemeId();
        for (var i = 0; i < swipe.count; ++i) {
            var legend = swipe.itemAt(i);
            if (legend.nttTheme !== theme) {
                legend.nttTheme = theme;
                legend.loadData();
            }
        }
    }

    SwipeView {
        id: swipe
        anchors.fill: parent
        GisLegendForm { id: nodesLegend; nttType: 0; Component.onCompleted: loadData() }
        GisLegendForm { id: routesLegend; nttType: 1; Component.onCompleted: loadData() }
    }

    PageIndicator {
        count: swipe.count
        currentIndex: swipe.currentIndex
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
