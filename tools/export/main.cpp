// kv-export --format F [--filtro N] [--epsg E] [--prefix P] [--no-subdir] [--lot CODE]
//           [--photos] FOLDER
// Writes the current project of the program's work database into FOLDER through the calls
// of the page "Scarica in locale": the lot first where the format needs one, the export,
// then with --photos (format 2) the photo download into its DCIM folder. Prints the
// outcome text (after a failed write, a second line with the file and the reason) and the
// files written; exits 0 only on success. Refuses while the program (or another tool)
// holds its data.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>

#include <cstdio>

#include "commandline.h"
#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"
#include "numericlocale.h"
#include "startup.h"

namespace {

using cli::kFailed;
using cli::kUsage;
using cli::say;

// The page's outcome line for an export result.
QString outcomeText(const QString& code)
{
    static const QMap<QString, QString> texts = {
        {QString(), QStringLiteral("Export eseguito con successo")},
        {QStringLiteral("OUT_NOT_EXIST"), QStringLiteral("La cartella selezionata non esiste")},
        {QStringLiteral("CREATE_SUBDIR"), QStringLiteral("Errore creando la sotto cartella")},
        {QStringLiteral("OPEN_FAILED"), QStringLiteral("Errore creando il file")},
        {QStringLiteral("DB"), QStringLiteral("Errore leggendo i dati")},
    };
    return texts.value(code, QStringLiteral("Errore esportando i dati"));
}

// Every file below the folder with its last change, to tell afterwards what was written.
QMap<QString, QDateTime> filesBelow(const QString& folder)
{
    QMap<QString, QDateTime> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files.insert(info.absoluteFilePath(), info.lastModified());
    }
    return files;
}

// The formats the page offers for a project of that format.
bool offered(int formato, int projectFormat)
{
    static const QList<int> base{1, 2, 5, 6, 7};
    static const QList<int> ab{1, 2, 8, 9};
    return (projectFormat == 0 ? base : ab).contains(formato);
}

// The formats that work on a price lot.
bool needsLot(int formato, int projectFormat)
{
    return projectFormat == 0 ? formato == 5 : formato == 9;
}

int run(const QCommandLineParser& args)
{
    const int formato = args.value(QStringLiteral("format")).toInt();
    const QString folder = args.positionalArguments().value(0);

    InstanceLock instance;
    if (const int refused = cli::takeDataFolder(instance, QStringLiteral("esportare")))
        return refused;
    EdiModel model(QStringLiteral("KVCOLL"));
    if (!model.openDb() || !model.createDbStructure()) {
        say(QStringLiteral("Il database di lavoro non può essere aperto"));
        return kFailed;
    }
    // The node labels of the reports are found through the spatial index, as in the program.
    model.refreshSpatialIndex();
    EdiServices services(&model);
    if (!offered(formato, model.getCurrentNetProjectFormato())) {
        say(QStringLiteral("Formato %1 non previsto per il progetto corrente").arg(formato));
        return kUsage;
    }

    if (needsLot(formato, model.getCurrentNetProjectFormato())) {
        const QString lot = args.value(QStringLiteral("lot"));
        if (lot.isEmpty()) {
            say(QStringLiteral("Errore devi selezionare un lotto"));
            return kFailed;
        }
        if (lot != model.getMetadata(QStringLiteral("lotto"))) {
            model.setMetadata(QStringLiteral("lotto"), lot);
            model.setMetadata(QStringLiteral("lotto_version"), QStringLiteral("19700101000000"));
        }
        if (!services.fetchAPIServer() || !services.syncLotto()) {
            say(QStringLiteral("Errore aggiornando il lotto"));
            return kFailed;
        }
    }

    int filtro = args.value(QStringLiteral("filtro")).toInt();
    QString prefix;
    if (formato == 1) {
        // As the page: the ISTAT id of the project unless one is given, the next free prefix.
        if (!args.isSet(QStringLiteral("filtro")))
            filtro = model.describeCurrentProject().value(QStringLiteral("ext_id")).toInt();
        prefix = args.isSet(QStringLiteral("prefix")) ? args.value(QStringLiteral("prefix")) : model.nt2Prefix(folder);
    }
    const int epsg = args.isSet(QStringLiteral("epsg")) ? args.value(QStringLiteral("epsg")).toInt() : 3857;
    const QString root = QDir(folder).absolutePath();
    const QMap<QString, QDateTime> before = filesBelow(root);

    const QString code =
        model.exportData(formato, filtro, folder, !args.isSet(QStringLiteral("no-subdir")), epsg, prefix);
    say(outcomeText(code));
    // The file that could not be written and why.
    if (!model.lastExportError().isEmpty())
        say(model.lastExportError());
    bool ok = code.isEmpty();
    if (ok && formato == 2 && args.isSet(QStringLiteral("photos"))) {
        QObject::connect(&services, &EdiServices::downloadEvent, [](const QString& text) { say(text); });
        ok = services.fetchAPIServer() && cli::downloadPhotos(services);
        cli::sayDownloadOutcome(services, ok);
    }
    model.resetExportPhotoPath();

    const QMap<QString, QDateTime> after = filesBelow(root);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            say(QDir(root).relativeFilePath(it.key()));
    }
    return ok ? 0 : kFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    setApplicationIdentity();
    // The change report draws the photo notes (fonts, painting): that needs a GUI
    // application, which without a screen draws off-screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    numericlocale::useCForNumbers();
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Esporta il progetto corrente in una cartella"));
    args.addHelpOption();
    args.addPositionalArgument(QStringLiteral("cartella"), QStringLiteral("Cartella di destinazione"));
    args.addOptions({{QStringLiteral("format"),
                      QStringLiteral("Formato (1 rete, 2 foto, 5 computo, 6 variazioni, 7 elenco, 8 BOQ, 9 CME)"),
                      QStringLiteral("F")},
                     {QStringLiteral("filtro"), QStringLiteral("Filtro del formato (formato 1: ID comune)"),
                      QStringLiteral("N")},
                     {QStringLiteral("epsg"), QStringLiteral("Sistema di riferimento (predefinito 3857)"),
                      QStringLiteral("E")},
                     {QStringLiteral("prefix"), QStringLiteral("Prefisso dei file (formato 1)"), QStringLiteral("P")},
                     {QStringLiteral("no-subdir"), QStringLiteral("Nessuna sotto cartella del progetto")},
                     {QStringLiteral("lot"), QStringLiteral("Lotto dei prezzi (computo, CME)"), QStringLiteral("CODE")},
                     {QStringLiteral("photos"), QStringLiteral("Scarica anche le foto (formato 2)")}});
    args.process(app);
    bool numeric = false;
    args.value(QStringLiteral("format")).toInt(&numeric);
    if (!numeric || args.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s\n", args.helpText().toUtf8().constData());
        return kUsage;
    }
    EdiServices::initHttpLibrary();
    const int result = run(args);
    EdiServices::cleanupHttpLibrary();
    return result;
}
