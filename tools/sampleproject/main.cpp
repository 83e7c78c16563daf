// kv-sampleproject --format F --nodes N --seed S [--out DIR]: makes a sample project and
// prints "<service> <rows>" per service; with --out writes each reply as the project
// server would send it, DIR/<service>.json.
// --import-folder DIR [--load-format L] writes the project's import folder instead;
// --pni-folder DIR --supply T one network-plan layer.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <clocale>

#include "importfolder.h"
#include "sampleproject.h"

// Reads the command line, checks its values, then does one of two jobs. With a folder option it
// writes the import folder, the network-plan layer or both and ends there, so --out has no effect
// in that case. Otherwise it generates the project, prints a line per service and stores the
// replies when --out is given. The exit code is 2 for a value that does not fit, 1 for a failed
// write and 0 on success; messages go to the error stream, which keeps the printed list free of
// them.
int main(int argc, char* argv[])
{
    // On Unix this constructor sets the C library's locale from the environment, so LC_NUMERIC has
    // to be put back after it. In the other order a locale with a decimal comma would win.
    QCoreApplication app(argc, argv);
    // Numbers printed through the C library (the shapefiles) keep a point whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("kv-sampleproject"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes a sample project as the project server sends it."));
    parser.addHelpOption();
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("0 (MRV) or 1 (VM)."), QStringLiteral("F"),
                                    QStringLiteral("0"));
    const QCommandLineOption nodes(QStringLiteral("nodes"), QStringLiteral("Number of nodes."), QStringLiteral("N"),
                                   QStringLiteral("50"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Generator seed."), QStringLiteral("S"),
                                  QStringLiteral("1"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the replies."), QStringLiteral("DIR"));
    const QCommandLineOption layout(QStringLiteral("srv"),
                                    QStringLiteral("Row layout version (104; 99, 100, 101, 103; -1 for none)."),
                                    QStringLiteral("V"), QStringLiteral("104"));
    const QCommandLineOption unsent(QStringLiteral("unsent"), QStringLiteral("Share of rows marked unsent (0 to 1)."),
                                    QStringLiteral("R"), QStringLiteral("0"));
    parser.addOptions({format, nodes, seed, out, layout, unsent});
    // Import folders
    const QCommandLineOption importFolder(QStringLiteral("import-folder"),
                                          QStringLiteral("Writes the project's import folder into DIR."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption loadFormat(QStringLiteral("load-format"),
                                        QStringLiteral("Load format of the import folder (0 or 1)."),
                                        QStringLiteral("L"), QStringLiteral("0"));
    const QCommandLineOption pniFolder(QStringLiteral("pni-folder"),
                                       QStringLiteral("Writes one network-plan layer into DIR."), QStringLiteral("DIR"));
    const QCommandLineOption supply(QStringLiteral("supply"), QStringLiteral("Network-plan supply type (0 to 12)."),
                                    QStringLiteral("T"));
    parser.addOptions({importFolder, loadFormat, pniFolder, supply});
    // Ends the program itself on --help or an unknown option, so the code below runs only with
    // options declared above.
    parser.process(app);

    QTextStream err(stderr);
    bool ok = true;
    sampleproject::Options options;
    options.format = parser.value(format).toInt(&ok);
    if (!ok || (options.format != 0 && options.format != 1)) {
        err << "--format must be 0 or 1\n";
        return 2;
    }
    options.nodes = parser.value(nodes).toInt(&ok);
    if (!ok || options.nodes < 1) {
        err << "--nodes must be a positive number\n";
        return 2;
    }
    options.seed = parser.value(seed).toULongLong(&ok);
    if (!ok) {
        err << "--seed must be a number\n";
        return 2;
    }
    // Any whole number passes. A negative one makes replies without a version number.
    options.layout = parser.value(layout).toInt(&ok);
    if (!ok) {
        err << "--srv must be a number\n";
        return 2;
    }
    options.unsentShare = parser.value(unsent).toDouble(&ok);
    if (!ok || options.unsentShare < 0 || options.unsentShare > 1) {
        err << "--unsent must lie between 0 and 1\n";
        return 2;
    }

    // Import folders
    if (parser.isSet(importFolder) || parser.isSet(pniFolder)) {
        QString error;
        // The default "0" makes this check pass when the option is absent.
        const int load = parser.value(loadFormat).toInt(&ok);
        if (!ok || (load != 0 && load != 1)) {
            err << "--load-format must be 0 or 1\n";
            return 2;
        }
        // --supply has no default, so without it the conversion fails and ok turns false. That
        // counts only when a network-plan layer is asked for; an import folder alone never uses
        // the type.
        const int type = parser.value(supply).toInt(&ok);
        if (parser.isSet(pniFolder) && (!ok || sampleproject::pniLayerName(type).isEmpty())) {
            err << "--supply must lie between 0 and 12\n";
            return 2;
        }
        // Both folder options may be given in one run. The import folder is written first, and the
        // network-plan layer only if that succeeded, so error holds the reason of the one step
        // that failed.
        if ((parser.isSet(importFolder)
             && !sampleproject::writeImportFolder(options, load, parser.value(importFolder), &error))
            || (parser.isSet(pniFolder) && !sampleproject::writePniFolder(options, type, parser.value(pniFolder), &error))) {
            err << error << "\n";
            return 1;
        }
        return 0;
    }

    const sampleproject::Project project = sampleproject::generate(options);
    QDir dir;
    if (parser.isSet(out)) {
        dir.setPath(parser.value(out));
        // Makes the folder itself with its missing parents; an existing one is fine.
        if (!dir.mkpath(QStringLiteral("."))) {
            err << "cannot create " << dir.path() << "\n";
            return 1;
        }
    }
    QTextStream stdOut(stdout);
    for (const sampleproject::Reply& reply : project.replies) {
        // Printed before the file is written, so after a failure the last line names the service
        // concerned.
        stdOut << reply.service << ' ' << reply.rows << '\n';
        if (!parser.isSet(out))
            continue;
        const QString path = dir.filePath(reply.service + QStringLiteral(".json"));
        QString why;
        if (!sampleproject::writeWholeFile(path, reply.json, &why)) {
            err << "cannot write " << path << ": " << why << "\n";
            return 1;
        }
    }
    return 0;
}
