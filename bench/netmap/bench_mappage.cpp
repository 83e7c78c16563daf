// Opening the project map page: from pushing FormMap.qml in the real main window to the first
// frame that shows the loaded nodes, routes and photos, beside a window holding only the map
// item at the same size and view. Five runs each, alternating; medians and their ratio.
// bench_mappage [nodes]   (default 100000; needs a screen of at least 1920x1080, e.g. Xvfb)
// In small mode the window is 640x480 on whatever platform is set, drawn by the software
// scene graph, and both sides must reach a loaded frame that shows the project.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchproject.h"
#include "kvtestmain.h"
#include "mapbench.h"
#include "networkmaps.h"
#include "realshell.h"
#include "startup.h"

namespace {

int kPageWidth = 1920;
int kPageHeight = 1080;
int kPageRuns = 5;

const QStringList& measuredSources()
{
    static const QStringList names{"nodes", "routes", "ph_nodes", "ph_routes"};
    return names;
}

// The photo layers start hidden; the user switches them on in the layer list.
void showPhotos(vyk::GeneralMap& map)
{
    map.setLayerVisible(QStringLiteral("ph_nodes"), true);
    map.setLayerVisible(QStringLiteral("ph_routes"), true);
}

// Milliseconds from `clock`'s start to the first frame swapped whose synchronisation saw every
// measured source loaded and which repainted the map; -1 when none came within ten minutes.
// The basic render loop runs synchronisation, painting and the swap on this thread: a
// source seen loaded at synchronisation was loaded before the paint that follows it.
// It waits in an event loop, as the program does: a loop of processEvents calls returns at
// once when no event is pending and would keep a processor busy beside the loaders.
double firstLoadedFrame(QQuickWindow& window, vyk::GeneralMap& map, const QElapsedTimer& clock, double& loadedMs)
{
    bool loadedAtSync = false;
    int paintsAtSync = 0;
    double result = -1;
    QEventLoop loop;
    const QMetaObject::Connection sync = QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window,
                                                          [&] {
                                                              loadedAtSync = sourcesLoaded(map, measuredSources());
                                                              if (loadedAtSync && loadedMs < 0)
                                                                  loadedMs = clock.nsecsElapsed() / 1e6;
                                                              paintsAtSync = map.paintStats().frames;
                                                          },
                                                          Qt::DirectConnection);
    const QMetaObject::Connection swap = QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                                                          [&] {
                                                              if (result < 0 && loadedAtSync &&
                                                                  map.paintStats().frames > paintsAtSync) {
                                                                  result = clock.nsecsElapsed() / 1e6;
                                                                  QMetaObject::invokeMethod(&loop, &QEventLoop::quit,
                                                                                            Qt::QueuedConnection);
                                                              }
                                                          },
                                                          Qt::DirectConnection);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(int(std::max<qint64>(0, 600000 - clock.elapsed())));
    if (result < 0)
        loop.exec();
    QObject::disconnect(sync);
    QObject::disconnect(swap);
    return result;
}

int featureCount(vyk::GeneralMap& map, QString* bySource = nullptr)
{
    int features = 0;
    for (const QString& name : measuredSources()) {
        const int count = map.sources().getSource(name)->countFeatures();
        features += count;
        if (bySource)
            *bySource += QStringLiteral(" %1 %2").arg(name).arg(count);
    }
    return features;
}

QString initialView(const QPointF& centre)
{
    return QStringLiteral("{\"x\":%1,\"y\":%2,\"zoom\":17,\"rotation\":0}")
        .arg(QString::number(centre.x(), 'f', 6), QString::number(centre.y(), 'f', 6));
}

struct Run
{
    double createdMs = -1; // the page or item built and complete
    double loadedMs = -1; // the first synchronisation that saw everything loaded
    double ms = -1;
    int features = 0;
    QString bySource;
    QSize mapSize;
};

// From the map just made (photos switched on as the user would) to its first loaded frame.
void measure(Run& run, QQuickWindow& window, vyk::GeneralMap& map, const QElapsedTimer& clock)
{
    showPhotos(map);
    run.createdMs = clock.nsecsElapsed() / 1e6;
    run.ms = firstLoadedFrame(window, map, clock, run.loadedMs);
    run.features = featureCount(map, &run.bySource);
    run.mapSize = QSize(int(map.width()), int(map.height()));
}

// Ours: the page pushed in the main window, then popped again.
Run pageRun(kvtest::RealShell& shell, QQuickWindow& window, const QString& view)
{
    Run run;
    shell.model.setMetadata(QStringLiteral("initial_view"), view);
    QElapsedTimer clock;
    clock.start();
    QVariant pushed;
    QMetaObject::invokeMethod(shell.window, "pushStackView", Q_RETURN_ARG(QVariant, pushed),
                              Q_ARG(QVariant, QStringLiteral("FormMap.qml")));
    QObject* page = pushed.value<QObject*>();
    auto* map = page ? qobject_cast<vyk::GeneralMap*>(page->property("generalMap").value<QObject*>()) : nullptr;
    if (!map)
        return run;
    measure(run, window, *map, clock);
    QVariant popped;
    QMetaObject::invokeMethod(shell.window, "popStackView", Q_RETURN_ARG(QVariant, popped));
    // The stack view destroys the page once its transition is over.
    QPointer<QObject> gone(page);
    QElapsedTimer settle;
    settle.start();
    while (gone && settle.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return run;
}

// Reference: a bare map item of the page map's size and view created in a window of its own.
Run itemRun(kvtest::RealShell& shell, QQuickWindow& window, const QString& view, QSize size)
{
    Run run;
    shell.model.setMetadata(QStringLiteral("initial_view"), view);
    QQmlComponent component(&shell.engine);
    component.setData(QStringLiteral("import VykGis 1.0\nGeneralMap { width: %1; height: %2 }")
                          .arg(size.width())
                          .arg(size.height())
                          .toUtf8(),
                      QUrl());
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QObject> root(component.beginCreate(shell.engine.rootContext()));
    auto* map = qobject_cast<vyk::GeneralMap*>(root.get());
    if (!map)
        return run;
    map->setParentItem(window.contentItem());
    component.completeCreate();
    measure(run, window, *map, clock);
    return run;
}

double pageMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

KV_BENCH_MAIN(bench_mappage)
{
    if (!kvbench::start("bench_mappage", argc, argv))
        return kvbench::kUnfitBuildStatus;
    kPageWidth = kvbench::scaled(kPageWidth, 640);
    kPageHeight = kvbench::scaled(kPageHeight, 480);
    kPageRuns = kvbench::scaled(kPageRuns, 1);
    if (kvbench::smallMode())
        qputenv("QT_QUICK_BACKEND", "software");
    // A real window needs the X display; everything written goes below a private home.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    kvtest::PrivateHome home;
    // Synchronisation, painting and swapping on the GUI thread: the frame is known exactly.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (screen.width() < kPageWidth || screen.height() < kPageHeight) {
        std::fprintf(stderr, "the screen is %dx%d: run on one of at least %dx%d (Xvfb -screen 0 1920x1200x24)\n",
                    screen.width(), screen.height(), kPageWidth, kPageHeight);
        return 1;
    }
    const int nodes = kvbench::scaled(argc > 1 ? std::atoi(argv[1]) : 100000, 300);
    freshBenchDatabase();
    registerQmlTypes();
    if (!kvtest::pointServerNowhere())
        return 1;
    EdiServices::initHttpLibrary();
    int result = 1;
    {
        kvtest::RealShell shell(true);
        if (!shell.databaseReady || !fillBenchProject(shell.model, 0, nodes, true) || !shell.model.refreshSpatialIndex())
            return 1;
        vyk::GeneralMap::model = &shell.model;
        // No basemap: only the project is drawn.
        shell.model.setMetadata(QStringLiteral("mapsOffline"), QStringLiteral("Y"));
        shell.model.setMetadata_i(QStringLiteral("edit_ses"), 1);
        const QString view = initialView(shell.model.getInitialCenter());

        auto* mainWindow = qobject_cast<QQuickWindow*>(shell.loadMainWindow());
        if (!mainWindow)
            return 1;
        mainWindow->setProperty("userPriv", 128);
        mainWindow->setGeometry(0, 0, kPageWidth, kPageHeight);
        QQuickWindow itemWindow;
        itemWindow.setGeometry(0, 0, kPageWidth, kPageHeight);
        itemWindow.show();
        QElapsedTimer shown;
        shown.start();
        while ((!mainWindow->isExposed() || !itemWindow.isExposed()) && shown.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

        // One unmeasured run each warms the file cache and gives the page map's size.
        const Run warmPage = pageRun(shell, *mainWindow, view);
        const Run warmItem = itemRun(shell, itemWindow, view, warmPage.mapSize);
        if (!kvbench::check(warmPage.ms >= 0 && warmItem.ms >= 0, "no loaded frame (page %.1f, item %.1f)",
                            warmPage.ms, warmItem.ms))
            return kvbench::exitStatus();
        std::printf("window %dx%d, map %dx%d at zoom 17; features page:%s; item:%s\n", mainWindow->width(),
                    mainWindow->height(), warmPage.mapSize.width(), warmPage.mapSize.height(),
                    qPrintable(warmPage.bySource), qPrintable(warmItem.bySource));
        std::vector<double> ours;
        std::vector<double> reference;
        for (int i = 0; i < kPageRuns; ++i) {
            const Run page = pageRun(shell, *mainWindow, view);
            const Run item = itemRun(shell, itemWindow, view, warmPage.mapSize);
            std::printf("run %d: page %7.1f ms (built %6.1f, loaded %6.1f, %d features)  "
                        "item %7.1f ms (built %6.1f, loaded %6.1f, %d features)\n",
                        i + 1, page.ms, page.createdMs, page.loadedMs, page.features, item.ms, item.createdMs,
                        item.loadedMs, item.features);
            ours.push_back(page.ms);
            reference.push_back(item.ms);
            // Both reach a loaded frame showing the project (how much of the margin around the
            // view is loaded by then differs from run to run).
            kvbench::check(page.ms >= 0 && item.ms >= 0 && page.features > 0 && item.features > 0,
                           "run %d: page %.1f ms with %d features, item %.1f ms with %d features", i + 1, page.ms,
                           page.features, item.ms, item.features);
        }
        const double a = pageMedian(ours);
        const double b = pageMedian(reference);
        std::printf("first loaded frame, median of %d: ours (page) %.1f ms  reference (bare item) %.1f ms  ratio %.2f  "
                    "target <= 1.3\n",
                    kPageRuns, a, b, b > 0 ? a / b : 0.0);
        for (const QString& problem : shell.problems)
            std::printf("QML: %s\n", qPrintable(problem));
        vyk::GeneralMap::model = nullptr;
        result = 0;
    }
    EdiServices::cleanupHttpLibrary();
    return kvbench::exitStatus(result);
}
