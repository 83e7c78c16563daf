// The price-list pages in the real main window on the real model and server client, against
// the project-server double: lots and items listed, created, edited and deleted, exact
// prices, required fields, the script test page, and leaving through the decode refresh.
#include <QtTest>
#include "kvtestmain.h"

#include <QAbstractItemModel>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include "fontawesome.h"
#include "serverfixture.h"

#include <QSqlQuery>

class TestQmlPriceList : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerFixture> m_f;
    std::unique_ptr<FontAwesome> m_icons;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QObject* m_window = nullptr;
    QStringList m_problems;

    QObject* current() const { return m_window->property("currentPage").value<QObject*>(); }
    QString currentTitle() const { return current() ? current()->property("title").toString() : QString(); }
    QObject* child(QObject* page, const char* alias) const { return page->property(alias).value<QObject*>(); }
    QVariant call(QObject* target, const char* fn, const QVariantList& args = {}) const
    {
        QVariant result;
        QVariant v[2] = {args.value(0), args.value(1)};
        if (args.size() == 2)
            QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, v[0]),
                                      Q_ARG(QVariant, v[1]));
        else if (args.size() == 1)
            QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, v[0]));
        else
            QMetaObject::invokeMethod(target, fn, Q_RETURN_ARG(QVariant, result));
        return result;
    }
    void setText(QObject* page, const char* alias, const QString& text)
    {
        child(page, alias)->setProperty("text", text);
        page->setProperty("changed", true);
    }
    QString dialogText() const
    {
        return m_window->findChild<QObject*>(QStringLiteral("msgDlg"))->property("text").toString();
    }
    // The codes a list page shows, in order.
    static QStringList listed(QObject* page, const char* alias)
    {
        QStringList out;
        auto* model = qobject_cast<QAbstractItemModel*>(page->property(alias).value<QObject*>());
        if (!model)
            return out;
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
        return QJsonDocument::fromJson(calls.last().body).object().value("data").toArray().at(0).toArray();
    }
    bool waitLoaded(QObject* page)
    {
        return QTest::qWaitFor([&] { return !page->property("busy").toBool(); }, 30000);
    }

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
        QVERIFY(m_f->services->prepareSeed() || m_f->services->fetchAPIServer());
        m_icons = std::make_unique<FontAwesome>();
        m_icons->registerFont(QStringLiteral(":/vrelt/font-awesome-qml/fa-solid-900.ttf"));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_problems.clear();
        connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& w : warnings)
                m_problems << w.toString();
        });
        m_engine->rootContext()->setContextProperty(QStringLiteral("FaVariables"), m_icons.get());
        m_engine->rootContext()->setContextProperty(QStringLiteral("ediDb"), &m_f->model());
        m_engine->rootContext()->setContextProperty(QStringLiteral("ediServices"), m_f->services.get());
        m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_window = m_engine->rootObjects().first();
        m_window->findChild<QObject*>(QStringLiteral("timerEdits"))->setProperty("running", false);
    }

    void cleanup()
    {
        QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join('\n')));
        m_engine.reset();
        m_icons.reset();
        m_f.reset();
    }

    void lotsSearchFilterCreateEditDelete()
    {
        QObject* lots = call(m_window, "pushStackView", {"AdminListino.qml"}).value<QObject*>();
        QVERIFY(lots);
        QCOMPARE(currentTitle(), QStringLiteral("Lotti"));
        QVERIFY(waitLoaded(lots));
        const QStringList all = listed(lots, "lots");
        QVERIFY(all.size() >= 2);
        // Format filter: Cluster AB keeps the lots of format 1 only, and fewer than all.
        child(lots, "formatBox")->setProperty("currentIndex", 2);
        call(lots, "rebuild");
        const QStringList ab = listed(lots, "lots");
        QVERIFY(!ab.isEmpty() && ab.size() < all.size());
        // Every choice shows uncut in the box's text item, in a window as narrow as a tablet's too.
        QObject* box = child(lots, "formatBox");
        auto* boxText = box->property("contentItem").value<QQuickItem*>();
        QVERIFY(boxText);
        const int wide = m_window->property("width").toInt();
        for (const int width : {wide, 800}) {
            m_window->setProperty("width", width);
            QTRY_VERIFY(lots->property("width").toInt() <= width);
            for (int i = 0; i < 3; ++i) {
                box->setProperty("currentIndex", i);
                QTRY_VERIFY2(boxText->property("contentWidth").toReal()
                                 <= boxText->width() - boxText->property("leftPadding").toReal()
                                     - boxText->property("rightPadding").toReal() + 0.5,
                             qPrintable(QStringLiteral("choice %1 at %2").arg(i).arg(width)));
            }
        }
        m_window->setProperty("width", wide);
        box->setProperty("currentIndex", 0);

        // A new lot: required fields first, then saved and listed.
        QObject* editor = call(m_window, "pushStackViewId", {"AdminListinoLottoItem.qml", QVariant()}).value<QObject*>();
        QCOMPARE(currentTitle(), QStringLiteral("Lotto dettagli: Nuovo"));
        setText(editor, "codeField", " prova_9 ");
        call(editor, "save");
        QCOMPARE(dialogText(), QStringLiteral("Impossibile continuare\nDevi compilare tutti i campi"));
        QVERIFY(m_f->calls("setLotti").isEmpty());
        setText(editor, "interventoField", "9");
        setText(editor, "lottoField", "1");
        setText(editor, "descrField", "Lotto di prova Zeta");
        child(editor, "formatBox")->setProperty("currentIndex", 1);
        call(editor, "save");
        QTRY_COMPARE_WITH_TIMEOUT(current(), lots, 30000);
        QCOMPARE(lastRow("setLotti"), (QJsonArray{"PROVA_9", "9", "1", "Lotto di prova Zeta", 1, QJsonValue(),
                                                  QJsonValue()}));
        QVERIFY(waitLoaded(lots));
        // Search on the description, ignoring case.
        child(lots, "searchField")->setProperty("text", "ZETA");
        call(lots, "rebuild");
        QCOMPARE(listed(lots, "lots"), QStringList{"PROVA_9"});

        // Edited: the code is locked, the change saved.
        editor = call(m_window, "pushStackViewId", {"AdminListinoLottoItem.qml", call(lots, "lotAt", {0})})
                     .value<QObject*>();
        QCOMPARE(currentTitle(), QStringLiteral("Lotto dettagli: PROVA_9"));
        QVERIFY(!child(editor, "codeField")->property("enabled").toBool());
        QCOMPARE(child(editor, "formatBox")->property("currentIndex").toInt(), 1);
        setText(editor, "group1Field", "select 'Z1','Zona 1'");
        call(editor, "save");
        QTRY_COMPARE_WITH_TIMEOUT(current(), lots, 30000);
        QCOMPARE(lastRow("setLotti").at(5).toString(), QStringLiteral("select 'Z1','Zona 1'"));

        // Deleted after the question.
        QVERIFY(waitLoaded(lots));
        editor = call(m_window, "pushStackViewId", {"AdminListinoLottoItem.qml", call(lots, "lotAt", {0})})
                     .value<QObject*>();
        QObject* dlg = child(editor, "deleteDlg");
        QMetaObject::invokeMethod(dlg, "exitWithYes");
        QTRY_COMPARE_WITH_TIMEOUT(current(), lots, 30000);
        QCOMPARE(lastRow("delLotti"), QJsonArray{"PROVA_9"});
        QVERIFY(waitLoaded(lots));
        QVERIFY(listed(lots, "lots").isEmpty());

        // Leaving runs the decode refresh, which stores the lots locally.
        const int before = m_f->calls("getLotti").size();
        QVERIFY(call(m_window, "popStackView").toBool());
        QVERIFY(m_f->calls("getLotti").size() > before);
        QVERIFY(!m_f->calls("getLotti").last().query.isEmpty()); // the synchronisation's request
        QSqlQuery q(*m_f->model().getDb());
        QVERIFY(q.exec("select count(*) from computo_lotti") && q.next());
        QCOMPARE(q.value(0).toInt(), all.size());
    }

    void itemsPricesAndTestPage()
    {
        QObject* lots = call(m_window, "pushStackView", {"AdminListino.qml"}).value<QObject*>();
        QVERIFY(waitLoaded(lots));
        const QString lot = listed(lots, "lots").value(0);
        QObject* items = call(m_window, "pushStackViewId", {"AdminListinoVoci.qml", lot}).value<QObject*>();
        QCOMPARE(currentTitle(), "Voci lotto: " + lot);
        QVERIFY(waitLoaded(items));
        QCOMPARE(call(items, "priceText", {1200}).toString(), QStringLiteral("12"));
        QCOMPARE(call(items, "priceText", {1235}).toString(), QStringLiteral("12.35"));
        QCOMPARE(call(items, "priceText", {0}).toString(), QString());

        QObject* editor = call(m_window, "pushStackViewId", {"AdminListinoVociItem.qml", QVariantMap{{"code_lotto", lot}}})
                              .value<QObject*>();
        QCOMPARE(currentTitle(), "Voce dettagli: " + lot + "/");
        setText(editor, "codeField", "t-1");
        setText(editor, "uomField", "m");
        setText(editor, "descrField", "Voce di prova");
        setText(editor, "priceField", "12,345");
        call(editor, "save");
        QCOMPARE(dialogText(), QStringLiteral("Prezzo non valido"));
        QVERIFY(m_f->calls("setVoci").isEmpty());
        setText(editor, "priceField", "12,35");
        setText(editor, "eligField", "return t_lung > 100;");
        setText(editor, "valueField", "return t_lung;");

        // The test page: edit a variable, run, save back into the item.
        QObject* test = call(m_window, "pushStackViewId", {"AdminListinoTestVoce.qml",
                                                           QVariantMap{{"jsElig", "return t_lung > 100;"},
                                                                       {"jsValue", "return t_lung;"},
                                                                       {"testData", ""}}})
                            .value<QObject*>();
        QCOMPARE(currentTitle(), QStringLiteral("Voce test"));
        auto* vars = qobject_cast<QAbstractItemModel*>(child(test, "variables"));
        QCOMPARE(vars->rowCount(), 22);
        call(test, "edit", {6}); // t_lung
        child(test, "valueInput")->setProperty("text", "150");
        call(test, "update");
        // The scripts run on the model's test thread: the outcome comes with the event loop.
        call(test, "runTest");
        QTRY_COMPARE_WITH_TIMEOUT(child(test, "output")->property("text").toString(),
                                  QStringLiteral("Esito: Ok\nErrore: \nEleggibile: true\nValore: 150"), 30000);
        child(test, "valueField")->setProperty("text", "return nosuch;");
        call(test, "runTest");
        QTRY_VERIFY_WITH_TIMEOUT(
            child(test, "output")->property("text").toString().startsWith("Esito: Ko\nErrore: Error on jsValue"), 30000);
        // The whole result shows: no line is cut off at the bottom of the box.
        QObject* output = child(test, "output");
        QTRY_VERIFY2(output->property("contentHeight").toReal() + output->property("topPadding").toReal()
                         + output->property("bottomPadding").toReal()
                         <= output->property("height").toReal() + 0.5,
                     qPrintable(QString::number(output->property("height").toReal())));
        child(test, "valueField")->setProperty("text", "return 2 * t_lung;");
        call(test, "save");
        QTRY_COMPARE(current(), editor);
        QCOMPARE(child(editor, "valueField")->property("text").toString(), QStringLiteral("return 2 * t_lung;"));
        QCOMPARE(editor->property("testData").toString(), QStringLiteral(R"({"t_lung":150})"));

        call(editor, "save");
        QTRY_COMPARE_WITH_TIMEOUT(current(), items, 30000);
        QCOMPARE(lastRow("setVoci"), (QJsonArray{lot, "T-1", "Voce di prova", "m", 1235, "return t_lung > 100;",
                                                 "return 2 * t_lung;", R"({"t_lung":150})", QJsonValue()}));
        QVERIFY(waitLoaded(items));
        QVERIFY(listed(items, "items").contains("T-1"));

        // Edited and deleted.
        auto* model = qobject_cast<QAbstractItemModel*>(child(items, "items"));
        const int row = listed(items, "items").indexOf("T-1");
        const QVariant item = model->index(row, 0).data(model->roleNames().key("item"));
        editor = call(m_window, "pushStackViewId", {"AdminListinoVociItem.qml", item}).value<QObject*>();
        QCOMPARE(currentTitle(), "Voce dettagli: " + lot + "/T-1");
        QCOMPARE(child(editor, "priceField")->property("text").toString(), QStringLiteral("12,35"));
        setText(editor, "priceField", "7.5");
        call(editor, "save");
        QTRY_COMPARE_WITH_TIMEOUT(current(), items, 30000);
        QCOMPARE(lastRow("setVoci").at(4).toInt(), 750);
        QVERIFY(waitLoaded(items));
        editor = call(m_window, "pushStackViewId", {"AdminListinoVociItem.qml", item}).value<QObject*>();
        QMetaObject::invokeMethod(child(editor, "deleteDlg"), "exitWithYes");
        QTRY_COMPARE_WITH_TIMEOUT(current(), items, 30000);
        QCOMPARE(lastRow("delVoci"), (QJsonArray{lot, "T-1"}));
        QVERIFY(waitLoaded(items));
        QVERIFY(!listed(items, "items").contains("T-1"));
    }
};

KV_TEST_MAIN(TestQmlPriceList)
#include "tst_qml_pricelist.moc"
