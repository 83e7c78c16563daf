import QtQuick 2.15

// A page the window's return-to-map function stops at, as it stops at the map page.
FixturePage {
    property bool isMapForm: true
    title: "Mappa"
}
