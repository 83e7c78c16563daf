import QtQuick 2.15

// Scenes of the group and permit pages over a downloaded project (screenshot.sh --project):
// "groups" shows a stand-in map page with the group panel on the first zone and its detail
// popup open; "permit-doc" the document list of the first permit group's permit with the
// panel of its document open; "group-list" the list of every group ("Elenco gruppi");
// "permits" the permits of the first permit group; "registry" the registry of persons and
// firms.
QtObject {
    id: scenes

    property var window: null

    function firstGroup(word) {
        var found = ediDb.cercaGruppo(word);
        return found.length > 0 ? ediDb.getFormGruppo(found[0].pkid, false) : null;
    }

    function run(name) {
        if (name === "groups") {
            var page = window.pushStackView(Qt.resolvedUrl("GroupsMapPage.qml"));
            var zone = firstGroup("ZONA");
            if (page && zone)
                page.show(zone.pkid, zone.code);
            return true;
        }
        if (name === "group-list") {
            window.pushStackViewId("qrc:/dataforms/GruppoList.qml", { nttCode: "", nttTable: "", canSelect: true });
            return true;
        }
        if (name === "permits") {
            var permitGroup = firstGroup("PERMESSO");
            if (permitGroup)
                window.pushStackViewId("qrc:/dataforms/GruppoPermessi.qml", permitGroup.code);
            return true;
        }
        if (name === "registry") {
            window.pushStackViewId("qrc:/dataforms/AnagraficaList.qml", {});
            return true;
        }
        if (name === "permit-doc") {
            var group = firstGroup("PERMESSO");
            var permits = group ? ediDb.getGrPermessoList(group.code) : [];
            if (permits.length === 0)
                return true;
            var list = window.pushStackViewId("qrc:/dataforms/DocStorageList.qml", permits[0].code);
            if (list && list.grid.rows() > 0)
                list.openDoc(list.grid.cellValue(0, 1));
            return true;
        }
        return false;
    }
}
