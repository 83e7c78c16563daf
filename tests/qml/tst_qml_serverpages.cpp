// The login, user-administration, project-choice and home pages on the real model and server
// client, against the project-server double.
#include <QtTest>
#include "filesizelimit.h"
#include "kvtestmain.h"

#include <QQuickItem>
#include <QQuickWindow>

#include "../sync/serverfixture.h"
#include "mainwindow.h"
#include "pagedriver.h"

namespace {

// URLs the client asked to open, recorded instead of reaching the desktop. It lives at file scope
// because the opener is installed once for the whole run; init() empties it before each test.
QList<QUrl> g_opened;

} // namespace

// Each test gets its own server double, client and main window, so accounts, groups and metadata
// changed by one do not reach the next. The tests drive pages through PageDriver and check three
// sides: what the page shows, what the model stored and which requests the double received.
// Answers come back through the event loop, hence the QTRY macros around whatever depends on one.
class TestServerPages : public QObject
{
    Q_OBJECT

private:
    // Owns the server double, the services and the model that the window works on, so it has to
    // outlive the window: created before startWindow(), destroyed after m_main.reset().
    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    // Borrowed from m_main and set again by startWindow(); not valid between cleanup() and the
    // next init().
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    void startWindow()
    {
        // A failing QVERIFY in a helper returns only from the helper, though the failure is
        // recorded. init() therefore calls this last, with nothing after it that would rely on the
        // window.
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        m_pages.setWindow(m_window);
    }
    QString dialogText() const
    {
        return m_pages.text(m_window, "msgDlg");
    }
    // Tile id -> icon name, as the list page shows them.
    static QMap<QString, QString> tiles(QObject* page, const char* idRole)
    {
        // Keyed by id, so the result is sorted by id and not by position; tileOrder() gives the
        // positions. Two rows with the same id would collapse into one entry, which the size
        // comparisons in the tests would show.
        QMap<QString, QString> out;
        // A page whose tiles are not an item model yields an empty map, so a polling caller goes
        // on waiting and then fails with a normal test message.
        auto* model = qobject_cast<QAbstractItemModel*>(page->property("tiles").value<QObject*>());
        if (!model)
            return out;
        // roleNames() maps number to name, so key() searches it backwards. An unknown name gives
        // 0, which is Qt's display role, and not an error.
        const int idKey = model->roleNames().key(idRole);
        const int iconKey = model->roleNames().key("iconName");
        for (int i = 0; i < model->rowCount(); ++i)
            out.insert(model->index(i, 0).data(idKey).toString(), model->index(i, 0).data(iconKey).toString());
        return out;
    }
    // Tile ids in the grid's order.
    static QStringList tileOrder(QObject* page, const char* idRole)
    {
        // The position of an id in this list is its model row, the index that the grid's
        // positionViewAtIndex expects. The keys of tiles() cannot serve for that, being
        // alphabetical.
        QStringList out;
        auto* model = qobject_cast<QAbstractItemModel*>(page->property("tiles").value<QObject*>());
        if (!model)
            return out;
        const int idKey = model->roleNames().key(idRole);
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data(idKey).toString();
        return out;
    }
    // Clicks a tile until its page is pushed: a click that lands while the grid is still
    // laying out its tiles on a loaded machine misses, and is tried again only while the
    // list is still the current page (never a second push).
    bool clickToOpen(QObject* page, const QString& name, const QString& title)
    {
        // Three rounds, each waiting up to 20 seconds for the title, so a page that does not open
        // fails after about a minute instead of hanging the run.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Once the list is no longer current, the click is skipped and the round only waits,
            // which covers a push that is slow to show its title. A click the driver reports as
            // failed ends the helper at once.
            if (m_pages.current() == page && !m_pages.click(page, name))
                return false;
            if (m_pages.waitFor([&] { return m_pages.currentTitle() == title; }, 20000))
                return true;
        }
        return false;
    }
    int posts(const QString& service) const
    {
        // Reads and saves go to the same service name, so the method has to be looked at; counting
        // all calls would include the requests that merely fill a page.
        int n = 0;
        for (const auto& r : m_f->calls(service))
            n += r.method == QLatin1String("POST") ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase()
    {
        // Comes before anything that resolves a standard path, so that settings and data go to
        // Qt's test locations and not to the user's own.
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
        // From here on, opening a file or folder only adds its URL to g_opened, which lets the
        // download test check what would have been opened.
        EdiServices::setFileOpener([](const QUrl& url) { g_opened << url; });
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        g_opened.clear();
        m_f = std::make_unique<ServerFixture>();
        QVERIFY(m_f->ready());
        // fetchAPIServer() runs only when prepareSeed() returns false; one of the two must succeed
        // before the window is loaded.
        QVERIFY(m_f->services->prepareSeed() || m_f->services->fetchAPIServer());
        startWindow();
    }

    void cleanup()
    {
        // The reverse of init(): the window and its pages go first, because they still refer to
        // the fixture's objects.
        m_main.reset();
        m_f.reset();
    }

    void loginFailsThenRoutesToThePage()
    {
        // The credentials come from the double's own account table, so the test stays right if the
        // seeded password changes.
        const auto admin = m_f->server.account("ADMIN");
        // makeLogin gets the page to open and the role it is for. The page itself is expected only
        // after a successful login, in place of the login page.
        QVERIFY(m_pages.invoke(m_window, "makeLogin", "DomainForm.qml", "ADMIN", true, QVariant()));
        QTRY_COMPARE(m_pages.currentTitle(), QStringLiteral("Login"));
        QObject* login = m_pages.current();
        m_pages.alias(login, "userField")->setProperty("text", admin.user);
        m_pages.alias(login, "passField")->setProperty("text", "wrong");
        QVERIFY(m_pages.invoke(login, "doLogin"));
        // The refusal comes from the server, so the text appears some time after doLogin returns.
        // Thirty seconds replace QTRY's default of five to allow for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(login->property("errorText").toString(), QStringLiteral("Nome utente o password errati"),
                                  30000);
        // Compares the object and not the title: the same login page must still be there, so that
        // the second attempt can reuse its fields.
        QCOMPARE(m_pages.current(), login);

        m_pages.alias(login, "passField")->setProperty("text", admin.password);
        QVERIFY(m_pages.invoke(login, "doLogin"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.currentTitle(), QStringLiteral("Admin"), 30000);
        QVERIFY(m_window->property("loginIsDone").toBool());
        // The successful login must also leave its traces in the work database: the user name as
        // typed and the role.
        QCOMPARE(m_f->model().getMetadata("last_user"), admin.user);
        QCOMPARE(m_f->model().getMetadata("last_role"), QStringLiteral("ADMIN"));
    }

    void userEditorChecksBeforeSending()
    {
        // The empty argument opens the editor for a new user; the user list test opens it for an
        // existing one, where the id is locked.
        QObject* editor = m_pages.push("/vrelt/usermgm/UserEdit.qml", "");
        QVERIFY(editor);
        // The groups come from the server and loading ends separately. Both are awaited before the
        // fields are filled, so that a late answer cannot interfere with the typed values.
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.alias(editor, "groupModel")->property("count").toInt() > 0, 30000);
        QTRY_VERIFY(!editor->property("loading").toBool());
        // A hyphen and a space are each outside the permitted letters, digits, '.' and '_'. save()
        // must return false and explain itself in the dialog without waiting for a server.
        for (const char* refused : {"bad-id", "a b"}) {
            m_pages.alias(editor, "idField")->setProperty("text", refused);
            QVERIFY(!m_pages.call(editor, "save").toBool());
            QVERIFY(dialogText().contains("può contenere solo"));
        }
        m_pages.alias(editor, "idField")->setProperty("text", "");
        QVERIFY(!m_pages.call(editor, "save").toBool());
        QVERIFY(dialogText().contains("Devi compilare [User ID]"));
        // Runs the events already queued, so a request that save() had merely scheduled gets its
        // chance to start before the check.
        QTest::qWait(0);
        for (const auto& r : m_f->calls("users"))
            QVERIFY(r.method != "POST");

        // The dot is one of the permitted signs, so this id passes the check that stopped the two
        // above.
        m_pages.alias(editor, "idField")->setProperty("text", "nuovo.revisore");
        m_pages.alias(editor, "passField")->setProperty("text", "Pw.1234");
        editor->setProperty("roleIndex", 2); // "Review"
        QVERIFY(m_pages.call(editor, "save").toBool());
        // isEmpty() is tested first because last() on an empty list is not allowed. The method is
        // part of the condition since earlier requests to the same service need not be saves.
        QTRY_VERIFY_WITH_TIMEOUT(!m_f->calls("users").isEmpty() && m_f->calls("users").last().method == "POST", 30000);
        // Copied before the page closes: a request made afterwards could take the last place in
        // the list.
        const auto posted = m_f->calls("users").last();
        QTRY_VERIFY_WITH_TIMEOUT(m_pages.currentTitle() != QStringLiteral("Edit Utente"), 30000);
        QCOMPARE(posted.method, QStringLiteral("POST"));
        // The role travels as a code, not as the index: roleIndex 2 is sent as "REV".
        QCOMPARE(QUrlQuery(posted.query).queryItemValue("role"), QStringLiteral("REV"));
        // The test ticks no group, and the request says so with an explicit CLEAR instead of
        // leaving the value empty.
        QCOMPARE(QUrlQuery(posted.query).queryItemValue("groups"), QStringLiteral("CLEAR"));
    }

    void choicePagesKeepTheirSelection()
    {
        // No login runs in this test; the user name is written straight into the metadata.
        QVERIFY(m_f->model().setMetadata("last_user", "amministratore"));
        QObject* manage = m_pages.push("ProjectManageChooseForm.qml");
        QVERIFY(manage);
        QObject* chooser = m_pages.alias(manage, "chooser");
        QVariantList projects = chooser->property("projects").toList();
        // Pick a region with at least two projects on the first province ("QUALSIASI").
        QObject* regions = m_pages.alias(chooser, "regionBox");
        // Stops at the first region that offers two projects. If the region shown at the start
        // already does, the loop body does not run and that region stays selected. loadProvinces
        // is invoked by hand after each change of index, and the projects are then read again.
        for (int r = 0; projects.size() < 2 && r < regions->property("count").toInt(); ++r) {
            regions->setProperty("currentIndex", r);
            QVERIFY(m_pages.invoke(chooser, "loadProvinces"));
            projects = chooser->property("projects").toList();
        }
        // Index 1 is used below, both in the box and in the list, so a single project would not
        // do.
        QVERIFY(projects.size() >= 2);
        // The entry's text: name, load time in the Italian short format, status.
        const QVariantMap first = projects.first().toMap();
        // The expected text names the Italian locale explicitly, so the comparison does not depend
        // on the language of the machine running the test.
        QCOMPARE(first.value("descrext").toString(),
                 QStringLiteral("%1 (%2) - %3")
                     .arg(first.value("descr").toString(),
                          QLocale(QLocale::Italian, QLocale::Italy)
                              .toString(first.value("dt_load").toDateTime(), QLocale::ShortFormat),
                          first.value("status_d").toString()));
        QObject* box = m_pages.alias(chooser, "projectBox");
        // The second entry on purpose: a reload that fell back to the first would go unnoticed if
        // the first had been chosen.
        box->setProperty("currentIndex", 1);
        const int chosen = chooser->property("selectedPkid").toInt();
        QVERIFY(m_pages.invoke(chooser, "loadProjects"));
        QCOMPARE(chooser->property("selectedPkid").toInt(), chosen);
        QVERIFY(m_pages.pop());

        // The download page has to find this same project again from stored settings alone: group,
        // region, province and project are written first, then the page is pushed.
        const QVariantMap wanted = projects.at(1).toMap();
        // A project with formato 1 belongs to VM, and one with another value is looked up under
        // MRV. The type box must then stand at index 1 for VM and at 2 for MRV.
        const QString group = wanted.value("formato").toInt() == 1 ? "VM" : "MRV";
        QVERIFY(m_f->model().setSetting("dwn_group", group));
        // The setting holds the region's pkid, not its place in the box, so the row behind the
        // current index is looked up in the box's model.
        QVERIFY(m_f->model().setSetting("dwn_regi", regions->property("model").toList()
                                                        .at(regions->property("currentIndex").toInt()).toMap()
                                                        .value("pkid").toString()));
        QVERIFY(m_f->model().setSetting("dwn_prov", "0"));
        QVERIFY(m_f->model().setSetting("dwn_pj", wanted.value("pkid").toString()));
        QObject* download = m_pages.push("ProjectDownloadForm.qml");
        QVERIFY(download);
        QObject* dChooser = m_pages.alias(download, "chooser");
        // The chooser is examined only once it reports ready; before that its boxes need not show
        // the stored choice yet.
        QTRY_VERIFY(dChooser->property("ready").toBool());
        QCOMPARE(m_pages.alias(dChooser, "typeBox")->property("currentIndex").toInt(), group == "VM" ? 1 : 2);
        QCOMPARE(dChooser->property("selectedPkid").toInt(), wanted.value("pkid").toInt());
    }

    void newerRemoteChangeBlocksTheSession()
    {
        QVERIFY(m_f->model().setMetadata("last_user", "progettista"));
        // The local project has the same number, 101, as the one whose update time is set on the
        // server double; that number ties the two together.
        QVERIFY(m_f->model().newProject(101, "P101", "Progetto", QDateTime::currentDateTime(), 0, 0, 1, 0, 1, "", 0, ""));
        // The last local sync is four years older than the server's change: 1 January 2020 here, 1
        // January 2024 there. The two sides write their times differently, with separators here
        // and as plain digits on the server, so the comparison has to bridge both forms.
        QVERIFY(m_f->model().setMetadata("dt_sync", "2020-01-01 00:00:00"));
        QVERIFY(m_f->server.setProjectUpdate(101, "20240101000000"));
        QObject* home = m_pages.current();
        QVERIFY(home);
        QVERIFY(m_pages.invoke(home, "startEditSession"));
        // Read without polling: the check against the server has to be finished, and the dialog
        // filled, by the time startEditSession returns.
        QVERIFY(dialogText().contains("Devi prima aggiornare i dati dal server"));
        // The dialog alone would not prove the block. What counts is that the server received no
        // request to start an edit.
        QVERIFY(m_f->calls("startEdit").isEmpty());
    }

    // Tiles of the double's accounts: icon by role and activity, inactive ones on demand; a
    // tile opens its user, and the list comes back whole after the editor's one-user answer.
    void userListShowsAccountsAndOpensThem()
    {
        QObject* list = m_pages.push("/vrelt/usermgm/UserList.qml");
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(tiles(list, "userId").contains("amministratore"), 30000);
        QVERIFY(!m_f->calls("decoUpdates").isEmpty()); // the decode tables are brought up to date first
        const auto shown = tiles(list, "userId");
        QCOMPARE(shown.value("amministratore"), QStringLiteral("user-shield-solid"));
        QCOMPARE(shown.value("progettista"), QStringLiteral("user-edit-solid"));
        QCOMPARE(shown.value("osservatore"), QStringLiteral("user-solid"));
        QCOMPARE(shown.value("revisore"), QStringLiteral("user-check-solid"));
        QVERIFY(!shown.contains("cessato"));
        // Exactly one account is missing from the list, the inactive "cessato"; a second hidden
        // account would break the count.
        QCOMPARE(shown.size(), m_f->server.seededAccounts().size() - 1);

        list->setProperty("hideInactive", false);
        // The filter is applied while loading, so the test asks for a reload after changing it and
        // then waits for the hidden account to appear.
        QVERIFY(QMetaObject::invokeMethod(list, "loadData"));
        QTRY_VERIFY_WITH_TIMEOUT(tiles(list, "userId").contains("cessato"), 30000);
        QCOMPARE(tiles(list, "userId").value("cessato"), QStringLiteral("user-slash-solid"));

        QObject* groupsItem = list->findChild<QObject*>("groupsItem");
        QVERIFY(groupsItem);
        QVERIFY(!groupsItem->property("enabled").toBool()); // never for this application

        // Every id whole under its tile, the longest ("amministratore") too: read once the tile
        // is laid out (a new tile's label is measured at its first width, before the grid
        // gives it its own; a tile just made may have no label yet). The grid makes only the
        // tiles in and near its view, so each one is scrolled into view first.
        QObject* grid = list->findChild<QObject*>("userGrid");
        QVERIFY(grid);
        // Taken from the model once, because the loop below walks the ids alphabetically while the
        // grid wants the row of each.
        const QStringList order = tileOrder(list, "userId");
        for (const QString& id : tiles(list, "userId").keys()) {
            // Q_ARG needs the exact parameter type, and indexOf may return a wider integer, hence
            // the cast to int.
            QVERIFY(QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, int(order.indexOf(id))),
                                              Q_ARG(int, 4 /* GridView.Contain */)));
            // Declared outside the macro because the assignment is part of the polled condition:
            // the search is repeated until the tile's label exists, and the next check uses what
            // it found.
            QQuickItem* label = nullptr;
            QTRY_VERIFY2((label = m_pages.findItem(qobject_cast<QQuickItem*>(list), "label_" + id)) != nullptr,
                         qPrintable(id));
            QTRY_VERIFY2(!label->property("truncated").toBool(), qPrintable(id));
        }
        // The loop leaves the view at whichever id came last, so it is put back to a known place
        // before tiles are clicked.
        QVERIFY(QMetaObject::invokeMethod(grid, "positionViewAtBeginning"));

        // A reviewer opens like the other roles, with its role chosen.
        QVERIFY(clickToOpen(list, "tile_revisore", QStringLiteral("Edit Utente")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_pages.current()->property("loading").toBool(), 30000);
        // The same index that the new-user test sends as "REV", here reached the other way, from
        // the stored role to the box.
        QCOMPARE(m_pages.current()->property("roleIndex").toInt(), 2);
        // The password's placeholder fits its field.
        QObject* pass = m_pages.alias(m_pages.current(), "passField");
        // The room needed is the text's advance in the field's own font plus the padding on both
        // sides; a width equal to the text alone would still cut it.
        QVERIFY(pass->property("width").toReal()
                >= QFontMetricsF(pass->property("font").value<QFont>()).horizontalAdvance(QStringLiteral("Cambia password"))
                       + pass->property("leftPadding").toReal() + pass->property("rightPadding").toReal());
        QVERIFY(m_pages.pop());
        // The list must be whole again before the next click, or the tile wanted might not be in
        // it. The expected size is now the full number of seeded accounts, since inactive ones are
        // still shown.
        QTRY_VERIFY_WITH_TIMEOUT(tiles(list, "userId").size() == m_f->server.seededAccounts().size(), 30000);

        QVERIFY(clickToOpen(list, "tile_progettista", QStringLiteral("Edit Utente")));
        QObject* editor = m_pages.current();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->property("loading").toBool(), 30000);
        QCOMPARE(m_pages.alias(editor, "idField")->property("text").toString(), QStringLiteral("progettista"));
        // The id identifies an existing account, so the editor shows it but does not let it be
        // changed.
        QVERIFY(!m_pages.alias(editor, "idField")->property("enabled").toBool());
        QCOMPARE(editor->property("roleIndex").toInt(), 1);
        // Filling the fields from the server's answer must not count as an edit by the user.
        QVERIFY(!editor->property("changed").toBool());
        // Collects the ids of the ticked rows in model order, so the comparisons below check the
        // order of the entries as well as the choice.
        auto ticked = [](QObject* model) {
            QStringList out;
            auto* m = qobject_cast<QAbstractItemModel*>(model);
            for (int i = 0; i < m->rowCount(); ++i) {
                if (m->index(i, 0).data(m->roleNames().key("ticked")).toBool())
                    out << m->index(i, 0).data(m->roleNames().key("entryId")).toString();
            }
            return out;
        };
        QCOMPARE(ticked(m_pages.alias(editor, "groupModel")), QStringList({"MRV", "VM"}));
        QCOMPARE(ticked(m_pages.alias(editor, "funModel")), QStringList({"IMPORT"}));
        // The list below heard the one-user answer too; uncovered, it reloads everything.
        QTRY_COMPARE(tiles(list, "userId").size(), 1);
        QVERIFY(m_pages.pop());
        QTRY_VERIFY_WITH_TIMEOUT(tiles(list, "userId").size() == m_f->server.seededAccounts().size(), 30000);
    }

    // Groups and functions as tiles (functions carry no flag, so they show as inactive
    // but stay listed); an inactive group only on demand; a tile opens its group.
    void groupListShowsGroupsAndFunctions()
    {
        QObject* list = m_pages.push("/vrelt/usermgm/GroupList.qml");
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(!tiles(list, "groupId").isEmpty(), 30000);
        // Two active groups and three functions. The inactive group OPS is left out here and added
        // only after the filter is switched off.
        QMap<QString, QString> expected{{"VM", "users-solid"},           {"MRV", "users-solid"},
                                        {"LISTINO", "user-slash-solid"}, {"REPORT", "user-slash-solid"},
                                        {"IMPORT", "user-slash-solid"}};
        // The whole map is compared, so an unexpected extra tile fails the test just as a missing
        // one or a wrong icon does.
        QCOMPARE(tiles(list, "groupId"), expected);

        list->setProperty("hideInactive", false);
        QVERIFY(QMetaObject::invokeMethod(list, "loadData"));
        expected.insert("OPS", "user-slash-solid");
        QTRY_COMPARE_WITH_TIMEOUT(tiles(list, "groupId"), expected, 30000);

        QVERIFY(clickToOpen(list, "tile_OPS", QStringLiteral("Edit Gruppo")));
        QObject* editor = m_pages.current();
        // The description arrives with the server's answer. Waiting for it first means that the
        // fields checked next have been filled too.
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.alias(editor, "descrField")->property("text").toString(),
                                  QStringLiteral("Squadre operative (dismesso)"), 30000);
        QCOMPARE(m_pages.alias(editor, "idField")->property("text").toString(), QStringLiteral("OPS"));
        QVERIFY(!m_pages.alias(editor, "idField")->property("enabled").toBool());
        // Agrees with the tile: the group was listed with the slashed icon, and its editor shows
        // it as not active.
        QVERIFY(!m_pages.alias(editor, "activeCheck")->property("checked").toBool());
        QVERIFY(!editor->property("changed").toBool());
    }

    // The group editor refuses before sending, saves what it shows, closes only itself on
    // "ok", stays open on a refusal, and the list below shows the new group.
    void groupEditorChecksSavesAndCloses()
    {
        QObject* list = m_pages.push("/vrelt/usermgm/GroupList.qml");
        QTRY_VERIFY_WITH_TIMEOUT(!tiles(list, "groupId").isEmpty(), 30000);
        // Another editor below the group editor hears the same answer and must stay.
        QObject* userEditor = m_pages.push("/vrelt/usermgm/UserEdit.qml", "");
        QTRY_VERIFY_WITH_TIMEOUT(!userEditor->property("loading").toBool(), 30000);
        QObject* editor = m_pages.push("/vrelt/usermgm/GroupEdit.qml", "");
        QVERIFY(editor);
        // A new group's id may be typed, unlike that of the existing group OPS in the test before.
        QVERIFY(m_pages.alias(editor, "idField")->property("enabled").toBool());

        // One broken rule per row: empty id, hyphen, space, empty description. The last row has a
        // valid id, so only the missing description can be what stops it.
        const struct
        {
            const char* id;
            const char* descr;
            const char* says;
        } refused[] = {{"", "Descr", "Impossibile continuare\nDevi compilare [Group ID]"},
                       {"a-b", "Descr", "Impossibile continuare\n[Group ID] può contenere solo:\nLettere + numeri\n"
                                        "Caratteri '.' e '_'"},
                       {"a b", "Descr", "può contenere solo"},
                       {"NUOVO.G", "", "Impossibile continuare\nDevi compilare [Descrizione]"}};
        for (const auto& r : refused) {
            // The expected messages contain accented letters, so the table's strings are all read
            // as UTF-8.
            m_pages.alias(editor, "idField")->setProperty("text", QString::fromUtf8(r.id));
            m_pages.alias(editor, "descrField")->setProperty("text", QString::fromUtf8(r.descr));
            QVERIFY(!m_pages.call(editor, "save").toBool());
            QVERIFY2(dialogText().contains(QString::fromUtf8(r.says)), qPrintable(dialogText()));
        }
        // None of the four refused attempts reached the server; the requests that filled the pages
        // are not counted.
        QCOMPARE(posts("groups"), 0);

        // A refusal by the server: the editor stays, with its fields.
        m_pages.alias(editor, "descrField")->setProperty("text", "Gruppo nuovo");
        m_pages.alias(editor, "activeCheck")->setProperty("checked", false);
        // The refusal is in the body: the HTTP status is 200 and only "KO" says no, so a client
        // that looked at the status alone would take this for a success.
        QVERIFY(m_f->server.cannedReply("/tivel/services/kvcoll/groups", 200, R"({"status":"KO"})", 0,
                                        "application/json", 1, "POST"));
        // Created before save(), so the signal cannot slip past between the request and the wait.
        QSignalSpy saved(&m_f->model(), SIGNAL(userSaved(bool, QString)));
        QVERIFY(m_pages.call(editor, "save").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        // The first argument of the first emission is the outcome, which must be false here. That
        // a signal arrived does not yet mean the group was saved.
        QVERIFY(!saved.first().first().toBool());
        QCOMPARE(m_pages.current(), editor);

        // The same save again with untouched fields: the refusal must have left the editor able to
        // repeat it.
        QVERIFY(m_pages.call(editor, "save").toBool());
        // Expecting the user editor exactly, and not just another page, shows that one page was
        // closed. An editor that closed on the answer meant for the other would uncover the list
        // instead.
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), userEditor, 30000);
        kvtest::ServerRequest posted;
        // Each POST overwrites the one before, so the last one remains: the accepted save, not the
        // refused one.
        for (const auto& r : m_f->calls("groups")) {
            if (r.method == QLatin1String("POST"))
                posted = r;
        }
        using Items = QList<QPair<QString, QString>>;
        // The order of the items is compared too. Full decoding turns the encoded space back, so
        // "Gruppo nuovo" can be written plainly, and the unticked box appears as is_enabled 0.
        QCOMPARE(QUrlQuery(posted.query).queryItems(QUrl::FullyDecoded),
                 Items({{"group", "NUOVO.G"}, {"desc", "Gruppo nuovo"}, {"is_enabled", "0"}, {"work_app", "KVCOLL"}}));

        // Back on the list: the new group is inactive, so it shows only on demand.
        QVERIFY(m_pages.pop());
        QCOMPARE(m_pages.current(), list);
        list->setProperty("hideInactive", false);
        QVERIFY(QMetaObject::invokeMethod(list, "loadData"));
        // value() gives an empty string for an id that is not listed, so this keeps polling until
        // the new group's tile arrives.
        QTRY_COMPARE_WITH_TIMEOUT(tiles(list, "groupId").value("NUOVO.G"), QStringLiteral("user-slash-solid"), 30000);
    }

    void updateDownloadSavesThePackageAndRunsNothing()
    {
        QObject* home = m_pages.current();
        QVERIFY(home);
        const QString package = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/KVCOLL_update.zip";
        // A package left by an earlier run would let the size check at the end pass without a
        // download.
        QFile::remove(package);
        QVERIFY(!m_f->model().getLastReleasePath().isEmpty());

        // No room for it: an older package stays whole, nothing is opened, the page says why.
        QVERIFY(QDir().mkpath(QFileInfo(package).absolutePath()));
        {
            // The inner scope closes both files, which writes their content to disk before the
            // download starts. The text is 13 bytes long, the count write() must return.
            QFile older(package);
            QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older package") == 13);
            QFile interrupted(package + ".AbC123.part"); // left by a download that was killed
            QVERIFY(interrupted.open(QIODevice::WriteOnly));
        }
        {
            // The limit ends with this scope, so the failing download has to report its error
            // inside it; the second attempt then runs without the limit.
            kvtest::FileSizeLimit full(16);
            QVERIFY(full.active());
            QVERIFY(m_pages.invoke(home, "downloadPressed"));
            // The page must show the reason in its version label, where the second attempt shows
            // "Ok".
            QTRY_COMPARE_WITH_TIMEOUT(home->property("versionLabel").toString(),
                                      QStringLiteral("Errore scrivendo in downloads\nspazio su disco esaurito"), 30000);
        }
        {
            // The failed download must not have touched the finished package: its content is still
            // the 13 bytes written above, neither emptied nor partly replaced.
            QFile older(package);
            QVERIFY(older.open(QIODevice::ReadOnly));
            QCOMPARE(older.readAll(), QByteArray("older package"));
        }
        // Covers two leftovers at once: the partial file of the download that just failed and the
        // one planted above as if from a killed run.
        QCOMPARE(QDir(QFileInfo(package).absolutePath()).entryList({"*.part"}, QDir::Files), QStringList());
        QVERIFY(g_opened.isEmpty());

        // The same button again, now with room to write; the earlier failure must not keep the
        // page from trying again.
        QVERIFY(m_pages.invoke(home, "downloadPressed"));
        QTRY_COMPARE_WITH_TIMEOUT(home->property("versionLabel").toString(), QStringLiteral("Ok"), 30000);
        QVERIFY(QFileInfo(package).size() > 0);
        // Exactly one thing is opened in the whole test, since the failed attempt was already
        // shown to open nothing.
        QCOMPARE(g_opened.size(), 1);
        QCOMPARE(g_opened.first().toLocalFile(), QFileInfo(package).absolutePath()); // the folder, not the package
        // The program stays open after the download and leaves the next step to the user.
        QVERIFY(m_window->property("visible").toBool());
        QFile::remove(package);
    }
};

KV_TEST_MAIN(TestServerPages)

#include "tst_qml_serverpages.moc"
