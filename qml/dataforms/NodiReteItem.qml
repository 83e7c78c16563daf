import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "ShowDiffFunct.js" as DiffMan
import "FormRecord.js" as FormRecord

// One network item of a format-0 node. Pushed with the item code.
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
    readonly property var combos: [["fk_funzione", "idfunzione", cmbFunzione, lblFunzione],
                                   ["fk_stato", "idstato", cmbStato, lblStato],
                                   ["fk_fondo", "idfondo", cmbFondo, lblFondo]]

    title: FormRecord.title("Nodo rete", code, originalMode)

    function loadDataId(theCode) {
        code = theCode;
        loadData();
    }

    function loadData() {
        if (!code || (found && takeOwnerChoice()))
            return;
        var rec = ediDb.getFormNodiReteItem(code, originalMode);
        var owner = ediDb.decoValue("idproprietario_all", Number(rec.fk_proprietario), "N.D.", true);
        DiffMan.compareTxtString(page, lblEtichetta, txtEtichetta, rec.etichetta);
        DiffMan.compareTxtString(page, lblOwner, ownerText, owner);
        DiffMan.compareTxtInt(page, lblScorta, txtScorta, rec.scorta);
        loadedRec = rec;
        toSaveRec = FormRecord.copyRecord(rec);
        if (!FormRecord.isFound(rec)) {
            loadFlag = false;
            return;
        }
        ownerText = owner;
        notesField.text = rec.notes;
        txtEtichetta.text = rec.etichetta;
        txtScorta.text = String(rec.scorta);
        for (var i = 0; i < combos.length; ++i)
            DiffMan.fillCombo(page, combos[i][2], combos[i][1], rec[combos[i][0]], combos[i][3]);
        loadFlag = false;
    }

    // Back from the owner picker: a positive id is the new owner, kept without a reload.
    function takeOwnerChoice() {
        var id = mainWindow.lastSelectedPropId;
        if (id === 0)
            return false;
        if (id > 0) {
            toSaveRec.fk_proprietario = id;
            ownerText = mainWindow.lastSelectedPropDesc;
        }
        mainWindow.lastSelectedPropId = 0;
        mainWindow.lastSelectedPropDesc = "";
        return true;
    }

    function saveData() {
        if (!editable || !found)
            return true;
        if (!txtScorta.acceptable)
            return false;
        toSaveRec.notes = notesField.text;
        toSaveRec.etichetta = txtEtichetta.text;
        // An empty spare is no number: the save fails and the page stays.
        toSaveRec.scorta = txtScorta.text.trim() === "" ? null : txtScorta.value;
        for (var i = 0; i < combos.length; ++i)
            toSaveRec[combos[i][0]] = FormRecord.comboPkid(combos[i][2], loadedRec[combos[i][0]]);
        if (!FormRecord.differs(loadedRec, toSaveRec))
            return true;
        if (ediDb.setFormNodiReteItem(toSaveRec) !== true)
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

    FormFlickable {
        anchors.fill: parent
        visible: page.found
        contentHeight: column.implicitHeight + 16

        GridLayout {
            id: column
            width: parent.width - 16
            x: 8
            y: 8
            columns: 2
            enabled: page.editable
            Label { text: "Annotazioni dell'utente:" }
            TextField { id: notesField; objectName: "notesField"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblEtichetta; text: "Etichetta:" }
            TextField { id: txtEtichetta; objectName: "txtEtichetta"; Layout.fillWidth: true; selectByMouse: true }
            Label { id: lblOwner; text: "Proprietario:" }
            Button {
                objectName: "ownerButton"
                Layout.fillWidth: true
                text: page.ownerText
                onClicked: mainWindow.pushStackViewId("dataforms/BrowseProprietario.qml", 2)
            }
            Label { id: lblFunzione; text: "Funzione:" }
            ComboBox { id: cmbFunzione; objectName: "cmbFunzione"; Layout.fillWidth: true }
            Label { id: lblScorta; text: "Scorta (cm):" }
            CompNumberField {
                id: txtScorta
                objectName: "txtScorta"
                Layout.fillWidth: true
            }
            Label { id: lblStato; text: "Stato:" }
            ComboBox { id: cmbStato; Layout.fillWidth: true }
            Label { id: lblFondo; text: "Fondo:" }
            ComboBox { id: cmbFondo; Layout.fillWidth: true }
        }
    }
}
