// kv-syncclient-edit --home DIR EDITS
// Helper of the two-client synchronisation test: opens the work database of the program
// whose home is DIR (never the caller's own) and applies EDITS, a JSON array of the edits
// of clientedits.h, through the model's operations. Exits 0 when every edit was made.
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clientedits.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    if (argc != 4 || std::strcmp(argv[1], "--home") != 0 || !QDir(QString::fromLocal8Bit(argv[2])).exists()) {
        std::fprintf(stderr, "usage: kv-syncclient-edit --home DIR EDITS\n");
        return 3;
    }
    // The client's own folders, set before Qt reads any of them.
    const QByteArray home = argv[2];
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);
    setApplicationIdentity();
    QCoreApplication app(argc, argv);

    const QJsonDocument edits = QJsonDocument::fromJson(argv[3]);
    if (!edits.isArray()) {
        std::fprintf(stderr, "EDITS must be a JSON array\n");
        return 3;
    }
    EdiModel model(QStringLiteral("KVCOLL"));
    // As the program starts: the schema pass, then the index, which also reads the loaded project.
    if (!model.openDb() || !model.createDbStructure() || !model.refreshSpatialIndex()
        || model.getCurrentNetProject() == 0) {
        std::fprintf(stderr, "no work database with a loaded project\n");
        return 1;
    }
    const bool ok = applyClientEdits(model, edits.array());
    model.closeDb();
    return ok ? 0 : 1;
}
