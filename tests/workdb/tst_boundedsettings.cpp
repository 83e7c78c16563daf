// The numbers the program reads from its settings files are kept to their allowed ranges: a
// huge value must not overflow into a negative bound (server/max_reply_mib once made every
// request fail), and text that is no number takes the default.
#include <QtTest>

#include <QSettings>

#include "kvtestmain.h"
#include "offlinemap.h"
#include "ownersettings.h"
#include "scriptevaluator.h"
#include "scriptsandbox.h"
#include "serverconfig.h"

namespace {

// A 64-bit type keeps the products below in 64 bits: 16384 * kMiB is 2^34, which an int cannot
// hold. It also gives the row values the qint64 type their column was declared with.
constexpr qint64 kMiB = 1024 * 1024;

} // namespace

class TestBoundedSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the first row, so that what QStandardPaths locates is in its test folders by the
    // time rows write and remove files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void boundedSettingKeepsTheRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("inside") << "40" << qint64(40);
        QTest::newRow("at the bounds") << "1000" << qint64(1000);
        QTest::newRow("spaces around") << " 7 " << qint64(7);
        QTest::newRow("below") << "-5" << qint64(1);
        QTest::newRow("zero") << "0" << qint64(1);
        QTest::newRow("above") << "5000" << qint64(1000);
        // Text too large for 64 bits does not parse, so it takes the default 50. The largest
        // 64-bit number in the next row does parse and is brought down to the maximum, 1000.
        QTest::newRow("beyond 64 bits") << "99999999999999999999999" << qint64(50);
        QTest::newRow("largest 64-bit") << "9223372036854775807" << qint64(1000);
        // Not cut to 12: only a whole number counts, and other text takes the default.
        QTest::newRow("a fraction") << "12.5" << qint64(50);
        QTest::newRow("a word") << "molti" << qint64(50);
        QTest::newRow("empty") << "" << qint64(50);
    }
    void boundedSettingKeepsTheRange()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // The default is 50 and the range 1 to 1000, both ends allowed.
        QCOMPARE(vyk::boundedSetting("test/key", text, 50, 1, 1000), value);
    }

    // Each setting of the program read through its reader: file, key, written value, what
    // takes effect.
    void everyNumericSettingIsBounded_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("effect");
        QTest::newRow("reply bound: huge") << "server/max_reply_mib" << "9223372036854775807" << 1024 * kMiB;
        // 17592186044416 is 2^44; times 2^20 bytes it makes 2^64, which wraps to 0 in 64 bits. The
        // bound therefore has to be applied to the mebibytes, before the multiplication.
        QTest::newRow("reply bound: overflowing product") << "server/max_reply_mib" << "17592186044416" << 1024 * kMiB;
        QTest::newRow("reply bound: negative") << "server/max_reply_mib" << "-3" << kMiB;
        QTest::newRow("reply bound: word") << "server/max_reply_mib" << "tanti" << 256 * kMiB;
        QTest::newRow("reply bound: inside") << "server/max_reply_mib" << "64" << 64 * kMiB;
        QTest::newRow("script memory: huge") << "pricing/script_memory_mb" << "9223372036854775807" << 16384 * kMiB;
        QTest::newRow("script memory: zero") << "pricing/script_memory_mb" << "0" << 16 * kMiB;
        QTest::newRow("script memory: word") << "pricing/script_memory_mb" << "poca" << 256 * kMiB;
        QTest::newRow("script time: huge") << "pricing/script_time_ms" << "9223372036854775807" << qint64(600000);
        QTest::newRow("script time: negative") << "pricing/script_time_ms" << "-5" << qint64(10);
        QTest::newRow("script time: word") << "pricing/script_time_ms" << "breve" << qint64(2000);
        QTest::newRow("offline tiles: huge") << "offline/max_tiles" << "9223372036854775807" << qint64(100000000);
        // Zero is the lower bound here, so a negative number becomes 0 and not the default of
        // 100000.
        QTest::newRow("offline tiles: negative") << "offline/max_tiles" << "-1" << qint64(0);
        QTest::newRow("offline tiles: word") << "offline/max_tiles" << "tutte" << qint64(100000);
    }
    void everyNumericSettingIsBounded()
    {
        QFETCH(QString, setting);
        QFETCH(QString, text);
        QFETCH(qint64, effect);
        qint64 got = -1;
        if (setting.startsWith("server/")) {
            {
                // The inner scope ends the QSettings object before the file is loaded: its
                // destructor writes the value out.
                QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
                ini.setValue(setting, text);
            }
            got = ServerConfig::load().maxReplyBytes;
            QFile::remove(ServerConfig::configFilePath());
        } else if (setting.startsWith("pricing/")) {
            QSettings().setValue(setting, text);
            // The time limit is compared as its count of milliseconds, the memory limit in bytes,
            // hence the kMiB in its rows.
            got = setting.endsWith("_ms") ? qint64(ScriptEvaluator::configuredTimeLimit().count())
                                          : ScriptSandbox::configuredMemoryLimit();
            // Each branch removes its setting before the comparison below, because a failing
            // QCOMPARE returns at once and would leave the value for the next row.
            QSettings().remove(setting);
        } else {
            const QString maps = vyk::ownerOnlySettingsPath("maps.ini");
            {
                QSettings ini(maps, QSettings::IniFormat);
                ini.setValue(setting, text);
            }
            // Constructed only after the file is written and closed, so that the value is there
            // whenever the map reads it.
            vyk::OfflineMap map;
            got = map.maxTiles();
            QFile::remove(maps);
        }
        QCOMPARE(got, effect);
    }
};

KV_TEST_MAIN(TestBoundedSettings)
#include "tst_boundedsettings.moc"
