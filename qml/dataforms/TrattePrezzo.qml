import QtQuick 2.15

// Opened by path with the route code as parameter.
PriceReportPage {
    reportTitle: "Rapporto tratta"
    isRoute: true
}
