// kv-sync --user U [--backup] [--send-backup]   (password: KV_PASSWORD, else asked; --password P)
// Logs in to the project server named in the program's server.ini and synchronises the
// project loaded in the program's work database through the calls of the synchronisation
// page (54 steps); --backup then backs the work database up, --send-backup also sends that
// backup (and the log file, when there is one) to the server. Prints each event and the
// closing text; exits 0 only on "Completato con successo". Refuses while the program (or
// another tool) holds its data.
#include "commandline.h"

namespace {

using namespace cli;

int run(const QCommandLineParser& args)
{
    InstanceLock instance;
    if (const int refused = takeDataFolder(instance, QStringLiteral("sincronizzare")))
        return refused;

    EdiModel model(QStringLiteral("KVCOLL"));
    // As the program starts: the schema pass, then the index, which also reads the loaded project.
    if (!model.openDb() || !model.createDbStructure() || !model.refreshSpatialIndex()) {
        say(QStringLiteral("Il database di lavoro non può essere aperto"));
        return kFailed;
    }
    if (model.getCurrentNetProject() == 0) {
        say(QStringLiteral("Impossibile continuare\nNon hai scaricato alcun progetto"));
        return kFailed;
    }
    // A run over a download that stopped part-way would refuse at its first step: say why.
    if (model.isProjectDownloadIncomplete()) {
        say(QStringLiteral("Scarico incompleto: ripetere lo scarico del progetto"));
        return kFailed;
    }
    EdiServices services(&model);
    if (!connectAndLogin(model, services, args, false))
        return kFailed;

    QObject::connect(&services, &EdiServices::syncEvent, [](const QString& text) { say(text); });
    QObject::connect(&services, &EdiServices::syncEventBackupSend, [](const QString& text) { say(text); });
    bool ok = runSteps(services, services.syncCount(), [&](int step) { return services.syncDo(step); },
                       &EdiServices::syncNext);
    model.refreshSpatialIndex();
    QString closing = ok ? QStringLiteral("Completato con successo")
                         : failedText(services, QStringLiteral("Errore sync, riprovare"));
    if (ok && !services.syncUnsentNote().isEmpty())
        say(services.syncUnsentNote());
    if (!services.syncReplacedNote().isEmpty())
        say(services.syncReplacedNote());

    const bool sendBackup = args.isSet(QStringLiteral("send-backup"));
    if (ok && (args.isSet(QStringLiteral("backup")) || sendBackup)) {
        ok = runSteps(services, services.bakCount(), [&](int step) { return services.bakDo(step); },
                      &EdiServices::syncNext);
        if (ok)
            say(QStringLiteral("File di backup\n%1").arg(model.getLastBackupDbFile()));
        else
            closing = QStringLiteral("Errore sync, riprovare\n%1").arg(model.getLastBackupError());
    }
    if (ok && sendBackup) {
        ok = runSteps(services, services.bakSendCount(), [&](int step) { return services.bakSendDo(step); },
                      &EdiServices::syncNextBackupSend);
        if (!ok)
            closing = failedText(services, QStringLiteral("Errore invio, riprovare"));
    }
    say(closing);
    return ok ? 0 : kFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    return runTool(argc, argv, QStringLiteral("Sincronizza il progetto caricato con il server"),
                   {{QStringLiteral("backup"), QStringLiteral("Dopo la sincronizzazione fa un backup del database")},
                    {QStringLiteral("send-backup"), QStringLiteral("Fa il backup e lo manda al server")}},
                   {}, run);
}
