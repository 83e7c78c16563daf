import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import "qrc:/dataforms"

// The format-1 drop panels on the real model's decodes. The format-1 node form and drop
// writer are reached by name through the window's dbCall, and the drop drawing through the
// map: both are played here by recorders, so the panels' own rules are what is checked.
Item {
    id: mainWindow
    width: 900
    height: 600

    property int userPriv: 128
    property var calls: []
    property var nodeForms: ({})
    property bool saveResult: true

    function canDo(req) { return (userPriv & 128) !== 0 || (userPriv & req) !== 0; }
    function dbCall(fname, args) {
        calls.push([fname].concat(args));
        if (fname === "getFormNodiPtAb")
            return nodeForms[args[0]] || { rec_found: false };
        if (fname === "saveNewTerminazioneAB")
            return saveResult;
        return undefined;
    }

    QtObject {
        id: fakeMap
        property var calls: []
        property string role: "EDIFICIO"
        property int termLines: 1
        function viewTerminazioniAbInOut(code, direction, scheda) { calls.push(["inout", code, direction, scheda]); return role; }
        function viewTerminazioniAbEdifici(code) { calls.push(["edifici", code]); return "ROE"; }
        function hideTerminazioniAb() { calls.push(["hide"]); }
        function countFeatures(source, onlySelected) { return source === "termLine" ? termLines : 0; }
    }

    Component { id: dropsComponent; CompPanelTerminazioni { map: fakeMap } }
    Component { id: newDropComponent; CompPanelNewTerminazione {} }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "DropPanels"
        when: windowShown

        function init() {
            mainWindow.calls = [];
            mainWindow.userPriv = 128;
            mainWindow.saveResult = true;
            fakeMap.calls = [];
            fakeMap.role = "EDIFICIO";
            fakeMap.termLines = 1;
            mainWindow.nodeForms = {
                "N1": { rec_found: true, pkid: 11, scheda: 0, notes: "" },
                "N2": { rec_found: true, pkid: 12, scheda: 2, notes: "armadio" }
            };
        }

        function button(panel, name) { return findChild(panel, name); }

        function test_dropsPanelNodeAndRoles() {
            verify(fixture.exec("insert or replace into idscheda_nodi(pkid,descr) values(0,'EDIFICIO'),(2,'PFP')"));
            var panel = createTemporaryObject(dropsComponent, mainWindow);
            // Hidden: setNode does nothing.
            panel.setNode("N2");
            compare(panel.nodeCode, "");
            panel.show();
            panel.setNode("");
            compare(panel.notesText, "Selezionare nodo");
            compare(panel.scheda, -1);
            verify(!button(panel, "inButton").enabled);

            panel.setNode("N1");
            compare(panel.notesText, "Nessuna nota");
            compare(panel.typeText, "EDIFICIO");
            compare(panel.codeText, "Cod: N1");
            // A building: only the incoming chains.
            verify(button(panel, "inButton").enabled);
            verify(!button(panel, "outButton").enabled);
            verify(!button(panel, "homeButton").enabled);

            panel.setNode("N2");
            compare(panel.notesText, "armadio");
            compare(panel.typeText, "PFP");
            verify(button(panel, "outButton").enabled);
            verify(button(panel, "homeButton").enabled);

            // Only an incoming chain named "EDIFICIO" makes selection available.
            verify(!button(panel, "selectButton").enabled);
            panel.showInOut(1);
            compare(panel.roleText, "Ruolo: EDIFICIO");
            compare(fakeMap.calls[0], ["inout", "N2", 1, 2]);
            verify(button(panel, "selectButton").enabled);
            panel.showInOut(-1);
            verify(!button(panel, "selectButton").enabled);
            fakeMap.role = "ROE";
            panel.showInOut(1);
            verify(!button(panel, "selectButton").enabled);
            fakeMap.role = "EDIFICIO";
            panel.showInOut(1);
            panel.showEdifici();
            compare(panel.roleText, "Ruolo: ROE");
            verify(!button(panel, "selectButton").enabled);
            panel.showInOut(1);
            panel.hideDrops();
            compare(panel.roleText, "");
            verify(!button(panel, "selectButton").enabled);

            // Selection needs the right to edit.
            panel.showInOut(1);
            mainWindow.userPriv = 8;
            verify(!button(panel, "selectButton").enabled);
            mainWindow.userPriv = 1;
            verify(button(panel, "selectButton").enabled);

            // Hiding removes the drawing.
            fakeMap.calls = [];
            panel.hide();
            compare(fakeMap.calls, [["hide"]]);
        }

        function test_dropsPanelSelect() {
            var panel = createTemporaryObject(dropsComponent, mainWindow);
            var selected = createTemporaryObject(spyComponent, mainWindow, { target: panel, signalName: "selectTerminazioni" });
            var messages = createTemporaryObject(spyComponent, mainWindow, { target: panel, signalName: "message" });
            panel.show();
            panel.setNode("N1");
            panel.showInOut(1);
            fakeMap.termLines = 0;
            panel.select();
            compare(selected.count, 0);
            compare(messages.count, 1);
            compare(messages.signalArguments[0][0], "Terminazioni");
            compare(messages.signalArguments[0][1], "Nessuna terminazione in mappa");
            fakeMap.termLines = 3;
            panel.select();
            compare(selected.count, 1);
        }

        function test_newDropPanel() {
            verify(fixture.exec("delete from idsheath_id"));
            verify(fixture.exec("insert into idsheath_id(pkid,descr) values(4,'A'),(0,'B'),(7,'C')"));
            verify(fixture.exec("delete from idimpianto"));
            verify(fixture.exec("insert into idimpianto(pkid,descr) values(5,'X'),(6,'Y')"));
            verify(fixture.exec("delete from idterm_tipo_nodo"));
            var panel = createTemporaryObject(newDropComponent, mainWindow);
            panel.setNode(11, 12);
            panel.show();
            verify(panel.visible);
            compare(panel.nameField.placeholderText, "Nome drop");
            // The entry with pkid 0, else the first; an empty list chooses nothing.
            compare(panel.chosenPkid(panel.cavoBox), 0);
            compare(panel.cavoBox.currentText, "B");
            compare(panel.chosenPkid(panel.impiantoBox), 5);
            compare(panel.tipoBox.count, 0);
            compare(panel.chosenPkid(panel.tipoBox), 0);
            panel.cavoBox.currentIndex = 2;

            // A failed save keeps the panel; an empty name is saved as "Nuovo".
            mainWindow.saveResult = false;
            verify(!panel.save());
            verify(panel.visible);
            mainWindow.saveResult = true;
            verify(panel.save());
            verify(!panel.visible);
            compare(mainWindow.calls[mainWindow.calls.length - 1], ["saveNewTerminazioneAB", "Nuovo", 11, 12, 7, 5, 0]);

            // Filled once: a second showing keeps the choice.
            panel.show();
            compare(panel.chosenPkid(panel.cavoBox), 7);
            panel.nameField.text = "D1";
            verify(panel.save());
            compare(mainWindow.calls[mainWindow.calls.length - 1][1], "D1");

            // Without the right nothing is written.
            mainWindow.userPriv = 8;
            var before = mainWindow.calls.length;
            panel.show();
            verify(!panel.save());
            compare(mainWindow.calls.length, before);
            verify(panel.visible);
        }
    }
}
