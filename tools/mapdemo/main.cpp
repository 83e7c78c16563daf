// kv-mapdemo [output.png] [fixture.qml]: shows the map demonstration fixture, waits until
// its basemap tiles have arrived, saves a picture of the window and quits.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <clocale>
#include <cstdio>

#include "demomap.h"
#include "imagefile.h"

namespace {

bool basemapReady(DemoMap* map)
{
    vyk::Source* osm = map->sources().getSource(QStringLiteral("osm"));
    if (!osm || !osm->isLoaded() || map->downloads().inFlightCount() > 0)
        return false;
    map->sources().lockSource(osm);
    bool ready = osm->countFeatures() > 0;
    for (const auto& item : osm->getFeatures())
        ready = ready && static_cast<vyk::FeatureRaster*>(item.second)->isLoaded();
    map->sources().unlockSource(osm);
    return ready;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // Numbers printed through the C library keep a point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(QStringLiteral("kv-mapdemo"));
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("mapdemo.png");
    const QString fixture = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KV_MAPDEMO_FIXTURE);

    qmlRegisterType<vyk::GisMap>("VykGis", 1, 0, "GisMap");
    qmlRegisterType<DemoMap>("MapDemo", 1, 0, "DemoMap");
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QVariantMap icons;
    icons.insert(QStringLiteral("solid"), QStringLiteral("DejaVu Sans"));
    engine.rootContext()->setContextProperty(QStringLiteral("FaVariables"), icons);
    engine.load(QUrl::fromLocalFile(fixture));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* map = window ? window->findChild<DemoMap*>() : nullptr;
    if (!map) {
        std::fprintf(stderr, "kv-mapdemo: %s shows no DemoMap\n", qPrintable(fixture));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    int result = 0;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        const bool ready = basemapReady(map);
        if (!ready && clock.elapsed() < 20000)
            return;
        poll.stop();
        if (!ready)
            std::fprintf(stderr, "kv-mapdemo: the basemap did not arrive in time\n");
        // One more frame after the last tile.
        map->update();
        QTimer::singleShot(800, [&]() {
            const QImage image = window->grabWindow();
            // Saved whole: QImage::save does not report a write that fails at the file's close.
            QString why = QStringLiteral("the window could not be grabbed");
            if (image.isNull() || !vyk::saveImageWhole(image, output, &why)) {
                std::fprintf(stderr, "kv-mapdemo: cannot save %s: %s\n", qPrintable(output), qPrintable(why));
                result = 1;
            } else {
                std::printf("Saved %s (%dx%d)\n", qPrintable(output), image.width(), image.height());
            }
            app.exit(result);
        });
    });
    poll.start(200);
    return app.exec();
}
