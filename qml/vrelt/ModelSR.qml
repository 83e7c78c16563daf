import QtQuick 2.15

// Reference systems offered by the export and import pages.
ListModel {
    ListElement { text: "WGS 84 / Pseudo-Mercator"; epsg: 3857 }
    ListElement { text: "WGS 84"; epsg: 4326 }
    ListElement { text: "WGS 84 / UTM zone 32N"; epsg: 32632 }
    ListElement { text: "WGS 84 / UTM zone 33N"; epsg: 32633 }
    ListElement { text: "ETRS89 / UTM zone 32N (N-E)"; epsg: 3044 }
    ListElement { text: "ETRS89 / UTM zone 33N (N-E)"; epsg: 3045 }
    ListElement { text: "Monte Mario / Italy zone 1"; epsg: 3003 }
    ListElement { text: "Monte Mario / Italy zone 2"; epsg: 3004 }
}
