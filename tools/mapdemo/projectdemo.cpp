// kv-mapdemo-project [output.png]: the project map over a generated format-0 project, with
// the loopback server's tiles, at zoom 17 under theme 2 with one node selected and its
// note shown; saves a picture of the window and quits.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <algorithm>
#include <limits>

#include "edimodel.h"
#include "imagefile.h"
#include "networkmaps.h"
#include "numericlocale.h"
#include "sampleprojectdb.h"

// The node nearest the middle of the network's extent: the project's first node sits in a
// corner, with half the picture empty around it.
static QPointF middleNode(EdiModel& model)
{
    // Held until the return, so the query and the geometry reads after it run under one lock.
    DbLocker locker(&model);
    QVector<int> pkids;
    {
        // The block destroys the query before getNodeGeom is called, so no statement stays open
        // meanwhile. If the query fails, pkids stays empty and the initial centre is returned.
        QSqlQuery q(*model.getDb());
        // A node whose source is null is left out too: in SQL, null<>3 is not true.
        if (q.exec(QStringLiteral("select pkid from nodi_pt where geom is not null and source<>3"))) {
            while (q.next())
                pkids << q.value(0).toInt();
        }
    }
    QVector<QPointF> points;
    // The limits start inverted, so the first point replaces all four.
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    for (int pkid : pkids) {
        vyk::GPoint p;
        // A node without a readable geometry counts neither for the extent nor as a candidate.
        if (!model.getNodeGeom(pkid, p, false))
            continue;
        points << QPointF(p.x, p.y);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // With no points the two extremes cancel to 0 and the loop below does not run, so best keeps
    // the initial centre.
    const QPointF middle((minX + maxX) / 2, (minY + maxY) / 2);
    QPointF best = model.getInitialCenter();
    double bestDistance = std::numeric_limits<double>::max();
    for (const QPointF& p : points) {
        const QPointF d = p - middle;
        // The squared distance orders points as the distance does. Around a middle of (50, 50),
        // (0, 0) gives 5000 and (40, 60) gives 200, so the second wins; on a tie the earlier point
        // stays.
        const double distance = QPointF::dotProduct(d, d);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = p;
        }
    }
    return best;
}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // Comes after the application object, whose constructor adopts the environment's locale on
    // Unix and would undo an earlier choice.
    numericlocale::useCForNumbers();
    app.setApplicationName(QStringLiteral("kv-mapdemo"));
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("projectmap.png");

    // The application name is part of this path, so it has to be set before.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    EdiModel model(QStringLiteral("KVCOLL"));
    sampleproject::Options options;
    options.format = 0;
    options.nodes = 400;
    // The first step that fails skips the rest. The order matters: the tables come before the
    // project, the project before its sample data, and the spatial index after the data it covers.
    if (!model.openDb() || !model.createDbStructure()
        || !model.newProject(1, QStringLiteral("DEMO"), QStringLiteral("demo"), QDateTime::currentDateTime(), 0, 0, 1, 0,
                             0, QString(), 0, QString())
        || !kvtest::applySampleProject(model, sampleproject::generate(options)) || !model.refreshSpatialIndex()) {
        std::fprintf(stderr, "kv-mapdemo-project: cannot make the project\n");
        return 1;
    }
    // QML creates the map without arguments, so the model reaches it through this static pointer,
    // set before the fixture is loaded.
    vyk::GeneralMap::model = &model;
    qmlRegisterType<vyk::GeneralMap>("VykGis", 1, 0, "GeneralMap");
    QQmlApplicationEngine engine;
    engine.load(QUrl::fromLocalFile(QStringLiteral(KV_MAPDEMO_PROJECT_FIXTURE)));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* map = window ? window->findChild<vyk::GeneralMap*>(QStringLiteral("projectMap")) : nullptr;
    if (!map) {
        std::fprintf(stderr, "kv-mapdemo-project: the fixture shows no GeneralMap\n");
        return 1;
    }

    // The middle node, at zoom 17 under the theme 2.
    const QPointF centre = middleNode(model);
    map->setThemeId(2);
    // The zoom is anchored on the middle of the map: {400, 300} for one of 800 by 600.
    const double pixel[2] = {map->width() / 2, map->height() / 2};
    map->view().zoomAt(17 - map->view().getZoom(), pixel);
    map->setCenter(centre.x(), centre.y());
    // Asked for after the zoom and the centre, so that it concerns the final view.
    map->enqueueViewLoad();
    map->setCurrentPickSource(QStringLiteral("nodes"));

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int result = 0;
    bool selected = false;
    // Each tick checks the state again. The first tick with everything loaded clicks; later ones
    // wait for the selection and for whatever it sets loading, up to 30 seconds from the start.
    // The captured locals stay alive because main is still inside app.exec().
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        vyk::Source* nodes = map->sources().getSource(QStringLiteral("nodes"));
        vyk::Source* osm = map->sources().getSource(QStringLiteral("osm"));
        const bool loaded = nodes->isLoaded() && nodes->countFeatures() > 0 && osm->isLoaded()
            && map->downloads().inFlightCount() == 0 && map->sources().pendingJobs() == 0;
        if (loaded && !selected) {
            selected = true;
            // setCenter put the chosen node in the middle, so that is where the click goes. The
            // flag makes it a single click, and the return leaves the selection to a later tick.
            map->handleMapClick(int(map->width() / 2), int(map->height() / 2));
            return;
        }
        if ((!loaded || model.selNode() == 0) && clock.elapsed() < 30000)
            return;
        // Without the stop, each further tick would schedule another picture.
        poll.stop();
        if (model.selNode() == 0)
            std::fprintf(stderr, "kv-mapdemo-project: no node was selected\n");
        map->update();
        // update() only schedules a repaint; the delay leaves time for it before the grab.
        QTimer::singleShot(800, [&]() {
            const QImage image = window->grabWindow();
            // Saved whole: QImage::save does not report a write that fails at the file's close.
            QString why = QStringLiteral("the window could not be grabbed");
            // A null image skips the save, so why keeps its first text; otherwise saveImageWhole
            // can replace it.
            if (image.isNull() || !vyk::saveImageWhole(image, output, &why)) {
                std::fprintf(stderr, "kv-mapdemo-project: cannot save %s: %s\n", qPrintable(output), qPrintable(why));
                result = 1;
            } else {
                std::printf("Saved %s (%dx%d), node %d selected: %s\n", qPrintable(output), image.width(),
                            image.height(), model.selNode(), qPrintable(map->scaleBar()->note()));
            }
            app.exit(result);
        });
    });
    poll.start(200);
    const int code = app.exec();
    // The model is a local, and the pointer must not outlive it. The engine, declared later, is
    // destroyed first, so its map goes away with this pointer already null.
    vyk::GeneralMap::model = nullptr;
    return code;
}
