// kv-projectdownload --user U --project CODE [--photos]   (password: KV_PASSWORD, else asked; --password P)
// Logs in to the project server named in the program's server.ini, downloads the project
// CODE into the program's work database through the calls of the download page, and with
// --photos fetches its photos too. Prints each step's text; exits 0 only on
// "Completato con successo". Refuses while the program (or another tool) holds its data.
#include "../sync/commandline.h"

namespace {

using cli::kFailed;
using cli::runSteps;
using cli::say;

int run(const QCommandLineParser& args)
{
    const QString code = args.value(QStringLiteral("project"));

    InstanceLock instance;
    if (const int refused = cli::takeDataFolder(instance, QStringLiteral("scaricare un progetto")))
        return refused;

    EdiModel model(QStringLiteral("KVCOLL"));
    if (!model.openDb() || !model.createDbStructure()) {
        say(QStringLiteral("Il database di lavoro non può essere aperto"));
        return kFailed;
    }
    EdiServices services(&model);
    if (!cli::connectAndLogin(model, services, args, true))
        return kFailed;

    QVariantMap project;
    for (const QVariant& v : services.getProjects(0, 0, -1, QString())) {
        if (v.toMap().value(QStringLiteral("code")).toString() == code)
            project = v.toMap();
    }
    // A list that could not be read is not a list without the project.
    if (project.isEmpty() && !services.lastFailure().isEmpty()) {
        say(QStringLiteral("Elenco dei progetti non disponibile: %1").arg(services.lastFailure()));
        return kFailed;
    }
    if (project.isEmpty()) {
        say(QStringLiteral("Progetto %1 non trovato tra quelli dell'utente").arg(code));
        return kFailed;
    }
    auto value = [&project](const char* key) { return project.value(QLatin1String(key)); };
    if (!services.downloadProjectSetParameters(value("pkid").toInt(), value("code").toString(),
                                               value("descr").toString(), value("dt_load").toDateTime(), 1, 0,
                                               value("status").toInt(), value("ext_id").toInt(),
                                               value("id_prov").toInt(), value("istatc").toString(),
                                               value("formato").toInt(), QString())) {
        say(services.downloadRefusal());
        return kFailed;
    }

    QObject::connect(&services, &EdiServices::downloadEvent, [](const QString& text) { say(text); });
    bool ok = runSteps(services, services.downloadCount(), [&](int step) { return services.downloadDo(step); },
                       &EdiServices::downloadNext);
    model.refreshSpatialIndex();
    if (ok && args.isSet(QStringLiteral("photos")))
        ok = cli::downloadPhotos(services);
    cli::sayDownloadOutcome(services, ok);
    return ok ? 0 : kFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    return cli::runTool(argc, argv, QStringLiteral("Scarica un progetto dal server nel database di lavoro"),
                        {{QStringLiteral("project"), QStringLiteral("Codice del progetto"), QStringLiteral("CODE")},
                         {QStringLiteral("photos"), QStringLiteral("Scarica anche le foto")}},
                        {QStringLiteral("project")}, run);
}
