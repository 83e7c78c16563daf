import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One duct of a format-0 project: owner, right, type, material, surveyed occupation, state.
Page {
    id: page

    property string code: ""
    property bool originalMode: false
    property var loadedRec: ({})
    property var toSaveRec: ({})
    property bool loadFlag: true
    property var workdb: ediDb
    property string ownerText: ""
    readonly property bool hasOption: ediDb.getCurrentNetProjectFormato() === 0
    readonly property bool found: FormRecord.isFound(loadedRec)
    readonly property bool frozen: originalMode || FormRecord.isReadOnlyRecord(loadedRec)
    readonly property bool editable: !frozen && !mainWindow.prjIsReadOnly
    readonly property var combos: [
        ["fk_diritto", "iddiritto", cmbDiritto, lblDiritto], ["id_tubo", "idtubo", cmbTipo, lblTipo],
        ["fk_materiale", "idmateriale", cmbMateriale, lblMateriale], ["fk_stato", "idstato", cmbStato, lblStato],
        ["fk_fondo", "idfondo", cmbFondo, lblFondo]]

    title: FormRecord.title("Tubo tratta", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }


    function loadData() {
        if (!code)
            return;
        if (found && mainWindow.lastSelectedPropId > 0) {
            toSaveRec.fk_proprietario = mainWindow.lastSelectedPropId;
            ownerText = mainWindow.lastSelectedPropDesc;
            mainWindow.lastSelectedPropId = 0;
            mainWindow.lastSelectedPropDesc = "";
            return;
        }
        var rec = ediDb.getformTratteTubiItem(code, originalMode);
        var owner = ediDb.decoValue("idproprietario_all", Number(rec.fk_proprietario), "N.D.", true);
        DiffMan.compareTxtString(page, lblOwner, ownerText, owner);
        DiffMan.compareTxtString(page, lblNotes, notesField, rec.notes);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!found)
            return;
        ownerText = owner;
        notesField.text = rec.notes;
        for (var i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        var occupation = Number(rec.occupation);
        chkOccupation.checked = occupation >= 0;
        slider.value = occupation >= 0 ? occupation : 0;
        loadFlag = false;
    }

    function saveData() {
        if (!editable || !found)
            return true;
        toSaveRec.notes = notesField.text;
        for (var i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]);
        toSaveRec.occupation = chkOccupation.checked ? Math.round(slider.value) : -1;
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (!ediDb.setformTratteTubiItem(toSaveRec))
            return false;
        loadData();
        return true;
    }

    function openOptions() {
        if (!saveData())
            return;
        originalMode = !originalMode;
        loadData();
    }

    Label {
        objectName: "notFound"
        anchors.centerIn: parent
        visible: !page.found
        text: "Dati non presenti"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        visible: page.found
        enabled: page.editable

        RowLayout {
            Label { id: lblNotes; text: "Note:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true }
        }
        GroupBox {
            title: "Caratteristiche del tubo"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblOwner; text: "Proprietario:" }
                Button {
                    Layout.fillWidth: true
                    text: page.ownerText
                    onClicked: mainWindow.pushStackViewId("dataforms/BrowseProprietario.qml", 8)
                }
                Label { id: lblDiritto; text: "Diritto:" }
                ComboBox { id: cmbDiritto; Layout.fillWidth: true }
                Label { id: lblTipo; text: "Tipo:" }
                ComboBox { id: cmbTipo; Layout.fillWidth: true }
                Label { id: lblMateriale; text: "Materiale:" }
                ComboBox { id: cmbMateriale; Layout.fillWidth: true }
                CheckBox { id: chkOccupation; objectName: "chkOccupation"; text: "Rilevata occupazione" }
                RowLayout {
                    Slider {
                        id: slider
                        objectName: "occupationSlider"
                        from: 0
                        to: 100
                        stepSize: 5
                        snapMode: Slider.SnapAlways
                        enabled: chkOccupation.checked
                        Layout.fillWidth: true
                    }
                    Label { text: Math.round(slider.value) + "%" }
                }
                Button {
                    text: "Cavi nel tubo"
                    enabled: true
                    onClicked: if (page.saveData()) mainWindow.pushStackViewId("dataforms/TratteCavo.qml", page.code)
                }
            }
        }
        GroupBox {
            title: "Lavori"
            Layout.fillWidth: true
            GridLayout {
                anchors.fill: parent
                columns: 2
                Label { id: lblStato; text: "Stato:" }
                ComboBox { id: cmbStato; Layout.fillWidth: true }
                Label { id: lblFondo; text: "Fondo:" }
                ComboBox { id: cmbFondo; Layout.fillWidth: true }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
