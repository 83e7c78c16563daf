// kv-sync --user U --password P [--backup] [--send-backup]
// Logs in to the project server named in the program's server.ini and synchronises the
// project loaded in the program's work database through the calls of the synchronisation
// page (54 steps); --backup then backs the work database up, --send-backup also sends that
// backup (and the log file, when there is one) to the server. Prints each event and the
// closing text; exits 0 only on "Completato con successo". Refuses while the program (or
// another tool) holds its data.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "commandline.h"
#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"
#include "startup.h"

namespace {

using namespace cli;

int run(const QCommandLineParser& args)
{
    const QString user = args.value(QStringLiteral("user"));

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
    EdiServices services(&model);
    if (!services.fetchAPIServer()) {
        say(QStringLiteral("Non riesco a contattare il server"));
        return kFailed;
    }
    QString error;
    if (!login(model, user, args.value(QStringLiteral("password")), &error)) {
        say(QStringLiteral("Login non riuscito: %1").arg(error));
        return kFailed;
    }
    model.setMetadata(QStringLiteral("last_user"), user);
    say(QStringLiteral("Login: %1").arg(user));

    QObject::connect(&services, &EdiServices::syncEvent, [](const QString& text) { say(text); });
    QObject::connect(&services, &EdiServices::syncEventBackupSend, [](const QString& text) { say(text); });
    bool ok = runSteps(services, services.syncCount(), [&](int step) { return services.syncDo(step); },
                       &EdiServices::syncNext);
    model.refreshSpatialIndex();
    QString closing = ok ? QStringLiteral("Completato con successo") : QStringLiteral("Errore sync, riprovare");
    if (ok && !services.syncUnsentNote().isEmpty())
        say(services.syncUnsentNote());

    const bool sendBackup = args.isSet(QStringLiteral("send-backup"));
    if (ok && (args.isSet(QStringLiteral("backup")) || sendBackup)) {
        ok = runSteps(services, services.bakCount(), [&](int step) { return services.bakDo(step); },
                      &EdiServices::syncNext);
        if (ok)
            say(QStringLiteral("File di backup\n%1").arg(model.getLastBackupDbFile()));
        else
            closing = QStringLiteral("Errore sync, riprovare");
    }
    if (ok && sendBackup) {
        ok = runSteps(services, services.bakSendCount(), [&](int step) { return services.bakSendDo(step); },
                      &EdiServices::syncNextBackupSend);
        if (!ok)
            closing = QStringLiteral("Errore invio, riprovare");
    }
    say(closing);
    return ok ? 0 : kFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    setApplicationIdentity();
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Sincronizza il progetto caricato con il server"));
    args.addHelpOption();
    args.addOptions({{QStringLiteral("user"), QStringLiteral("Utente del server"), QStringLiteral("U")},
                     {QStringLiteral("password"), QStringLiteral("Password dell'utente"), QStringLiteral("P")},
                     {QStringLiteral("backup"), QStringLiteral("Dopo la sincronizzazione fa un backup del database")},
                     {QStringLiteral("send-backup"), QStringLiteral("Fa il backup e lo manda al server")}});
    args.process(app);
    if (!args.isSet(QStringLiteral("user")) || !args.isSet(QStringLiteral("password"))) {
        std::fprintf(stderr, "%s\n", args.helpText().toUtf8().constData());
        return kUsage;
    }
    EdiServices::initHttpLibrary();
    const int result = run(args);
    EdiServices::cleanupHttpLibrary();
    return result;
}
