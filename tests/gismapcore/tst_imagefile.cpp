// Pictures from outside are decoded only when their header is within the bound: each way
// the map and the pages decode such bytes, with a picture of every size class.
#include <QtTest>
#include "kvtestmain.h"

#include <QPixmap>
#include <QTemporaryDir>
#include <QUrl>

#include "imagebomb.h"
#include "imagefile.h"
#include "logcapture.h"
#include "photoimageprovider.h"
#include "vykfeature.h"

using namespace vyk;

namespace {

enum Path { TileBytes, TileFile, StoreCheck, PhotoFile, PhotoShown };

QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

// What the path made of the bytes: the decoded size (invalid when nothing), or for the
// store check a 1 x 1 size when it would store them.
QSize decodeBy(Path path, const QByteArray& bytes, const QString& folder)
{
    const QString file = folder + QStringLiteral("/pic tür%.png");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QSize(-2, -2);
    out.close();
    switch (path) {
    case TileBytes: {
        QPixmap pooled(8, 8); // a tile it showed before must not stay
        FeatureRaster tile(1, nullptr);
        tile.setPixmap(&pooled);
        tile.loadFromData(bytes);
        return pooled.isNull() ? QSize() : pooled.size();
    }
    case TileFile: {
        FeatureRaster tile(1, nullptr);
        tile.loadFromFile(file);
        return tile.pixmap()->isNull() ? QSize() : tile.pixmap()->size();
    }
    case StoreCheck:
        return isBoundedImage(bytes) ? QSize(1, 1) : QSize();
    case PhotoFile: {
        const QImage image = decodeImageFile(file, true);
        return image.isNull() ? QSize() : image.size();
    }
    case PhotoShown: {
        PhotoImageProvider provider;
        QSize size;
        // As the pages address it: the file's "file:" address, percent-encoded.
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding(QUrl::fromLocalFile(file).toString()));
        const QImage image = provider.requestImage(id, &size, QSize());
        return image.isNull() ? QSize() : size;
    }
    }
    return QSize(-2, -2);
}

} // namespace

class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    void outsideImagesAreDecodedOnlyWithinTheBound_data()
    {
        QTest::addColumn<int>("path");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("decoded"); // invalid: refused
        QTest::addColumn<bool>("oversized"); // refused from its header, logged
        const QByteArray bomb = kvtest::pngBomb();
        const QByteArray wide = kvtest::encodedImage(kvtest::widePicture());
        const QByteArray edge = kvtest::encodedImage(filled(kMaxImageSide, 1));
        const QByteArray tile = kvtest::encodedImage(filled(256, 256), "JPG");
        const QByteArray tall = kvtest::encodedImage(filled(1, kMaxImageSide + 1));
        const struct
        {
            const char* name;
            Path path;
        } paths[] = {{"tile bytes", TileBytes}, {"tile file", TileFile}, {"stored tile", StoreCheck},
                     {"photo file", PhotoFile}, {"photo shown", PhotoShown}};
        for (const auto& p : paths) {
            const QSize stored = p.path == StoreCheck ? QSize(1, 1) : QSize();
            QTest::addRow("%s: bomb", p.name) << int(p.path) << bomb << QSize() << true;
            QTest::addRow("%s: too wide", p.name) << int(p.path) << wide << QSize() << true;
            QTest::addRow("%s: too tall", p.name) << int(p.path) << tall << QSize() << true;
            QTest::addRow("%s: at the bound", p.name)
                << int(p.path) << edge << (stored.isValid() ? stored : QSize(kMaxImageSide, 1)) << false;
            QTest::addRow("%s: tile", p.name)
                << int(p.path) << tile << (stored.isValid() ? stored : QSize(256, 256)) << false;
            QTest::addRow("%s: not a picture", p.name) << int(p.path) << QByteArray("<html/>") << QSize() << false;
        }
    }

    void outsideImagesAreDecodedOnlyWithinTheBound()
    {
        QFETCH(int, path);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, decoded);
        QFETCH(bool, oversized);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LogCapture log;
        QCOMPARE(decodeBy(Path(path), bytes, dir.path()), decoded);
        QCOMPARE(!log.matching(QStringLiteral("Image refused:")).filter(QStringLiteral("pixels")).isEmpty(), oversized);
    }

    // The page asks for a photo at the size it shows it: the provider decodes it scaled,
    // upright, keeping its proportions.
    void photoShownAtTheRequestedSize()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("p.jpg");
        QVERIFY(filled(800, 400).save(file));
        PhotoImageProvider provider;
        QSize size;
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding(QUrl::fromLocalFile(file).toString()));
        const QImage image = provider.requestImage(id, &size, QSize(100, 100));
        QCOMPARE(image.size(), QSize(100, 50));
        QCOMPARE(size, QSize(100, 50));
    }
};

KV_TEST_MAIN(TestImageFile)
#include "tst_imagefile.moc"
