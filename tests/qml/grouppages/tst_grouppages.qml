import QtQuick 2.15
import QtTest 1.2

TestCase {
    id: tc
    name: "GroupPages"
    when: windowShown
    width: 1000
    height: 700

    property var s: null

    Component {
        id: sceneComponent
        GroupScene {}
    }

    function init() {
        verify(fixture.load(0));
        fixture.exec("delete from iddoc_ente");
        fixture.exec("insert into iddoc_ente(pkid,descr) values(1,'Comune'),(2,'Provincia')");
        // The test case itself is invisible: the scene goes beside it, so visibility counts.
        s = createTemporaryObject(sceneComponent, tc.parent ? tc.parent : tc);
        verify(s);
        ediServices.takeCalls();
    }

    // A failure injected by a test that stopped halfway must not reach the next one.
    function cleanup() { fixture.exec("drop trigger if exists fail_member"); }

    function q(sql) { return fixture.dump(sql); }
    function pkidOf(table, code) { return ediDb.getNttIdTbl(table, code); }
    // The generated groups: "Zona 1", "Zona 2", "Permesso 3" and "Permesso 4" with a permit each.
    function groupCode(title) { return q("select code from ntt_gr_master where titolo='" + title + "'"); }
    function rowsOf(grid) { return grid.rows(); }
    function lastMessage() { return s.msg.title + "/" + s.msg.text; }
    function clearMessage() { s.msg.title = ""; s.msg.text = ""; s.msg.close(); }

    // --- the group panel over the map

    function test_sessionGroupEditableWhenReadOnly() {
        s.prjIsReadOnly = true;
        var p = s.make("CompGruppi");
        p.pageShown();
        compare(p.titolo, "SESSIONE CORRENTE");
        verify(p.isSession);
        verify(p.mayEdit);
        var node = q("select code from nodi_pt order by pkid limit 1");
        s.map.nodes = [node];
        p.refreshSelection();
        verify(p.askAdd());
        compare(p.nNodi, 1);
        compare(q("select id_master from ntt_gr_nodi where code_gr_master='TMP' and code_ntt='" + node + "'"), "-1");
        // Another group cannot be changed on a read-only project.
        p.setGruppo(pkidOf("ntt_gr_master", groupCode("Permesso 3")));
        verify(!p.mayEdit);
        s.map.nodes = [node];
        verify(!p.askAdd());
        verify(!p.doRemoveNtts());
        compare(q("select count(*) from ntt_gr_nodi where code_gr_master='" + groupCode("Permesso 3") + "' and source!=3"), "0");
    }

    // A hidden panel leaves the map's selection alone and counts it when shown.
    function test_selectionCountedWhenShown() {
        var p = s.make("CompGruppi");
        p.setGruppo(pkidOf("ntt_gr_master", "TMP"));
        p.visible = false;
        s.map.nodes = [q("select code from nodi_pt order by pkid limit 1")];
        s.map.routes = [q("select code from tratte_ln order by pkid limit 1"),
                        q("select code from tratte_ln order by pkid desc limit 1")];
        p.refreshSelection();
        compare(p.selNodi + p.selTratte, 0);
        p.visible = true;
        compare(p.selNodi, 1);
        compare(p.selTratte, 2);
    }

    function test_zoneQuestionOnlyWhenNeeded() {
        var p = s.make("CompGruppi");
        var spy = createTemporaryQmlObject("import QtTest 1.2; SignalSpy {}", tc);
        spy.target = p;
        spy.signalName = "addToGroup";
        var node = q("select code from nodi_pt order by pkid desc limit 1");
        p.setGruppo(pkidOf("ntt_gr_master", groupCode("Zona 2")));
        verify(p.isZone);
        // In another zone: the page asks and adds nothing yet.
        s.map.otherZone = true;
        s.map.nodes = [node];
        verify(!p.askAdd());
        compare(spy.count, 1);
        verify(s.map.calls.indexOf("nodesToGroup 0") < 0);
        // The answer yes adds: the node moves into this zone.
        p.doAddNtts();
        compare(q("select g.titolo from ntt_gr_nodi m join ntt_gr_master g on g.code=m.code_gr_master " +
                  "where m.code_ntt='" + node + "' and m.source!=3 and g.gr_type=1"), "Zona 2");
        // Not in another zone: no question.
        s.map.otherZone = false;
        s.map.routes = [q("select code from tratte_ln order by pkid limit 1")];
        verify(p.askAdd());
        compare(spy.count, 1);
        // A permit group never asks.
        s.map.otherZone = true;
        p.setGruppo(pkidOf("ntt_gr_master", groupCode("Permesso 4")));
        s.map.nodes = [node];
        verify(p.askAdd());
        compare(spy.count, 1);
    }

    function test_selectionToolsCallTheMap() {
        var p = s.make("CompGruppi");
        p.setGruppo(pkidOf("ntt_gr_master", groupCode("Zona 1")));
        s.map.calls = [];
        s.map.polygonVertices = 4;
        p.onlyInside = true;
        p.selectOnMap(true);
        compare(s.map.calls, ["clearSelection routes", "selectByPolygon routes true",
                              "setSelectionMode routes Click per selezionare tratte"]);
        s.map.calls = [];
        s.map.boxVertices = 2;
        p.tolerance = 20;
        p.selectNear(false);
        compare(s.map.calls, ["clearSelection nodes", "selectNodesByTratte " + groupCode("Zona 1") + " 20",
                              "setSelectionMode nodes Click per selezionare nodi"]);
        s.map.calls = [];
        p.toggleHighlight();
        compare(s.map.calls, ["viewGroupRoutes", "viewGroupNodes", "zoomFitGroupNtt"]);
        // Emptying the group, then nothing left to empty.
        verify(p.nNodi > 0);
        p.doClearGroup(p.pkid);
        compare(p.nNodi + p.nTratte, 0);
    }

    // --- the list of groups and its record panel

    function test_groupListRefusalsAndOrder() {
        var page = s.make("GruppoList");
        page.loadDataId({ nttCode: "", nttTable: "", canSelect: true });
        // Every live group, the session group among them, by pkid.
        compare(rowsOf(page.grid), Number(q("select count(*) from ntt_gr_master where source!=3")));
        compare(page.grid.cellValue(0, 1), q("select code from ntt_gr_master order by pkid limit 1"));
        verify(!page.openPermits("TMP"));
        compare(lastMessage(), "Permessi/Impossibile continuare\nSu gruppo SESSIONE CORRENTE");
        verify(page.openPermits(groupCode("Permesso 3")));
        // Filters: zones only, then a title.
        page.permitGroups = false;
        page.loadData();
        compare(rowsOf(page.grid), 2);
        page.searchText = "zona 2";
        page.loadData();
        compare(rowsOf(page.grid), 1);
        // Selection hands the group to the map page.
        page.select(42);
        compare(s.lastSelectedGroupId, 42);
        compare(s.pops, 1);

        // An object's groups: unlink needs the right to edit groups.
        var node = q("select code_ntt from ntt_gr_nodi order by pkid limit 1");
        var objPage = s.make("GruppoList");
        objPage.loadDataId({ nttCode: node, nttTable: "ntt_gr_nodi", canSelect: false });
        compare(rowsOf(objPage.grid), 1);
        s.userPriv = 8; // a user without group rights
        verify(!objPage.unlink(objPage.grid.cellValue(0, 2)));
        compare(lastMessage(), "Autorizzazione/Non hai i diritti per questa operazione");
        s.userPriv = 1;
        verify(objPage.unlink(objPage.grid.cellValue(0, 2)));
        compare(rowsOf(objPage.grid), 0);
    }

    // The drawn item below root with that objectName, or null.
    function drawn(root, name) {
        if (root.objectName === name && root.visible)
            return root;
        for (var i = 0; i < root.children.length; ++i) {
            var found = drawn(root.children[i], name);
            if (found)
                return found;
        }
        return null;
    }

    // "Tipo" is a folder for a permit group and a sitemap for a zone, never the bare number;
    // the legend's icons lie whole inside the page.
    function test_groupListShowsTypeIcons() {
        fixture.exec("insert into ntt_gr_master(code,titolo,gr_type,source,created) " +
                     "values('PROGETTO_NORD_G000123','LUNGO',0,1,1)");
        var page = s.make("GruppoList");
        page.loadDataId({ nttCode: "", nttTable: "", canSelect: true });
        var zoneRow = -1, permitRow = -1, longRow = -1;
        for (var r = 0; r < page.grid.rows(); ++r) {
            if (page.grid.cellValue(r, 0) === 1)
                zoneRow = r;
            else if (permitRow < 0)
                permitRow = r;
            if (page.grid.cellValue(r, 1) === "PROGETTO_NORD_G000123")
                longRow = r;
        }
        verify(zoneRow >= 0 && permitRow >= 0 && longRow >= 0);
        var table = page.grid.tableView.contentItem;
        tryVerify(function() { return drawn(table, "icon_" + zoneRow + "_0") !== null; }, 5000);
        compare(drawn(table, "icon_" + zoneRow + "_0").text, FaVariables.fa_sitemap);
        compare(drawn(table, "icon_" + permitRow + "_0").text, FaVariables.fa_folder);
        var legends = ["legendPermit", "legendZone"];
        for (var i = 0; i < legends.length; ++i)
            verify(findChild(page.header, legends[i]).mapToItem(page, 0, 0).x >= 4, legends[i]);
    }

    function test_groupPanelRefusals() {
        var panel = s.make("GruppoListPanel");
        panel.setDoc(0, "", "");
        panel.titolo = "  ";
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nManca titolo");
        panel.titolo = "Nuovo";
        panel.zone = true;
        verify(panel.save());
        compare(q("select gr_type from ntt_gr_master where titolo='NUOVO'"), "1");
        panel.setDoc(0, "", "");
        panel.titolo = "nuovo";
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nIl gruppo esiste già");

        // A permit group with permits keeps its type.
        panel.setDoc(pkidOf("ntt_gr_master", groupCode("Permesso 3")), "", "");
        panel.zone = true;
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Non puoi cambiare il tipo di gruppo\nCi sono dei permessi collegati");
        panel.zone = false;
        panel.titolo = "Permesso uno";
        verify(panel.save());
        compare(q("select titolo from ntt_gr_master where code='" + groupCode("PERMESSO UNO") + "'"), "PERMESSO UNO");

        // The session group has no save.
        panel.setDoc(pkidOf("ntt_gr_master", "TMP"), "", "");
        verify(!findChild(panel, "saveGroup").visible);
    }

    // The texts shown by the visible items under an item.
    function cellTexts(item, out) {
        if (!item.visible)
            return out;
        if (typeof item.text === "string" && item.text !== "")
            out.push(item.text);
        for (var i = 0; i < item.children.length; ++i)
            cellTexts(item.children[i], out);
        return out;
    }

    function test_groupsRowAndDetail() {
        var node = q("select code from nodi_pt order by pkid limit 1");
        var row = s.make("CompGruppiNtt");
        row.nttCode = node;
        row.proposal = "Via Roma 3";
        row.startCreate();
        compare(row.newTitle, "VIA ROMA 3");
        verify(row.saveNew());
        compare(q("select count(*) from ntt_gr_nodi m join ntt_gr_master g on g.code=m.code_gr_master " +
                  "where g.titolo='VIA ROMA 3' and m.code_ntt='" + node + "' and m.source!=3"), "1");
        row.startCreate();
        compare(row.newTitle, "VIA ROMA 3 1");
        row.newTitle = "via roma 3";
        verify(!row.saveNew());
        compare(lastMessage(), "Impossibile continuare/Il gruppo esiste già");

        var detail = s.make("GruppoDetail");
        var zone = groupCode("Zona 1");
        fixture.exec("insert into idstato(pkid,descr) values(7,'Posato')");
        detail.setDoc(zone);
        compare(detail.detail.titolo, "Zona 1");
        // By type: every member route and node with its infrastructure row, in some type.
        verify(detail.routeGrid.rows() > 0);
        verify(detail.nodeGrid.rows() > 0);
        detail.valueCombo.currentIndex = 0;
        detail.askSet();
        compare(lastMessage(), "Aggiornamento/Aggiorno nodi e tratte del gruppo\ncon il valore scelto?");
        s.msg.accept();
        compare(q("select count(*) from tratte_inf i join ntt_gr_tratte m on m.code_ntt=i.code_tratta " +
                  "where m.code_gr_master='" + zone + "' and m.source!=3 and i.fk_stato!=7 and i.source!=3"), "0");
        compare(detail.stateGrid.rows(), 1);
        compare(detail.stateGrid.cellValue(0, 2), "Posato");
        // The rows are drawn too, not only held by the grids' models.
        tryVerify(function() { return cellTexts(detail.stateGrid.tableView.contentItem, []).indexOf("Posato") >= 0; },
                  10000);
        tryVerify(function() {
            return cellTexts(detail.routeGrid.tableView.contentItem, []).indexOf(String(detail.routeGrid.cellValue(0, 1))) >= 0;
        }, 10000);
    }

    // A group made from an object's page is saved with the object's membership or not at
    // all: after a failure the same title can be used again.
    function test_groupWithItsObjectIsWhole() {
        var node = q("select code from nodi_pt order by pkid limit 1");
        var groups = q("select count(*) from ntt_gr_master");
        fixture.exec("create temp trigger fail_member before insert on ntt_gr_nodi "
                     + "begin select raise(abort, 'injected failure'); end");
        var row = s.make("CompGruppiNtt");
        row.nttCode = node;
        row.startCreate();
        row.newTitle = "Cantiere Est";
        verify(!row.saveNew());
        compare(q("select count(*) from ntt_gr_master"), groups);
        compare(lastMessage(), "Impossibile continuare/Errore in fase di salvataggio");
        clearMessage();
        var panel = s.make("GruppoListPanel");
        panel.setDoc(0, node, "ntt_gr_nodi");
        panel.titolo = "Cantiere Ovest";
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nErrore in fase di salvataggio");
        compare(q("select count(*) from ntt_gr_master"), groups);

        fixture.exec("drop trigger fail_member");
        verify(row.saveNew());
        panel.setDoc(0, node, "ntt_gr_nodi");
        panel.titolo = "Cantiere Ovest";
        verify(panel.save());
        compare(q("select group_concat(t) from (select g.titolo as t from ntt_gr_nodi m join ntt_gr_master g "
                  + "on g.code=m.code_gr_master where m.code_ntt='" + node + "' and m.source!=3 "
                  + "and g.titolo like 'CANTIERE%' order by g.titolo)"),
                "CANTIERE EST,CANTIERE OVEST");
    }

    // --- permits

    function test_permitsPageModes() {
        var page = s.make("GruppoPermessi");
        var perm = groupCode("Permesso 3");
        page.loadDataId(perm);
        verify(!page.zoneMode);
        compare(page.title, "Lista permessi: Permesso 3 (" + perm + ")");
        compare(rowsOf(page.grid), 1);
        verify(page.newPermit());

        // A zone lists the permits of the groups sharing its members, and refuses new ones.
        var zone = groupCode("Zona 1");
        var route = q("select code_ntt from ntt_gr_tratte where code_gr_master='" + zone + "' and source!=3 limit 1");
        verify(ediDb.addNttGruppo(pkidOf("ntt_gr_master", perm), route, "ntt_gr_tratte"));
        page.loadDataId(zone);
        verify(page.zoneMode);
        verify(page.title.indexOf("Lista permessi ZONA: ") === 0);
        var expected = q("select count(distinct p.code) from ntt_gr_permesso p where p.source!=3 and p.code_gr_master in " +
                         "(select m.code_gr_master from ntt_gr_tratte m where m.source!=3 and m.code_ntt in " +
                         "(select code_ntt from ntt_gr_tratte where code_gr_master='" + zone + "' and source!=3))");
        verify(Number(expected) > 0);
        compare(rowsOf(page.grid), Number(expected));
        verify(!page.newPermit());
        compare(lastMessage(), "Permessi/Stai lavorando su un raggruppamento per ZONA\nNon puoi creare nuovi permessi\n" +
                "devi lavorare su un GRUPPO DI PERMESSI");

        // Deletion: refused while read-only, else at once.
        page.loadDataId(perm);
        var pkid = page.grid.cellValue(0, 1);
        s.prjIsReadOnly = true;
        verify(!page.deletePermit(pkid));
        compare(lastMessage(), "Autorizzazione/Sei in sola lettura, non posso cancellare");
        s.prjIsReadOnly = false;
        verify(page.deletePermit(pkid));
        compare(rowsOf(page.grid), 0);
    }

    function test_permitPanelInterlocksAndSave() {
        var panel = s.make("GruppoPermessiPanel");
        var perm = groupCode("Permesso 4");
        panel.setDoc(0, perm);
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nManca tipo permesso");
        panel.tipo = "Scavo";
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nManca ente");
        panel.ente.currentIndex = 2;
        // Requested: the box puts today in, the date ticks the box, clearing it unticks.
        panel.richiesti.checked = true;
        panel.richiesti.toggled();
        compare(panel.dtRichiesta.toText(), Qt.formatDate(new Date(), "yyyyMMdd"));
        panel.dtRichiesta.fromText("");
        verify(!panel.richiesti.checked);
        panel.dtRichiesta.fromText("20200131");
        verify(panel.richiesti.checked);
        panel.ottenuto.checked = true;
        panel.negato.checked = true;
        verify(!panel.ottenuto.checked);
        verify(panel.save());
        compare(q("select tipo_permesso,fk_doc_ente,dt_richiesta,fl_ottenuto from ntt_gr_permesso where tipo_permesso='Scavo'"),
                "Scavo|2|2020-01-31 12:00:00|2");
        compare(q("select cache_num_neg from ntt_gr_master where code='" + perm + "'"), "1");
        // Unchanged: no write.
        var pkid = pkidOf("ntt_gr_permesso", q("select code from ntt_gr_permesso where tipo_permesso='Scavo'"));
        fixture.exec("update ntt_gr_permesso set dt_local='2000-01-01 00:00:00' where pkid=" + pkid);
        panel.setDoc(pkid, perm);
        verify(panel.save());
        compare(q("select dt_local from ntt_gr_permesso where pkid=" + pkid), "2000-01-01 00:00:00");
    }

    // --- documents

    function test_documentPanel() {
        var permCode = q("select code from ntt_gr_permesso order by pkid limit 1");
        var panel = s.make("DocStoragePanel");
        panel.setDoc(0, permCode);
        compare(findChild(panel, "fileLabel").text, "Carica nuovo file");
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nManca descrizione");
        panel.descr = "Autorizzazione";
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nSeleziona file");
        ediServices.fireNewPhotoChoosen("/home/u/Permesso.PDF");
        compare(findChild(panel, "fileLabel").text, "Permesso.PDF");
        verify(findChild(panel, "openFile").visible);
        panel.dtDoc.fromText("20200531");
        verify(panel.save());
        var code = q("select code from doc_storage where descr='Autorizzazione'");
        compare(q("select photo_path,client_path,f_ext,dt_doc,fk_doc_ente from doc_storage where code='" + code + "'"),
                "/home/u/Permesso.PDF|Permesso.PDF|pdf|2020-05-31 12:00:00|1");
        compare(q("select count(*) from ntt_gr_doc where code_gr_permesso='" + permCode + "' and code_doc_storage='" + code +
                  "' and source!=3"), "1");

        // A server document without a local file: download, then open.
        var serverDoc = q("select pkid from doc_storage where ifnull(photo_path,'')='' order by pkid limit 1");
        panel.setDoc(Number(serverDoc), "");
        verify(findChild(panel, "downloadFile").visible);
        panel.downloadFile();
        verify(panel.busy);
        tryCompare(panel, "busy", false, 5000);
        verify(findChild(panel, "openFile").visible);
        panel.openFile();
        var seen = [];
        tryVerify(function() { seen = seen.concat(ediServices.takeCalls()); return seen.join(",").indexOf("openFile /dl/d_") >= 0; }, 5000);

        // Unchanged: nothing written.
        fixture.exec("update doc_storage set dt_local='2000-01-01 00:00:00', fk_doc_ente=2, descr='x'");
        panel.setDoc(Number(serverDoc), "");
        verify(panel.save());
        compare(q("select count(*) from doc_storage where dt_local!='2000-01-01 00:00:00'"), "0");
    }

    function test_documentListDeletes() {
        var permCode = q("select code_gr_permesso from ntt_gr_doc order by pkid limit 1");
        var docCode = q("select code_doc_storage from ntt_gr_doc order by pkid limit 1");
        // The same document is also linked to another permit.
        fixture.exec("insert into ntt_gr_permesso(code,code_gr_master,source) values('P_OTHER','G_OTHER',0)");
        verify(ediDb.linkGrPermessoDoc("P_OTHER", docCode));
        var list = s.make("DocStorageList");
        list.loadDataId(permCode);
        compare(list.title, "Documenti del permesso: " + permCode);
        compare(rowsOf(list.grid), 1);
        s.prjIsReadOnly = true;
        verify(!list.deleteDoc(list.grid.cellValue(0, 1)));
        compare(lastMessage(), "Autorizzazione/Sei in sola lettura, non posso cancellare");
        s.prjIsReadOnly = false;
        verify(list.deleteDoc(list.grid.cellValue(0, 1)));
        compare(rowsOf(list.grid), 0);
        compare(q("select count(*) from ntt_gr_doc where code_doc_storage='" + docCode + "' and source!=3"), "1");
        // The project's list still has it; deleting there takes the document too.
        list.loadDataId("");
        compare(list.title, "Documenti del progetto");
        var all = rowsOf(list.grid);
        verify(list.deleteDoc(pkidOf("doc_storage", docCode)));
        compare(rowsOf(list.grid), all - 1);
        compare(q("select source from doc_storage where code='" + docCode + "'"), "3");
    }

    // --- the registry

    function test_registryListModesAndRights() {
        var node = q("select code_ntt from anagrafica_nodi order by pkid limit 1");
        var list = s.make("AnagraficaList");
        list.loadDataId({});
        var all = Number(q("select count(*) from anagrafica where source!=3"));
        compare(rowsOf(list.grid), all);
        compare(list.title, "Amministratori del progetto");
        verify(list.grid.cellValue(0, 1) > 0); // delete shown
        compare(list.grid.cellValue(0, 3), 0); // no link column

        list.loadDataId({ nodo: node });
        compare(list.title, "Amministratori del nodo: " + node);
        compare(rowsOf(list.grid), 1);
        compare(list.grid.cellValue(0, 1), 0); // no delete in the node mode
        verify(list.grid.cellValue(0, 3) > 0); // unlink

        list.loadDataId({ canLink: true, link: node });
        compare(rowsOf(list.grid), all);
        var linked = 0;
        for (var r = 0; r < rowsOf(list.grid); ++r)
            linked += list.grid.cellValue(r, 3) > 0 ? 0 : 1;
        compare(linked, 1); // no link button on the entry already linked

        // Search text is a value, quotes included; the box keeps entries without links.
        list.loadDataId({});
        list.searchText = "impresa 1' or '1'='1";
        verify(list.loadData());
        compare(rowsOf(list.grid), 0);
        list.searchText = "";
        list.withoutLink = true;
        list.loadData();
        compare(rowsOf(list.grid), Number(q("select count(*) from anagrafica a where source!=3 and not exists(select 1 from " +
                                             "anagrafica_nodi l where l.code_anagrafica=a.code and l.source!=3)")));

        // Rights: delete and link need canDo(7).
        list.withoutLink = false;
        list.loadDataId({ nodo: node });
        s.userPriv = 8;
        verify(!list.linkEntry(list.grid.cellValue(0, 0)));
        compare(lastMessage(), "Autorizzazione/Non hai i diritti per questa operazione");
        s.userPriv = 1;
        verify(list.linkEntry(list.grid.cellValue(0, 0)));
        compare(rowsOf(list.grid), 0);

        // Copy and paste onto the node.
        list.loadDataId({ selectAndClose: true });
        list.copyEntry(list.grid.cellValue(0, 0));
        compare(s.anagCopiata, list.grid.cellValue(0, 0));
        compare(s.pops, 1);
        list.loadDataId({ nodo: node });
        verify(list.pasteCopied());
        compare(rowsOf(list.grid), 1);
    }

    function test_registryPanel() {
        var node = q("select code from nodi_pt order by pkid desc limit 1");
        var panel = s.make("AnagraficaPanel");
        panel.setDoc(0, node);
        verify(!panel.save());
        compare(lastMessage(), "Salvataggio/Impossibile continuare\nManca tipo denominazione");
        panel.denom = " nuova ditta ";
        verify(panel.save());
        var code = q("select code from anagrafica where denom='NUOVA DITTA'");
        verify(ediDb.hasLinkAnagraficaNodi(node, code));
        compare(q("select cache_num_anag from nodi_pt where code='" + node + "'"),
                q("select count(*) from anagrafica_nodi where code_ntt='" + node + "' and source!=3"));
    }

    function test_mapPanelFilterCalls() {
        var p = s.make("AnagraficaMapPanel");
        compare(findChild(p, "entryName").text, "Selezionare anagrafica");
        var code = q("select code from anagrafica order by pkid limit 1");
        s.anagCopiata = code;
        p.pageShown();
        compare(p.code, code);
        s.map.calls = [];
        p.filter = true;
        compare(s.map.calls, ["setNodesAnagFilter " + code, "processMapZoom"]);
        verify(findChild(p, "zoomNodes").enabled);
        // Hiding the panel removes the filter.
        p.visible = false;
        verify(!p.filter);
        compare(s.map.calls.slice(2), ["setNodesAnagFilter ", "processMapZoom"]);
    }
}
