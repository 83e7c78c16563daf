// The project administration pages in the real main window, on the real model and server
// client against the project-server double.
#include <QtTest>
#include "kvtestmain.h"

#include <QQmlComponent>
#include <QQuickItem>

#include "importfolder.h"
#include "mainwindow.h"
#include "pagedriver.h"
#include "serverfixture.h"

// Each test opens one administration page or panel with PageDriver, acts through the page's own
// functions and checks two sides: the text the user reads and what reached the server double.
// login() fixes the user and the privilege before a page is pushed, and the same action is often
// repeated with a different privilege, session or canned reply to reach the next guard. Replies
// arrive through the event loop, so results that depend on the server are awaited with the QTRY
// macros. The fixture and the window are made anew by init() for each test.
class TestProjectAdminPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    // Not owned: a shortcut to the window inside m_main, set again by init() after each load.
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    // The rows of a list are made without an object parent: search the shown items.
    static QQuickItem* shownItem(QObject* page, const QString& name)
    {
        // The cast gives null for a null page and for an object that is not a visual item, and the
        // search then ends here.
        auto* root = qobject_cast<QQuickItem*>(page);
        // A hidden item ends the search of its whole branch, so a match is an item that is itself
        // visible.
        if (!root || !root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        // Depth first through the visual children, parent before child: if two shown items bear
        // the name, the first one met is returned.
        for (QQuickItem* c : root->childItems()) {
            if (QQuickItem* found = shownItem(c, name))
                return found;
        }
        return nullptr;
    }
    static QString dialog(QObject* o, const char* name = "pageDlg")
    {
        // The dialog must exist under the given object, as its properties are read directly. Title
        // and text are joined so that one comparison checks both, as in "Errore|Non hai i diritti
        // necessari".
        const QObject* d = kvtest::PageDriver::child(o, name);
        return d->property("title").toString() + "|" + d->property("text").toString();
    }
    // Takes the place of a login form: the name goes into the model's metadata and the privilege
    // into the window. Call it before pushing the page, so the page is built with both in place.
    void login(const QString& user, int priv)
    {
        QVERIFY(m_f->model().setMetadata("last_user", user));
        m_window->setProperty("userPriv", priv);
    }
    // Asks the services to describe the project instead of reading the page, so a test can tell a
    // saved status from one that is only shown.
    QString serverStatus(int pkid) { return m_f->services->describeProject(pkid).value("status").toString(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        m_f = std::make_unique<ServerFixture>();
        QVERIFY(m_f->ready());
        // The && keeps the order: prepareSeed() runs only after fetchAPIServer() has succeeded,
        // and both come before the window is loaded.
        QVERIFY(m_f->services->fetchAPIServer() && m_f->services->prepareSeed());
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        m_pages.setWindow(m_window);
    }
    void cleanup()
    {
        // The window is dropped before the fixture, whose model and services its pages work on.
        m_main.reset();
        m_f.reset();
    }

    void withoutAProjectOnlyTheDownloadShows()
    {
        // Project number 0 stands for no project: the page then offers the download group in place
        // of the project group.
        QObject* page = m_pages.push("FormProjectStatus.qml", 0);
        QVERIFY(page);
        QVERIFY(m_pages.child(page, "downloadGroup")->property("visible").toBool());
        QVERIFY(!m_pages.child(page, "projectGroup")->property("visible").toBool());
        QCOMPARE(m_pages.child(page, "variantLabel")->property("text").toString(), QStringLiteral("PRINCIPALE"));
    }

    void statusChangeRightsGuardsAndSave()
    {
        login("progettista", 0);
        QObject* page = m_pages.push("FormProjectStatus.qml", 103);
        QVERIFY(page);
        QVERIFY(m_pages.child(page, "projectGroup")->property("visible").toBool());
        QVERIFY(!m_pages.child(page, "downloadGroup")->property("visible").toBool());
        // The variants come from the server after the page is shown, so the group appears later
        // than the project group checked above.
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(page, "variantsGroup")->property("visible").toBool(), 30000);
        QCOMPARE(m_pages.child(page, "variantsGroup")->property("title").toString(), QStringLiteral("Varianti (2)"));
        QCOMPARE(m_pages.call(page, "stateTextOf", QStringLiteral("V1")).toString(), QStringLiteral("In progettazione"));
        // Every state button as wide as the longest state: none is cut, and the column lines up.
        // The codes are narrower than their title, which the list's refill must not shrink.
        QQuickItem* codeTitle = shownItem(page, QStringLiteral("variantCodeTitle"));
        QVERIFY(codeTitle);
        // The rows are created by the list in its own time; they must all exist before their
        // widths are compared.
        QTRY_VERIFY(shownItem(page, QStringLiteral("state_V1")) && shownItem(page, QStringLiteral("state_V2"))
                    && shownItem(page, QStringLiteral("code_V1")));
        QQuickItem* longest = shownItem(page, QStringLiteral("state_V1"));
        // implicitWidth is the width the content asks for, so a button at least that wide shows
        // its text whole.
        QTRY_VERIFY(longest->width() >= longest->implicitWidth());
        QCOMPARE(shownItem(page, QStringLiteral("state_V2"))->width(), longest->width());
        QVERIFY(codeTitle->width() >= codeTitle->implicitWidth());
        QTRY_COMPARE(shownItem(page, QStringLiteral("code_V1"))->width(), codeTitle->width());

        // Privilege 0 is stopped at the first guard, and the page must not enter change mode on a
        // refusal.
        QVERIFY(m_pages.invoke(page, "changeStatusPressed"));
        QCOMPARE(dialog(page), QStringLiteral("Errore|Non hai i diritti necessari"));
        QVERIFY(!page->property("changing").toBool());

        m_window->setProperty("userPriv", 1);
        // A non-zero edit_ses stands for an open edit session. The page is reloaded after each
        // change of it, here and when it goes back to 0, so that it works on the new value.
        QVERIFY(m_f->model().setMetadata_i("edit_ses", 9));
        QVERIFY(m_pages.invoke(page, "loadData", 103));
        QVERIFY(m_pages.invoke(page, "changeStatusPressed"));
        QCOMPARE(dialog(page), QStringLiteral("Errore|Hai aperto una sessione di modifica, devi chiuderla"));
        QVERIFY(m_f->model().setMetadata_i("edit_ses", 0));
        QVERIFY(m_pages.invoke(page, "loadData", 103));

        // The button has two roles: the first press only enters change mode and turns its text
        // into SALVA, and the next press sends the status to the server.
        QVERIFY(m_pages.invoke(page, "changeStatusPressed"));
        QVERIFY(page->property("changing").toBool());
        QCOMPARE(m_pages.child(page, "changeButton")->property("text").toString(), QStringLiteral("SALVA"));
        // In change mode a status other than execution refuses a new variant, whatever is saved.
        m_pages.child(page, "statusBox")->setProperty("currentIndex", 3);
        // Kept for the end of the test, where the server must hold this same status. It must
        // differ from 2, the execution status, or the refusal of a new variant below would not be
        // reached.
        const int chosen = m_pages.call(page, "shownStatus").toInt();
        QVERIFY(chosen != 2);
        QVERIFY(m_pages.invoke(page, "createVariantPressed"));
        QCOMPARE(dialog(page),
                 QStringLiteral("Errore|Non puoi creare varianti\nLo stato del progetto deve essere ESECUZIONE"));
        // The server refuses while an edit session is open on the project.
        QVERIFY(m_f->server.cannedReply("/tivel/services/kvcoll/editProject", 200, R"({"status":"KO"})"));
        QVERIFY(m_pages.invoke(page, "changeStatusPressed"));
        QCOMPARE(dialog(page), QStringLiteral("Errore|Non riesco ad aggiornare lo stato\nVerifica che non ci siano "
                                              "sessioni di modifica in corso"));
        // A refused save leaves the page in change mode with the choice intact, so the user can
        // simply press again.
        QVERIFY(page->property("changing").toBool());
        // The canned reply was used up by the press before; this one gets the double's own answer
        // and is saved.
        QVERIFY(m_pages.invoke(page, "changeStatusPressed"));
        QVERIFY(!page->property("changing").toBool());
        QCOMPARE(serverStatus(103), QString::number(chosen));
    }

    void variantCreatedInExecution()
    {
        // The page is opened on the loaded project, whose synchronisation log lets it post.
        login("progettista", 4);
        QVERIFY(m_f->model().newProject(103, "PJ103", "Progetto", QDateTime::currentDateTime(), 0, 0, 2, 0, 1, "", 0,
                                        QString()));
        QVERIFY(m_f->services->syncDecodes());
        QObject* page = m_pages.push("FormProjectStatus.qml", 103);
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(page, "variantsGroup")->property("visible").toBool(), 30000);
        // As with the status, the first press only opens the entry of the title and the second one
        // creates the variant with the text typed in between.
        QVERIFY(m_pages.invoke(page, "createVariantPressed"));
        QVERIFY(page->property("creating").toBool());
        m_pages.child(page, "variantTitle")->setProperty("text", QStringLiteral("Nuovo ramo"));
        QVERIFY(m_pages.invoke(page, "createVariantPressed"));
        // The new count proves that the list was read again after the creation: the project starts
        // with two variants.
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.child(page, "variantsGroup")->property("title").toString(),
                                  QStringLiteral("Varianti (3)"), 30000);
        QVERIFY(!page->property("creating").toBool());
    }

    void statePanelMovesTheVariant()
    {
        login("revisore", 2);
        QObject* page = m_pages.push("FormProjectStatus.qml", 101);
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(page, "variantsGroup")->property("visible").toBool(), 30000);
        QVERIFY(m_pages.invoke(page, "openStateOf", QStringLiteral("V2")));
        QObject* panel = m_pages.child(page, "statePanel");
        QVERIFY(m_pages.child(page, "statePopup")->property("visible").toBool());
        QCOMPARE(m_pages.child(panel, "stateText")->property("text").toString(), QStringLiteral("In controllo"));
        // The missing mode is reported before the missing right: this user has no right to accept,
        // yet first gets the message about the mode. Once a mode is picked, the same call reaches
        // the check of the rights.
        QVERIFY(m_pages.invoke(panel, "accept"));
        QCOMPARE(dialog(panel, "panelDlg"),
                 QStringLiteral("Errore|Devi scegliere\nuna modalità di importazione avanzamento"));
        m_pages.child(panel, "modeBox")->setProperty("currentIndex", 2);
        m_pages.call(panel, "accept"); // a supervisor does not accept
        QCOMPARE(dialog(panel, "panelDlg"), QStringLiteral("Errore|Non hai i diritti necessari"));
        // clicked is emitted through the meta-object, so the button's own handler runs without
        // mouse events or screen positions. The help text shown belongs to the mode picked above,
        // index 2.
        QVERIFY(QMetaObject::invokeMethod(m_pages.child(panel, "helpButton"), "clicked"));
        QCOMPARE(dialog(panel, "panelDlg"),
                 QStringLiteral("Info|Lo stato di avanzamento verrà importato\nsolo per gli oggetti nuovi della variante"));

        // Another user moved it first.
        QVERIFY(m_f->services->updateVarianteStatus(101, "V2", 1, 0, 0) == QStringLiteral("ok"));
        QVERIFY(m_pages.invoke(panel, "moveTo", 0, 0));
        QCOMPARE(dialog(panel, "panelDlg"),
                 QStringLiteral("Errore|Lo stato della variante è stato cambiato da un altro utente"));
        // The reply is given by hand, so the message for open edit sessions can be checked without
        // opening a session on the double.
        QVERIFY(m_f->server.cannedReply("/tivel/services/kvcoll/changeVariante", 200, R"({"status":"EDITS"})"));
        QVERIFY(m_pages.invoke(panel, "moveTo", 0, 0));
        QCOMPARE(dialog(panel, "panelDlg"), QStringLiteral("Errore|Ci sono delle sessioni di modifica aperte sulla variante"));

        // A move that goes through closes the panel and the page reloads the list.
        QVERIFY(m_pages.invoke(page, "openStateOf", QStringLiteral("V1")));
        QCOMPARE(m_pages.child(panel, "stateText")->property("text").toString(), QStringLiteral("In progettazione"));
        QVERIFY(QMetaObject::invokeMethod(m_pages.child(panel, "toControl"), "clicked"));
        QTRY_VERIFY(!m_pages.child(page, "statePopup")->property("visible").toBool());
        // Read from the page and not from the panel: the list must have been loaded again for the
        // new state to show here.
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.call(page, "stateTextOf", QStringLiteral("V1")).toString(), QStringLiteral("In controllo"),
                                  30000);
    }

    void membersPanelSetsTheContractors()
    {
        login("progettista", 1);
        QObject* page = m_pages.push("FormProjectStatus.qml", 101);
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(page, "variantsGroup")->property("visible").toBool(), 30000);
        QVERIFY(m_pages.invoke(page, "openMembersOf", QStringLiteral("V1")));
        // The popup is shown only some time after the call, so the panel is not read before it is
        // visible.
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(page, "membersPopup")->property("visible").toBool(), 30000);
        QObject* panel = m_pages.child(page, "membersPanel");
        // A variant without contractors is open to everybody, and the label says so instead of
        // staying empty.
        QCOMPARE(m_pages.child(panel, "contractorsLabel")->property("text").toString(), QStringLiteral("Acesso libero"));

        QVERIFY(m_pages.invoke(panel, "editUsers"));
        QObject* list = m_pages.child(panel, "usersList");
        QVERIFY(list);
        QVERIFY(m_pages.invoke(list, "addPressed"));
        // The list of users is asked from the server, and adding turns true once it can be used;
        // only then is the request looked up in the double's record.
        QTRY_VERIFY_WITH_TIMEOUT(list->property("adding").toBool(), 30000);
        const QString query = m_f->calls("users").last().query;
        // Only enabled users are asked for, and the groups VM and MRV are left out by the server,
        // not by the page. endsWith() also pins the end of the list of groups: a third one would
        // fail here.
        QVERIFY2(query.contains("enabled=1") && query.endsWith("gexclude=VM,MRV"), qPrintable(query));
        // Part of a name with blanks around it: "ester" is contained in "esterno", the user linked
        // next.
        list->setProperty("search", QStringLiteral(" ester "));
        QVERIFY(m_pages.invoke(list, "refresh"));
        QVERIFY(m_pages.invoke(list, "link", QStringLiteral("esterno")));
        QVERIFY(QMetaObject::invokeMethod(m_pages.child(list, "closeButton"), "clicked"));
        // The label follows the choice when the list closes, before anything has been saved.
        QTRY_COMPARE(m_pages.child(panel, "contractorsLabel")->property("text").toString(), QStringLiteral("esterno"));

        QVERIFY(QMetaObject::invokeMethod(m_pages.child(panel, "saveUsersButton"), "clicked"));
        // The popup closes by itself once the save has gone through, so its closing is the signal
        // to look at the server.
        QTRY_VERIFY(!m_pages.child(page, "membersPopup")->property("visible").toBool());
        // The members are asked for again, so the check rests on what the server stored and not on
        // the panel's own list.
        QVERIFY(m_f->model().askVariantiMembers(101, "V1"));
        QVERIFY(!awaitSignal(m_f->model(), &EdiModel::variantiMembersReady).isEmpty());
        bool found = false;
        // The user must be there with role 2, the role a contractor gets; a match on the name
        // alone would accept another role.
        for (const QVariant& m : m_f->model().getServerVarList())
            found = found || (m.toMap().value("user") == "esterno" && m.toMap().value("role") == 2);
        QVERIFY(found);
    }

    void manageFormEditsAProjectNotLoaded()
    {
        login("amministratore", 128);
        // The page takes its project from the model and not from an argument, so this must be set
        // before the push.
        m_f->model().setCurrentNetProjectToManage(102);
        QObject* page = m_pages.push("ProjectManageForm.qml");
        QVERIFY(page);
        QVERIFY(page->property("known").toBool());
        QVERIFY(!m_pages.child(page, "nameField")->property("text").toString().isEmpty());
        QCOMPARE(m_pages.child(page, "designers")->property("text").toString(), QStringLiteral("progettista"));

        // Index -1 is a box with nothing chosen. The province is checked before the town, so the
        // province gets a valid index again before the town's message can be reached.
        m_pages.child(page, "provinceBox")->setProperty("currentIndex", -1);
        QVERIFY(m_pages.invoke(page, "save"));
        QCOMPARE(dialog(page), QStringLiteral("Lavorazione|Impossibile continuare\nNon hai selezionato la provincia"));
        m_pages.child(page, "provinceBox")->setProperty("currentIndex", 0);
        m_pages.child(page, "townBox")->setProperty("currentIndex", -1);
        QVERIFY(m_pages.invoke(page, "save"));
        QCOMPARE(dialog(page), QStringLiteral("Lavorazione|Impossibile continuare\nNon hai selezionato il comune"));
        // Brings back the project's own province and town, which the two refusals above had
        // overwritten, so that the save below is valid.
        QVERIFY(m_pages.invoke(page, "loadData"));

        m_pages.child(page, "nameField")->setProperty("text", QStringLiteral("Rinominato"));
        QVERIFY(m_pages.call(page, "save").toBool());
        // A successful save leaves the page, and this waits for another one to become current.
        // From here on page is no longer used.
        QTRY_VERIFY(m_pages.current() != page);
        QCOMPARE(m_f->services->describeProject(102).value("descr").toString(), QStringLiteral("Rinominato"));
        // Managing a project must not make it the current one: the program still has no project
        // loaded.
        QCOMPARE(m_f->model().getCurrentNetProject(), 0);
    }

    void manageFormRefusedForADesigner()
    {
        login("progettista", 1);
        m_f->model().setCurrentNetProjectToManage(102);
        QObject* page = m_pages.push("ProjectManageForm.qml");
        m_pages.child(page, "nameField")->setProperty("text", QStringLiteral("Non mio"));
        // The refusal shows only in the returned value and in the page staying open, so the server
        // is asked as well to prove that the name did not change.
        QVERIFY(!m_pages.call(page, "save").toBool());
        QCOMPARE(m_pages.current(), page); // stays, without a message
        QVERIFY(m_f->services->describeProject(102).value("descr").toString() != QStringLiteral("Non mio"));
    }

    void loadPageRefusesThenImports()
    {
        login("amministratore", 128);
        QObject* page = m_pages.push("ProjectLoadForm.qml");
        QVERIFY(page);
        QTemporaryDir dir;
        QString error;
        // Real layers: the double reads the nodes and routes it is sent.
        QVERIFY2(sampleproject::writeImportFolder(sampleproject::Options(), 0, dir.path(), &error), qPrintable(error));
        // The folder is given as a file URL here, while the network plan test gives a plain path.
        m_pages.child(page, "folderField")->setProperty("text", QUrl::fromLocalFile(dir.path()).toString());
        QCOMPARE(m_pages.call(page, "groupId").toString(), QStringLiteral("MRV"));
        // A place that has municipalities.
        bool placed = false;
        // Looks for the first province with towns by walking the regions and their provinces. The
        // change functions are invoked by hand after each index, because the lists counted next
        // are refilled by them. When placed turns true both loops stop, and the boxes stay on the
        // place found.
        const int regions = page->property("regions").toList().size();
        for (int r = 0; r < regions && !placed; ++r) {
            m_pages.child(page, "regionBox")->setProperty("currentIndex", r);
            QVERIFY(m_pages.invoke(page, "regionChanged"));
            const int provinces = page->property("provinces").toList().size();
            for (int p = 0; p < provinces && !placed; ++p) {
                m_pages.child(page, "provinceBox")->setProperty("currentIndex", p);
                QVERIFY(m_pages.invoke(page, "provinceChanged"));
                placed = !page->property("towns").toList().isEmpty();
            }
        }
        QVERIFY(placed);
        // Remembered because the box is emptied below to provoke a refusal and must then return to
        // this same place.
        const int province = m_pages.child(page, "provinceBox")->property("currentIndex").toInt();

        m_pages.child(page, "formatBox")->setProperty("currentIndex", 2);
        // The format is judged together with the group: index 2 does not go with MRV, the group
        // the page starts with.
        QVERIFY(m_pages.invoke(page, "check"));
        QCOMPARE(dialog(page), QStringLiteral("Campo [Formato:]|Il formato scelto\nNon è compatibile con il gruppo scelto"));
        m_pages.child(page, "formatBox")->setProperty("currentIndex", 0);
        m_pages.child(page, "provinceBox")->setProperty("currentIndex", -1);
        QVERIFY(m_pages.invoke(page, "load"));
        QCOMPARE(dialog(page), QStringLiteral("Lavorazione|Impossibile continuare\nNon hai selezionato la provincia"));
        // The refusal must come before the first request, or a project without a province would
        // already exist on the server.
        QVERIFY(m_f->server.requestsTo("/tivel/services/kvcoll/newProject").isEmpty());
        m_pages.child(page, "provinceBox")->setProperty("currentIndex", province);
        // Setting the index again is not enough: the towns that belong to the province have to be
        // filled in as well.
        QVERIFY(m_pages.invoke(page, "provinceChanged"));

        // Only a check that ends with Ok enables the load button.
        QVERIFY(m_pages.invoke(page, "check"));
        QCOMPARE(m_pages.child(page, "checkStatus")->property("text").toString(), QStringLiteral("Ok"));
        QVERIFY(m_pages.child(page, "loadButton")->property("enabled").toBool());
        QVERIFY(!m_pages.child(page, "descrField")->property("text").toString().isEmpty()); // the municipality's name
        QVERIFY(m_pages.invoke(page, "load"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.child(page, "loadStatus")->property("text").toString(), QStringLiteral("Fine"), 120000);
        // The button is disabled again after a finished load, so the same project is not sent
        // twice by a second press.
        QVERIFY(!m_pages.child(page, "loadButton")->property("enabled").toBool());
    }

    void networkPlanPageNeedsAKnownProject()
    {
        login("amministratore", 128);
        // A number the program does not know: the page opens, but there is nothing to check or
        // load.
        m_f->model().setCurrentNetProjectToManage(9999);
        QObject* unknown = m_pages.push("ProjectLoadPNIForm.qml");
        QVERIFY(!m_pages.child(unknown, "checkButton")->property("enabled").toBool());
        // The page is closed and pushed again, so that the next one is built with the other
        // project.
        QVERIFY(m_pages.call(m_window, "popStackView").toBool());

        m_f->model().setCurrentNetProjectToManage(101);
        QObject* page = m_pages.push("ProjectLoadPNIForm.qml");
        QVERIFY(m_pages.child(page, "checkButton")->property("enabled").toBool());
        QVERIFY(!m_pages.child(page, "projectField")->property("text").toString().isEmpty());
        QTemporaryDir dir;
        QString error;
        // The folder is written for the kind of plan at index 1 of the type box. With index 0 the
        // check looks for planimetria.dbf and does not find it, so the same folder gives first a
        // refusal and then a pass.
        QVERIFY2(sampleproject::writePniFolder(sampleproject::Options(), 1, dir.path(), &error), qPrintable(error));
        m_pages.child(page, "folderField")->setProperty("text", dir.path());
        m_pages.child(page, "typeBox")->setProperty("currentIndex", 0);
        QVERIFY(m_pages.invoke(page, "check"));
        QCOMPARE(m_pages.child(page, "checkStatus")->property("text").toString(), QStringLiteral("File: planimetria.dbf non trovato"));
        QVERIFY(!m_pages.child(page, "loadButton")->property("enabled").toBool());
        m_pages.child(page, "typeBox")->setProperty("currentIndex", 1);
        QVERIFY(m_pages.invoke(page, "check"));
        QVERIFY(m_pages.child(page, "loadButton")->property("enabled").toBool());
        QVERIFY(m_pages.invoke(page, "load"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.child(page, "loadStatus")->property("text").toString(), QStringLiteral("Fine"), 120000);
        // Index 1 in the box travels as type=2. The query is parsed, so the position of the
        // parameter does not matter.
        QCOMPARE(QUrlQuery(m_f->server.requestsTo("/tivel/services/kvcoll/finalizeLoad").last().query)
                     .queryItemValue("type"),
                 QStringLiteral("2"));
    }

    void backgroundPanelOffersTheLayersWithData()
    {
        login("progettista", 1);
        QVERIFY(m_f->model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 1, 0, 1, "", 0,
                                        QString()));
        QQmlComponent component(m_main.engine.get(), QUrl(QStringLiteral("qrc:/MapDownloadPanel.qml")));
        // Made directly from its QML file, without a page around it. The unique_ptr deletes the
        // panel at the end of the test, before cleanup() takes the window away.
        std::unique_ptr<QObject> panel(component.create());
        QVERIFY2(panel, qPrintable(component.errorString()));
        // A popup needs a visual parent inside a window before it can open.
        panel->setProperty("parent", m_window->property("contentItem"));
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "open"));
        // opened turns true when the panel is fully shown, and busy turns false when the question
        // about the layers has been answered; the boxes are read only after both.
        QTRY_VERIFY_WITH_TIMEOUT(panel->property("opened").toBool() && !panel->property("busy").toBool(), 30000);
        // The generated project has rows in every layer: all ticked, sent in the panel's order.
        const QStringList order{"cno", "ripristini", "planimetria", "strade", "grafo", "aree_marvesta"};
        for (const QString& layer : order) {
            QObject* box = m_pages.child(panel.get(), qPrintable("box_" + layer));
            QVERIFY2(box && box->property("checked").toBool() && box->property("enabled").toBool(), qPrintable(layer));
        }
        QVERIFY(m_pages.child(panel.get(), "box_aree_marvesta")->property("visible").toBool()); // format 0
        m_pages.child(panel.get(), "box_cno")->setProperty("checked", false);

        // Without the filter no area limits the download, which is why the requests below end with
        // an empty bbox.
        m_pages.child(panel.get(), "filterBox")->setProperty("checked", false);
        QVERIFY(m_pages.invoke(panel.get(), "download"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.child(panel.get(), "outcome")->property("text").toString(),
                                  QStringLiteral("Completato con successo"), 60000);
        const auto layers = m_f->server.requestsTo("/tivel/services/kvcoll/getBackgroundLayer");
        // Six layers less the unticked cno make five requests, one for each layer.
        QCOMPARE(layers.size(), order.size() - 1);
        for (int i = 0; i < layers.size(); ++i) {
            // cno is first in the order and was left out, so request 0 must be for order.at(1),
            // ripristini. The '&' closes the name, so a longer name that begins the same way does
            // not match.
            QVERIFY2(layers.at(i).query.contains("layer=" + order.at(i + 1) + '&'), qPrintable(layers.at(i).query));
            QVERIFY(layers.at(i).query.endsWith("&bbox="));
        }

        QVERIFY(m_f->server.cannedReply("/tivel/services/kvcoll/getBackgroundLayer", 404, "{}"));
        // The outcome names the HTTP status and the service, so a user can report what failed.
        QVERIFY(m_pages.invoke(panel.get(), "download"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.child(panel.get(), "outcome")->property("text").toString(),
                                  QStringLiteral("Errore download, riprovare\n"
                                                 "Il server ha risposto con l'errore HTTP 404 a getBackgroundLayer"),
                                  60000);

        // A layer without data on the server stays unticked and disabled.
        QVERIFY(m_f->server.cannedReply("/tivel/services/kvcoll/getMaps", 200,
                                        R"({"data":[["strade",1],["cno",0]]})"));
        // Closed and opened again because the panel asks for the layers when it opens; the canned
        // answer would not be seen otherwise.
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "close"));
        QTRY_VERIFY_WITH_TIMEOUT(!panel->property("opened").toBool(), 30000);
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "open"));
        QTRY_VERIFY_WITH_TIMEOUT(panel->property("opened").toBool() && !panel->property("busy").toBool(), 30000);
        // Waiting for the layer that has data shows that the answer has been applied. Without this
        // the two checks on cno could pass on boxes that are still waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.child(panel.get(), "box_strade")->property("enabled").toBool(), 30000);
        QVERIFY(!m_pages.child(panel.get(), "box_cno")->property("enabled").toBool());
        QVERIFY(!m_pages.child(panel.get(), "box_cno")->property("checked").toBool());
    }
};

KV_TEST_MAIN(TestProjectAdminPages)
#include "tst_qml_projectadmin.moc"
