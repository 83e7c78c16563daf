import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

// Region, province, type and status filters over the server's project list, shared by the
// management and the download pages. `settingsPrefix` non-empty keeps the choice in the
// named settings ("dwn_regi", "dwn_prov", "dwn_group", "dwn_pj").
GridLayout {
    id: root

    property string settingsPrefix: ""
    property var projects: []
    property alias regionBox: regionBox
    property alias provinceBox: provinceBox
    property alias typeBox: typeBox
    property alias statusBox: statusBox
    property alias projectBox: projectBox
    property int selectedPkid: projectBox.currentIndex >= 0 && projectBox.currentIndex < projects.length
                               ? projects[projectBox.currentIndex].pkid : 0
    property var selectedProject: projectBox.currentIndex >= 0 && projectBox.currentIndex < projects.length
                                  ? projects[projectBox.currentIndex] : null
    property bool ready: false
    // Why the last project list could not be read; empty when it was.
    property string listProblem: ""
    signal projectChosen(int pkid)

    columns: 2

    function setting(name, fallback) {
        return settingsPrefix === "" ? fallback : ediDb.getSetting(settingsPrefix + name, fallback);
    }
    function store(name, value) {
        if (settingsPrefix !== "")
            ediDb.setSetting(settingsPrefix + name, String(value));
    }
    function indexOfKey(list, key, value) {
        for (var i = 0; i < list.length; ++i) {
            if (String(list[i][key]) === String(value))
                return i;
        }
        return -1;
    }

    // First showing: statuses, decode tables, regions; the settings pick the first choice.
    function init() {
        var statuses = [{ pkid: -1, descr: "<Opzionale, filtro per stato>" }];
        var decoded = ediDb.decoGet("IDPJ_STATUS");
        for (var i = 0; i < decoded.length; ++i)
            statuses.push(decoded[i]);
        statusBox.model = statuses;
        statusBox.currentIndex = 0;
        ediServices.syncDecodes();
        var group = setting("group", "");
        typeBox.currentIndex = group === "VM" ? 1 : group === "MRV" ? 2 : 0;
        var regions = ediDb.getRegioni(true);
        regionBox.model = regions;
        regionBox.currentIndex = Math.max(0, indexOfKey(regions, "pkid", setting("regi", "")));
        ready = true;
        loadProvinces();
    }

    function loadProvinces() {
        if (!ready || regionBox.currentIndex < 0 || regionBox.currentIndex >= regionBox.model.length)
            return;
        var region = regionBox.model[regionBox.currentIndex].pkid;
        store("regi", region);
        var provinces = ediDb.getProvince(region, true, true);
        provinceBox.model = provinces;
        provinceBox.currentIndex = Math.max(0, indexOfKey(provinces, "pkid", setting("prov", "")));
        loadProjects();
    }

    function loadProjects() {
        if (!ready || regionBox.currentIndex < 0 || regionBox.currentIndex >= regionBox.model.length
                || provinceBox.currentIndex < 0 || provinceBox.currentIndex >= provinceBox.model.length)
            return;
        var before = selectedPkid;
        var province = provinceBox.model[provinceBox.currentIndex].pkid;
        var group = typeBox.model.get(typeBox.currentIndex).group;
        store("prov", province);
        store("group", group);
        var list = ediServices.getProjects(regionBox.model[regionBox.currentIndex].pkid, province,
                                           statusBox.model[statusBox.currentIndex].pkid, group);
        var failure = ediServices.lastFailure();
        listProblem = failure !== "" ? "Elenco dei progetti non disponibile: " + failure : "";
        // Qt.formatDateTime reads a Locale format as a Qt.DateFormat (ShortFormat is ISODate).
        var italian = Qt.locale("it_IT");
        for (var i = 0; i < list.length; ++i) {
            var loaded = list[i].dt_load;
            var when = loaded instanceof Date && !isNaN(loaded.getTime())
                ? loaded.toLocaleString(italian, Locale.ShortFormat) : "";
            list[i].descrext = list[i].descr + " (" + when + ") - " + list[i].status_d;
        }
        projects = list;
        projectBox.model = list;
        var keep = indexOfKey(list, "pkid", settingsPrefix !== "" ? setting("pj", "") : before);
        projectBox.currentIndex = list.length === 0 ? -1 : Math.max(0, keep);
    }

    Label { text: "Regione" }
    ComboBox {
        id: regionBox
        Layout.fillWidth: true
        textRole: "deno"
        onActivated: { provinceBox.currentIndex = 0; root.store("prov", ""); root.loadProvinces(); }
    }
    Label { text: "Provincia" }
    ComboBox {
        id: provinceBox
        Layout.fillWidth: true
        textRole: "deno"
        onActivated: root.loadProjects()
    }
    Label { text: "Tipo" }
    ComboBox {
        id: typeBox
        Layout.fillWidth: true
        textRole: "text"
        model: ModelWorksColl {}
        onActivated: root.loadProjects()
    }
    Label { text: "Stato" }
    ComboBox {
        id: statusBox
        Layout.fillWidth: true
        textRole: "descr"
        onActivated: root.loadProjects()
    }
    Label { text: "Progetto"; Layout.columnSpan: 2 }
    ComboBox {
        id: projectBox
        Layout.columnSpan: 2
        Layout.fillWidth: true
        textRole: "descrext"
        onActivated: {
            root.store("pj", root.selectedPkid);
            root.projectChosen(root.selectedPkid);
        }
    }
    Label {
        objectName: "listProblemLabel"
        visible: root.listProblem !== ""
        Layout.columnSpan: 2
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: root.listProblem
        color: "red"
    }
}
