import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import VykTable 0.1
import VykTableModel 0.1

// A group's members by type, and by one state value with the way to set that value on
// every member ("Cambia").
Item {
    id: popupPanel

    property string code: ""
    property var detail: ({})
    property int choice: 0
    property bool changing: false
    property alias routeGrid: routesByType
    property alias nodeGrid: nodesByType
    property alias stateGrid: byState
    property alias valueCombo: valueBox
    readonly property bool base: ediDb.getCurrentNetProjectFormato() === 0
    // Label, decode table, then (table, field) for routes and for nodes.
    readonly property var choices: base
        ? [{ label: "Stato", deco: "IDSTATO", rt: "tratte_inf", nt: "nodi_inf", field: "fk_stato" }]
        : [{ label: "Avanzamento", deco: "IDAVANZA", rt: "tratte_inf_ab", nt: "nodi_inf_ab", field: "fk_avanza" },
           { label: "Cantiere", deco: "IDCANTIERE", rt: "tratte_inf_ab", nt: "nodi_inf_ab", field: "fk_cantiere" },
           { label: "Ripristino", deco: "IDRIPRISTINO", rt: "tratte_inf_ab", nt: "nodi_inf_ab", field: "fk_ripristino" }]
    readonly property bool mayEdit: mainWindow.canDo(2 + 1)

    signal closePanel()

    width: 400
    height: 560

    function setDoc(groupCode) {
        code = groupCode;
        detail = ediDb.getFormGrDetail(code);
        changing = false;
        var ni = base ? "nodi_inf" : "nodi_inf_ab";
        var ti = base ? "tratte_inf" : "tratte_inf_ab";
        var nType = base ? "left join idcategoria_nodo d on d.pkid=i.fk_categoria_nodo"
                         : "left join IDSCHEDA_NODI d on d.pkid=i.scheda";
        var tType = base ? "left join IDcategoria_inf d on d.pkid=i.fk_categoria_inf"
                         : "left join IDSCHEDA_TRATTE d on d.pkid=i.scheda";
        routesByType.clearData();
        routesByType.fillFromQuery(ediDb,
            "select ifnull(d.descr,''), count(*), sum(i.lun_tratto_cm)/100.0 from ntt_gr_tratte m " +
            "join tratte_ln t on t.code=m.code_ntt join " + ti + " i on i.code_tratta=t.code " + tType +
            " where m.code_gr_master=? and m.source!=3 and t.source!=3 group by d.descr order by d.descr", [code]);
        nodesByType.clearData();
        nodesByType.fillFromQuery(ediDb,
            "select ifnull(d.descr,''), count(*) from ntt_gr_nodi m join nodi_pt n on n.code=m.code_ntt join " + ni +
            " i on i.code_node=n.code " + nType + " where m.code_gr_master=? and m.source!=3 and n.source!=3 " +
            "group by d.descr order by d.descr", [code]);
        showState(choice < choices.length ? choice : 0);
    }

    function showState(index) {
        choice = index;
        var c = choices[index];
        var per = function(table, objTable, member, parent) {
            return "select i." + c.field + " v, count(*) n from " + member + " m join " + objTable + " o on o.code=m.code_ntt " +
                "join " + table + " i on i." + parent + "=o.code where m.code_gr_master=? and m.source!=3 and o.source!=3 " +
                "group by i." + c.field;
        };
        byState.clearData();
        byState.fillFromQuery(ediDb,
            "select ifnull(r.n,0), ifnull(n.n,0), d.descr from " + c.deco + " d " +
            "left join (" + per(c.rt, "tratte_ln", "ntt_gr_tratte", "code_tratta") + ") r on r.v=d.pkid " +
            "left join (" + per(c.nt, "nodi_pt", "ntt_gr_nodi", "code_node") + ") n on n.v=d.pkid " +
            "where ifnull(r.n,0)+ifnull(n.n,0)>0 order by d.descr", [code, code]);
        var values = ediDb.decoGet(c.deco);
        valueModel.clear();
        for (var i = 0; i < values.length; ++i)
            valueModel.append({ pkid: values[i].pkid, descr: values[i].descr });
    }

    function askSet() {
        msgDlg.displayModal("Aggiornamento", "Aggiorno nodi e tratte del gruppo\ncon il valore scelto?", true, "groupSetValue");
    }

    function doSet() {
        if (valueBox.currentIndex < 0)
            return false;
        var c = choices[choice];
        var value = valueModel.get(valueBox.currentIndex).pkid;
        var ok = ediDb.updateTratteGruppo(code, c.rt, c.field, value);
        ok = ediDb.updateNodiGruppo(code, c.nt, c.field, value) && ok;
        changing = false;
        setDoc(code);
        return ok;
    }

    Connections {
        target: msgDlg
        function onExitWithYes() {
            if (msgDlg.operation === "groupSetValue")
                popupPanel.doSet();
        }
    }

    ListModel { id: valueModel }

    // The cells of the three grids: descriptions and counts, lengths with two decimals.
    Component {
        id: textCell
        Rectangle {
            color: row % 2 === 0 ? "#FFFFFF" : "#F6F8FA"
            CellText {
                horizontalAlignment: dataType === VTColumn.Str ? Text.AlignLeft : Text.AlignRight
                text: display === null || display === undefined ? ""
                    : (dataType === VTColumn.Dbl ? Number(display).toFixed(2) : String(display))
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        Label { text: popupPanel.detail.titolo !== undefined ? popupPanel.detail.titolo : ""; font.bold: true }
        Label {
            objectName: "routesLabel"
            text: "Tratte: " + (popupPanel.detail.ntratte || 0) + "  "
                  + ((popupPanel.detail.ltratte || 0) / 100).toFixed(2) + " m"
        }
        CompGrid {
            id: routesByType
            cellDelegate: textCell
            showOptionsButton: false
            Layout.fillWidth: true
            Layout.preferredHeight: 110
            fromArray: [{ title: "Tipo", minWidth: 150 }, { title: "Num", width: 60, dataType: VTColumn.Int },
                        { title: "Lung(m)", width: 90, dataType: VTColumn.Dbl }]
        }
        Label { objectName: "nodesLabel"; text: "Nodi: " + (popupPanel.detail.nnodi || 0) }
        CompGrid {
            id: nodesByType
            cellDelegate: textCell
            showOptionsButton: false
            Layout.fillWidth: true
            Layout.preferredHeight: 110
            fromArray: [{ title: "Tipo", minWidth: 150 }, { title: "Num", width: 60, dataType: VTColumn.Int }]
        }
        RowLayout {
            Label { text: "Consulta" }
            ComboBox {
                Layout.fillWidth: true
                model: popupPanel.choices.map(function(c) { return c.label; })
                onActivated: popupPanel.showState(index)
            }
            Button {
                objectName: "changeButton"
                text: "Cambia"
                visible: popupPanel.mayEdit
                onClicked: popupPanel.changing = true
            }
        }
        CompGrid {
            id: byState
            cellDelegate: textCell
            showOptionsButton: false
            visible: !popupPanel.changing
            Layout.fillWidth: true
            Layout.fillHeight: true
            fromArray: [{ title: "Tratte", width: 72, dataType: VTColumn.Int },
                        { title: "Nodi", width: 60, dataType: VTColumn.Int }, { title: "Tipo", minWidth: 150 }]
        }
        RowLayout {
            visible: popupPanel.changing
            Layout.fillHeight: true
            ComboBox { id: valueBox; Layout.fillWidth: true; model: valueModel; textRole: "descr" }
            Button { text: "Imposta"; onClicked: popupPanel.askSet() }
        }
        Button { text: "Chiudi"; onClicked: popupPanel.closePanel() }
    }
}
