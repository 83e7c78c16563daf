import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// The map's configuration panel. Theme tab: changing the theme or "Applica tema" sets the
// map's theme and asks the map page to reload. Options tab: the notes level (reloads) and
// snapping of drawn points onto routes and nodes (no reload).
Page {
    id: panel

    title: "Configurazione mappa"
    property var generalMap: null
    property alias themeList: themeCombo
    property alias applyTheme: applyCheck
    property alias showNotes: notesCheck
    property alias snap: snapCheck
    property bool loaded: false

    signal reloadMap()

    function apply() {
        if (!loaded || !generalMap)
            return;
        generalMap.setThemeId(applyCheck.checked ? themes.get(themeCombo.currentIndex).pkid : 0);
        panel.reloadMap();
    }

    function applyNotes() {
        if (!loaded || !generalMap)
            return;
        generalMap.setShowAllNotes(notesCheck.checked ? 1 : 0);
        panel.reloadMap();
    }

    function applySnap() {
        if (loaded && generalMap)
            generalMap.setSnapTratteNodi(snapCheck.checked ? 1 : 0);
    }

    ModelMapTheme { id: themes }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton { text: "Tema" }
            TabButton { objectName: "optionsTab"; text: "Opzioni" }
        }

        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                ComboBox {
                    id: themeCombo
                    objectName: "themeCombo"
                    Layout.fillWidth: true
                    model: themes
                    textRole: "text"
                    currentIndex: 0
                    onCurrentIndexChanged: panel.apply()
                }
                CheckBox {
                    id: applyCheck
                    objectName: "applyTheme"
                    text: "Applica tema"
                    checked: panel.generalMap ? panel.generalMap.getThemeId() !== 0 : false
                    onToggled: panel.apply()
                }
                Button {
                    text: "Configura filtro"
                    onClicked: pushStackView("map_filters/FilterForm.qml")
                }
                Item { Layout.fillHeight: true }
            }

            ColumnLayout {
                CheckBox {
                    id: notesCheck
                    objectName: "showNotes"
                    text: "Vedi note (1° livello)"
                    checked: panel.generalMap ? panel.generalMap.getShowAllNotes() === 1 : false
                    onToggled: panel.applyNotes()
                }
                CheckBox {
                    id: snapCheck
                    objectName: "snap"
                    text: "Attiva snap Tratte/Nodi"
                    checked: panel.generalMap ? panel.generalMap.getSnapTratteNodi() === 1 : false
                    onToggled: panel.applySnap()
                }
                Item { Layout.fillHeight: true }
            }
        }
    }

    Component.onCompleted: loaded = true
}
