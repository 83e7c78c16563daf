import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// "Filtro entità": which decode entries the map shows, one tab per decode table of the
// project format. Leaving the page rebuilds the map filter and reloads the map.
Page {
    id: page

    title: "Filtro entità"
    property int format: 0
    property alias tabTitles: tabModel

    function saveData() {
        ediDb.prepareMapFilter();
        return true;
    }

    function fillTabs() {
        tabModel.clear();
        var tabs = format === 1
            ? [["Avanzamento", "IDAVANZA"], ["Proprietario", "IDPROPRI"], ["Aeree", "IDGUY_TYPE"],
               ["Interrate", "IDEBW_TIPO_P"], ["Tipo nodi", "IDSPEC_ID"]]
            : [["Tipo nodi", "idcategoria_nodo"], ["Tipo tratte", "idcategoria_inf"], ["Aree marvesta", "idarea_class"]];
        for (var i = 0; i < tabs.length; ++i)
            tabModel.append({ title: tabs[i][0], tableName: tabs[i][1] });
    }

    ListModel { id: tabModel }

    ColumnLayout {
        anchors.fill: parent

        TabBar {
            id: tabBar
            Layout.fillWidth: true
            Repeater {
                model: tabModel
                TabButton { text: title }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabBar.currentIndex
            Repeater {
                model: tabModel
                CompDecoForm { tableName: model.tableName }
            }
        }
    }

    Component.onCompleted: {
        format = ediDb.getCurrentNetProjectFormato();
        fillTabs();
    }
}
