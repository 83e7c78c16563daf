#include "commandline.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "numericlocale.h"
#include "startup.h"

namespace cli {

void say(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int takeDataFolder(InstanceLock& instance, const QString& beforeWhat)
{
    switch (instance.acquire()) {
    case InstanceLock::Outcome::Acquired:
        return 0;
    case InstanceLock::Outcome::HeldElsewhere:
        say(QStringLiteral("Il programma è in uso (%1): chiuderlo prima di %2")
                .arg(QFileInfo(instance.path()).absolutePath(), beforeWhat));
        return kBusy;
    case InstanceLock::Outcome::DiskFull:
        say(QStringLiteral("Disco pieno: il file di blocco %1 non può essere scritto").arg(instance.path()));
        return kFailed;
    case InstanceLock::Outcome::Unavailable:
        break;
    }
    say(QStringLiteral("Cartella dei dati non utilizzabile: %1").arg(instance.path()));
    return kFailed;
}

QString failedText(const EdiServices& services, const QString& closing)
{
    const QString why = services.lastFailure();
    return why.isEmpty() ? closing : closing + QLatin1Char('\n') + why;
}

bool downloadPhotos(EdiServices& services)
{
    // Photos the server did not give leave the job running, and make its outcome a failure.
    return runSteps(services, services.downloadPhotosCount(),
                    [&](int step) { return services.downloadPhotosDo(step); }, &EdiServices::downloadNext, true)
        && services.photoDownloadFailure().isEmpty();
}

void sayDownloadOutcome(EdiServices& services, bool ok)
{
    if (!ok && !services.photoDownloadFailure().isEmpty())
        say(QStringLiteral("Errore download, riprovare\n") + services.photoDownloadFailure());
    else
        say(ok ? QStringLiteral("Completato con successo")
               : failedText(services, QStringLiteral("Errore download, riprovare")));
}

namespace {

// The environment variable that gives a tool the password of --user. Unlike --password,
// it is not shown to the other users of the machine in the process list.
constexpr auto kPasswordVariable = "KV_PASSWORD";

bool login(EdiModel& model, const QString& user, const QString& password, QString* error)
{
    QEventLoop loop;
    bool ok = false;
    bool answered = false;
    QObject::connect(&model, &DBase::loginCompleted, &loop, [&](bool isOk, const QString& message) {
        ok = isOk;
        answered = true;
        *error = message;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!model.doLoginProject(user, password, QString(), 0))
        return false;
    if (!answered)
        loop.exec();
    return ok;
}

// The password of --user, as runTool found it.
QString& userPassword()
{
    static QString password;
    return password;
}

// The terminal's settings while a password is read without echo, put back by a signal that
// ends the tool at the prompt (Ctrl+C) so the shell is not left without echo.
termios& savedTerminal()
{
    static termios saved;
    return saved;
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// What the ending signals did before the prompt (the data folder's lock removes its file).
struct sigaction g_beforePrompt[std::size(kEndingSignals)];

extern "C" void restoreTerminalAndDie(int sig)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal());
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == sig)
            ::sigaction(sig, &g_beforePrompt[i], nullptr);
    }
    ::raise(sig);
}

// Reads one line from the terminal without showing it; empty when there is no terminal.
QString askPassword(const QString& user)
{
    if (!::isatty(STDIN_FILENO))
        return QString();
    std::fprintf(stderr, "Password di %s: ", user.toUtf8().constData());
    std::fflush(stderr);
    const bool quiet = ::tcgetattr(STDIN_FILENO, &savedTerminal()) == 0;
    if (quiet) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndDie;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &restore, &g_beforePrompt[i]);
        termios silent = savedTerminal();
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal());
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &g_beforePrompt[i], nullptr);
    }
    std::fprintf(stderr, "\n");
    return QString::fromStdString(line);
}

// --password (still taken for scripts), else the environment variable, else the terminal.
// The variable is cleared once read, so nothing the tool starts inherits it.
QString findPassword(const QCommandLineParser& args)
{
    if (args.isSet(QStringLiteral("password")))
        return args.value(QStringLiteral("password"));
    const QString fromEnvironment = qEnvironmentVariable(kPasswordVariable);
    qunsetenv(kPasswordVariable);
    return fromEnvironment.isEmpty() ? askPassword(args.value(QStringLiteral("user"))) : fromEnvironment;
}

// What went wrong, as the server client found it, else the general text.
QString failureOr(const EdiServices& services, const QString& general)
{
    const QString why = services.lastFailure();
    return why.isEmpty() ? general : why;
}

} // namespace

bool connectAndLogin(EdiModel& model, EdiServices& services, const QCommandLineParser& args, bool needSeed)
{
    if (!services.fetchAPIServer()) {
        say(failureOr(services, QStringLiteral("Non riesco a contattare il server")));
        return false;
    }
    if (needSeed && !services.isSeedOk() && !services.prepareSeed()) {
        // The registration and the decode tables that follow it fail apart.
        if (services.isSeedOk())
            say(QStringLiteral("Dispositivo registrato, ma le tabelle di decodifica non sono state scaricate: %1")
                    .arg(failureOr(services, QStringLiteral("errore sconosciuto"))));
        else
            say(QStringLiteral("Il dispositivo non è registrato sul server: %1")
                    .arg(failureOr(services, QStringLiteral("errore sconosciuto"))));
        return false;
    }
    const QString user = args.value(QStringLiteral("user"));
    QString error;
    if (!login(model, user, userPassword(), &error)) {
        say(QStringLiteral("Login non riuscito: %1").arg(error));
        return false;
    }
    // As the login page does: the lists and the edit session name the last user.
    model.setMetadata(QStringLiteral("last_user"), user);
    say(QStringLiteral("Login: %1").arg(user));
    return true;
}

int runTool(int argc, char* argv[], const QString& description, const QList<QCommandLineOption>& own,
                   QStringList required, int (*run)(const QCommandLineParser&))
{
    setApplicationIdentity();
    QCoreApplication app(argc, argv);
    numericlocale::useCForNumbers();
    QCommandLineParser args;
    args.setApplicationDescription(description);
    args.addHelpOption();
    args.addOptions({{QStringLiteral("user"), QStringLiteral("Utente del server"), QStringLiteral("U")},
                     {QStringLiteral("password"),
                      QStringLiteral("Password dell'utente (visibile agli altri utenti del computer: meglio la "
                                     "variabile d'ambiente %1, o la richiesta sul terminale)")
                          .arg(QLatin1String(kPasswordVariable)),
                      QStringLiteral("P")}});
    args.addOptions(own);
    args.process(app);
    required << QStringLiteral("user");
    for (const QString& name : required) {
        if (!args.isSet(name)) {
            std::fprintf(stderr, "%s\n", args.helpText().toUtf8().constData());
            return kUsage;
        }
    }
    userPassword() = findPassword(args);
    if (userPassword().isEmpty()) {
        std::fprintf(stderr, "%s\nPassword mancante: %s, --password o il terminale\n",
                     args.helpText().toUtf8().constData(), kPasswordVariable);
        return kUsage;
    }
    EdiServices::initHttpLibrary();
    const int result = run(args);
    EdiServices::cleanupHttpLibrary();
    return result;
}


} // namespace cli
