// The price-list pages in the real main window on the real model and server client, against
// the project-server double: lots and items listed, created, edited and deleted, exact
// prices, required fields, the script test page, and leaving through the decode refresh.
#include <QtTest>
#include "kvtestmain.h"

#include <QAbstractItemModel>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>

#include "mainwindow.h"
#include "pagedriver.h"
#include "serverfixture.h"

#include <QSqlQuery>

// Drives pages by file name through m_pages and checks each step at both ends: what the page
// shows, and the request body the double recorded. Each test runs on its own fixture and window,
// built by init and dropped by cleanup. A save or delete is complete for these tests when the page
// below is current again; waitLoaded must then pass before the rows are read. Steps within a test
// build on each other, since the lot or item created first is later edited and deleted.
class TestQmlPriceList : public QObject
{
    Q_OBJECT

private:
    // Declared before m_main so that, as members are destroyed in reverse order, the window also
    // goes before the services it was loaded on.
    std::unique_ptr<ServerFixture> m_f;
    MainWindow m_main;
    // Borrowed from m_main and renewed by each init; use it only inside a test.
    QObject* m_window = nullptr;
    kvtest::PageDriver m_pages;

    void setText(QObject* page, const char* alias, const QString& text)
    {
        // Text written from C++ is not typing, so signals such as textEdited stay silent; the
        // changed flag is therefore set by hand.
        m_pages.alias(page, alias)->setProperty("text", text);
        page->setProperty("changed", true);
    }
    QString dialogText() const
    {
        return m_pages.text(m_window, "msgDlg");
    }
    // The codes a list page shows, in order.
    static QStringList listed(QObject* page, const char* alias)
    {
        QStringList out;
        // An alias that holds no item model gives an empty list, just like a model without rows.
        auto* model = qobject_cast<QAbstractItemModel*>(page->property(alias).value<QObject*>());
        if (!model)
            return out;
        // Role numbers belong to the model, so the role is found by name. An unknown name would
        // give 0, which is Qt::DisplayRole.
        const int key = model->roleNames().key("code");
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data(key).toString();
        return out;
    }
    QJsonArray lastRow(const QString& service) const
    {
        const auto calls = m_f->calls(service);
        if (calls.isEmpty())
            return {};
        // The body wraps its rows in "data": {"data":[["PROVA_9","9"]]} gives ["PROVA_9","9"].
        // Only the first row of the latest call is returned, and an empty array if the body has
        // another shape.
        return QJsonDocument::fromJson(calls.last().body).object().value("data").toArray().at(0).toArray();
    }
    bool waitLoaded(QObject* page)
    {
        // Checks only that busy is false at this moment, so the load must already have raised it
        // when this is called.
        return m_pages.waitFor([&] { return !page->property("busy").toBool(); }, 30000);
    }

private slots:
    void initTestCase()
    {
        // Must come before anything looks up a data or settings folder, so that Qt answers with
        // its test locations and not the user's own.
        QStandardPaths::setTestModeEnabled(true);
        EdiServices::initHttpLibrary();
    }
    void cleanupTestCase() { EdiServices::cleanupHttpLibrary(); }

    void init()
    {
        m_f = std::make_unique<ServerFixture>();
        QVERIFY(m_f->ready());
        // The fetch runs only when prepareSeed returns false; one of the two must succeed before
        // the window is loaded.
        QVERIFY(m_f->services->prepareSeed() || m_f->services->fetchAPIServer());
        QVERIFY(m_main.load(*m_f));
        m_window = m_main.window;
        // The driver has to be pointed at each new window, because cleanup resets the one before.
        m_pages.setWindow(m_window);
    }

    void cleanup()
    {
        // Read before the reset, while the problems gathered during the test are still those of
        // this window.
        QVERIFY2(m_main.problems.isEmpty(), qPrintable(m_main.problems.join('\n')));
        m_main.reset();
        m_f.reset();
    }

    void lotsSearchFilterCreateEditDelete()
    {
        QObject* lots = m_pages.push("AdminListino.qml");
        QVERIFY(lots);
        QCOMPARE(m_pages.currentTitle(), QStringLiteral("Lotti"));
        QVERIFY(waitLoaded(lots));
        const QStringList all = listed(lots, "lots");
        // With a single lot, the filter check below could not find a list that is both non-empty
        // and shorter than this one. The size is also the count expected in the local table at the
        // end.
        QVERIFY(all.size() >= 2);
        // Format filter: Cluster AB keeps the lots of format 1 only, and fewer than all.
        m_pages.alias(lots, "formatBox")->setProperty("currentIndex", 2);
        // Setting currentIndex from C++ does not emit the box's activated signal, so the list is
        // rebuilt explicitly.
        QVERIFY(m_pages.invoke(lots, "rebuild"));
        const QStringList ab = listed(lots, "lots");
        QVERIFY(!ab.isEmpty() && ab.size() < all.size());
        // Every choice shows uncut in the box's text item, in a window as narrow as a tablet's too.
        QObject* box = m_pages.alias(lots, "formatBox");
        auto* boxText = box->property("contentItem").value<QQuickItem*>();
        QVERIFY(boxText);
        const int wide = m_window->property("width").toInt();
        for (const int width : {wide, 800}) {
            m_window->setProperty("width", width);
            QTRY_VERIFY(lots->property("width").toInt() <= width);
            for (int i = 0; i < 3; ++i) {
                box->setProperty("currentIndex", i);
                // Retried because the new width and text reach the layout through the event loop.
                // The half pixel allows for fractional text widths.
                QTRY_VERIFY2(boxText->property("contentWidth").toReal()
                                 <= boxText->width() - boxText->property("leftPadding").toReal()
                                     - boxText->property("rightPadding").toReal() + 0.5,
                             qPrintable(QStringLiteral("choice %1 at %2").arg(i).arg(width)));
            }
        }
        m_window->setProperty("width", wide);
        // Back to the unfiltered choice and the first width, so that the steps below start from
        // the full list.
        box->setProperty("currentIndex", 0);

        // A new lot: required fields first, then saved and listed.
        QObject* editor = m_pages.call(m_window, "pushStackViewId", "AdminListinoLottoItem.qml", QVariant()).value<QObject*>();
        QCOMPARE(m_pages.currentTitle(), QStringLiteral("Lotto dettagli: Nuovo"));
        // Blanks and lower case are deliberate: the row sent below must carry "PROVA_9". With only
        // this field filled, the first save has to be refused without a request.
        setText(editor, "codeField", " prova_9 ");
        QVERIFY(m_pages.invoke(editor, "save"));
        QCOMPARE(dialogText(), QStringLiteral("Impossibile continuare\nDevi compilare tutti i campi"));
        QVERIFY(m_f->calls("setLotti").isEmpty());
        setText(editor, "interventoField", "9");
        setText(editor, "lottoField", "1");
        setText(editor, "descrField", "Lotto di prova Zeta");
        // Index 1 here is sent as format 1, while the list's filter has format 1 at index 2: the
        // indexes of the two boxes are not interchangeable.
        m_pages.alias(editor, "formatBox")->setProperty("currentIndex", 1);
        QVERIFY(m_pages.invoke(editor, "save"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), lots, 30000);
        // The nulls are fields left unfilled; the first of them, index 5, is the one group1Field
        // fills further on.
        QCOMPARE(lastRow("setLotti"), (QJsonArray{"PROVA_9", "9", "1", "Lotto di prova Zeta", 1, QJsonValue(),
                                                  QJsonValue()}));
        QVERIFY(waitLoaded(lots));
        // Search on the description, ignoring case.
        m_pages.alias(lots, "searchField")->setProperty("text", "ZETA");
        QVERIFY(m_pages.invoke(lots, "rebuild"));
        // The search text stays in place from here on. That is why lotAt 0 means PROVA_9 in both
        // later steps, and why the list must be empty after the delete.
        QCOMPARE(listed(lots, "lots"), QStringList{"PROVA_9"});

        // Edited: the code is locked, the change saved.
        editor = m_pages.push("AdminListinoLottoItem.qml", m_pages.call(lots, "lotAt", 0));
        QCOMPARE(m_pages.currentTitle(), QStringLiteral("Lotto dettagli: PROVA_9"));
        QVERIFY(!m_pages.alias(editor, "codeField")->property("enabled").toBool());
        QCOMPARE(m_pages.alias(editor, "formatBox")->property("currentIndex").toInt(), 1);
        setText(editor, "group1Field", "select 'Z1','Zona 1'");
        QVERIFY(m_pages.invoke(editor, "save"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), lots, 30000);
        QCOMPARE(lastRow("setLotti").at(5).toString(), QStringLiteral("select 'Z1','Zona 1'"));

        // Deleted after the question.
        QVERIFY(waitLoaded(lots));
        editor = m_pages.push("AdminListinoLottoItem.qml", m_pages.call(lots, "lotAt", 0));
        QObject* dlg = m_pages.alias(editor, "deleteDlg");
        // Calls the dialog's yes path directly, in place of a click.
        QVERIFY(QMetaObject::invokeMethod(dlg, "exitWithYes"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), lots, 30000);
        QCOMPARE(lastRow("delLotti"), QJsonArray{"PROVA_9"});
        QVERIFY(waitLoaded(lots));
        QVERIFY(listed(lots, "lots").isEmpty());

        // Leaving runs the decode refresh, which stores the lots locally.
        const int before = m_f->calls("getLotti").size();
        // The checks that follow do not wait, so the refresh must have finished when pop returns.
        QVERIFY(m_pages.pop());
        QVERIFY(m_f->calls("getLotti").size() > before);
        QVERIFY(!m_f->calls("getLotti").last().query.isEmpty()); // the synchronisation's request
        QSqlQuery q(*m_f->model().getDb());
        QVERIFY(q.exec("select count(*) from computo_lotti") && q.next());
        // The created lot has been deleted again, so the local table holds as many lots as the
        // first listing.
        QCOMPARE(q.value(0).toInt(), all.size());
    }

    void itemsPricesAndTestPage()
    {
        QObject* lots = m_pages.push("AdminListino.qml");
        QVERIFY(waitLoaded(lots));
        const QString lot = listed(lots, "lots").value(0);
        QObject* items = m_pages.push("AdminListinoVoci.qml", lot);
        QCOMPARE(m_pages.currentTitle(), "Voci lotto: " + lot);
        QVERIFY(waitLoaded(items));
        // Prices are whole hundredths: 1235 shows as 12.35, 1200 drops its decimals and 0 shows as
        // nothing.
        QCOMPARE(m_pages.call(items, "priceText", 1200).toString(), QStringLiteral("12"));
        QCOMPARE(m_pages.call(items, "priceText", 1235).toString(), QStringLiteral("12.35"));
        QCOMPARE(m_pages.call(items, "priceText", 0).toString(), QString());

        // A map holding only the lot opens a new item, so the title ends at the slash.
        QObject* editor = m_pages.push("AdminListinoVociItem.qml", QVariantMap{{"code_lotto", lot}});
        QCOMPARE(m_pages.currentTitle(), "Voce dettagli: " + lot + "/");
        setText(editor, "codeField", "t-1");
        setText(editor, "uomField", "m");
        setText(editor, "descrField", "Voce di prova");
        // Three decimals do not fit in whole hundredths, so the price is refused rather than
        // rounded; 12,35 below passes and is sent as 1235.
        setText(editor, "priceField", "12,345");
        QVERIFY(m_pages.invoke(editor, "save"));
        QCOMPARE(dialogText(), QStringLiteral("Prezzo non valido"));
        QVERIFY(m_f->calls("setVoci").isEmpty());
        setText(editor, "priceField", "12,35");
        setText(editor, "eligField", "return t_lung > 100;");
        setText(editor, "valueField", "return t_lung;");

        // The test page: edit a variable, run, save back into the item.
        QObject* test = m_pages.push("AdminListinoTestVoce.qml", QVariantMap{{"jsElig", "return t_lung > 100;"},
                                                                             {"jsValue", "return t_lung;"},
                                                                             {"testData", ""}});
        QCOMPARE(m_pages.currentTitle(), QStringLiteral("Voce test"));
        auto* vars = qobject_cast<QAbstractItemModel*>(m_pages.alias(test, "variables"));
        QCOMPARE(vars->rowCount(), 22);
        QVERIFY(m_pages.invoke(test, "edit", 6)); // t_lung
        m_pages.alias(test, "valueInput")->setProperty("text", "150");
        QVERIFY(m_pages.invoke(test, "update"));
        // The scripts run on the model's test thread: the outcome comes with the event loop.
        QVERIFY(m_pages.invoke(test, "runTest"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.alias(test, "output")->property("text").toString(),
                                  QStringLiteral("Esito: Ok\nErrore: \nEleggibile: true\nValore: 150"), 30000);
        // The eligibility script still succeeds, so the error must be laid to jsValue alone.
        m_pages.alias(test, "valueField")->setProperty("text", "return nosuch;");
        QVERIFY(m_pages.invoke(test, "runTest"));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_pages.alias(test, "output")->property("text").toString().startsWith("Esito: Ko\nErrore: Error on jsValue"),
            30000);
        // The whole result shows: no line is cut off at the bottom of the box.
        QObject* output = m_pages.alias(test, "output");
        QTRY_VERIFY2(output->property("contentHeight").toReal() + output->property("topPadding").toReal()
                         + output->property("bottomPadding").toReal()
                         <= output->property("height").toReal() + 0.5,
                     qPrintable(QString::number(output->property("height").toReal())));
        m_pages.alias(test, "valueField")->setProperty("text", "return 2 * t_lung;");
        QVERIFY(m_pages.invoke(test, "save"));
        QTRY_COMPARE(m_pages.current(), editor);
        QCOMPARE(m_pages.alias(editor, "valueField")->property("text").toString(), QStringLiteral("return 2 * t_lung;"));
        // Of the 22 variables only the edited one is stored.
        QCOMPARE(editor->property("testData").toString(), QStringLiteral(R"({"t_lung":150})"));

        QVERIFY(m_pages.invoke(editor, "save"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), items, 30000);
        QCOMPARE(lastRow("setVoci"), (QJsonArray{lot, "T-1", "Voce di prova", "m", 1235, "return t_lung > 100;",
                                                 "return 2 * t_lung;", R"({"t_lung":150})", QJsonValue()}));
        QVERIFY(waitLoaded(items));
        QVERIFY(listed(items, "items").contains("T-1"));

        // Edited and deleted.
        auto* model = qobject_cast<QAbstractItemModel*>(m_pages.alias(items, "items"));
        const int row = listed(items, "items").indexOf("T-1");
        // Taken before the price edit and used again for the delete. Its old price does no harm
        // there, as delVoci sends only the lot and the code.
        const QVariant item = model->index(row, 0).data(model->roleNames().key("item"));
        editor = m_pages.push("AdminListinoVociItem.qml", item);
        QCOMPARE(m_pages.currentTitle(), "Voce dettagli: " + lot + "/T-1");
        QCOMPARE(m_pages.alias(editor, "priceField")->property("text").toString(), QStringLiteral("12,35"));
        // The field shows a comma but takes a point too: 7.5 becomes 750.
        setText(editor, "priceField", "7.5");
        QVERIFY(m_pages.invoke(editor, "save"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), items, 30000);
        QCOMPARE(lastRow("setVoci").at(4).toInt(), 750);
        QVERIFY(waitLoaded(items));
        editor = m_pages.push("AdminListinoVociItem.qml", item);
        QVERIFY(QMetaObject::invokeMethod(m_pages.alias(editor, "deleteDlg"), "exitWithYes"));
        QTRY_COMPARE_WITH_TIMEOUT(m_pages.current(), items, 30000);
        QCOMPARE(lastRow("delVoci"), (QJsonArray{lot, "T-1"}));
        QVERIFY(waitLoaded(items));
        QVERIFY(!listed(items, "items").contains("T-1"));
    }
};

KV_TEST_MAIN(TestQmlPriceList)
#include "tst_qml_pricelist.moc"
