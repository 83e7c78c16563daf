import QtQuick 2.15

// Opened by path with the node code as parameter.
PriceReportPage {
    reportTitle: "Rapporto nodo"
    isRoute: false
}
