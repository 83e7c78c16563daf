#pragma once
// What the command-line fronts share: printing, running a stepwise operation the way its
// page does, and the login.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"
#include "numericlocale.h"
#include "startup.h"

namespace cli {

constexpr int kFailed = 1;
constexpr int kBusy = 2;
constexpr int kUsage = 3;
constexpr int kStepTimeoutMs = 15 * 60 * 1000;

inline void say(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Takes the data folder as the program does, so a tool never writes under a running
// program. 0 when taken, else the exit code, the reason printed; `beforeWhat` ends the
// message that asks to close the program.
inline int takeDataFolder(InstanceLock& instance, const QString& beforeWhat)
{
    switch (instance.acquire()) {
    case InstanceLock::Outcome::Acquired:
        return 0;
    case InstanceLock::Outcome::HeldElsewhere:
        say(QStringLiteral("Il programma è in uso (%1): chiuderlo prima di %2")
                .arg(QFileInfo(instance.path()).absolutePath(), beforeWhat));
        return kBusy;
    case InstanceLock::Outcome::Unavailable:
        break;
    }
    say(QStringLiteral("Cartella dei dati non utilizzabile: %1").arg(instance.path()));
    return kFailed;
}

// Runs steps 0..count-1 as the pages do: the next one on the Next signal. True when the
// last step left the operation's flag set. With stopAtFailure the run ends at the first
// failed step, as the photo export's page does.
template<typename NextSignal>
bool runSteps(EdiServices& services, int count, const std::function<bool(int)>& doStep, NextSignal next,
              bool stopAtFailure = false)
{
    for (int step = 0; step < count && !(stopAtFailure && step > 0 && !services.getSyncCanGo()); ++step) {
        QEventLoop loop;
        bool finished = false;
        const auto c = QObject::connect(&services, next, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(kStepTimeoutMs, &loop, &QEventLoop::quit);
        if (!doStep(step))
            return false;
        if (!finished)
            loop.exec();
        QObject::disconnect(c);
        if (!finished)
            return false;
    }
    return services.getSyncCanGo();
}

// The closing text of a failed operation, with what went wrong when it is known.
inline QString failedText(const EdiServices& services, const QString& closing)
{
    const QString why = services.lastFailure();
    return why.isEmpty() ? closing : closing + QLatin1Char('\n') + why;
}

// The photo steps of the current project, as the pages run them: to the first photo that
// cannot be saved (EdiServices::photoDownloadFailure then names it and the reason).
inline bool downloadPhotos(EdiServices& services)
{
    return runSteps(services, services.downloadPhotosCount(),
                    [&](int step) { return services.downloadPhotosDo(step); }, &EdiServices::downloadNext, true);
}

// The closing line of a download, and after a failed one the photo that could not be saved.
inline void sayDownloadOutcome(EdiServices& services, bool ok)
{
    if (!ok && !services.photoDownloadFailure().isEmpty())
        say(QStringLiteral("Errore download, riprovare\n") + services.photoDownloadFailure());
    else
        say(ok ? QStringLiteral("Completato con successo")
               : failedText(services, QStringLiteral("Errore download, riprovare")));
}

inline bool login(EdiModel& model, const QString& user, const QString& password, QString* error)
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

// The environment variable that gives a tool the password of --user. Unlike --password,
// it is not shown to the other users of the machine in the process list.
constexpr auto kPasswordVariable = "KV_PASSWORD";

// The password of --user, as runTool found it.
inline QString& userPassword()
{
    static QString password;
    return password;
}

// The terminal's settings while a password is read without echo, put back by a signal that
// ends the tool at the prompt (Ctrl+C) so the shell is not left without echo.
inline termios& savedTerminal()
{
    static termios saved;
    return saved;
}

extern "C" inline void restoreTerminalAndDie(int sig)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal());
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Reads one line from the terminal without showing it; empty when there is no terminal.
inline QString askPassword(const QString& user)
{
    if (!::isatty(STDIN_FILENO))
        return QString();
    std::fprintf(stderr, "Password di %s: ", user.toUtf8().constData());
    std::fflush(stderr);
    static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    struct sigaction previous[std::size(kEndingSignals)];
    const bool quiet = ::tcgetattr(STDIN_FILENO, &savedTerminal()) == 0;
    if (quiet) {
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndDie;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &restore, &previous[i]);
        termios silent = savedTerminal();
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal());
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
    std::fprintf(stderr, "\n");
    return QString::fromStdString(line);
}

// --password (still taken for scripts), else the environment variable, else the terminal.
// The variable is cleared once read, so nothing the tool starts inherits it.
inline QString findPassword(const QCommandLineParser& args)
{
    if (args.isSet(QStringLiteral("password")))
        return args.value(QStringLiteral("password"));
    const QString fromEnvironment = qEnvironmentVariable(kPasswordVariable);
    qunsetenv(kPasswordVariable);
    return fromEnvironment.isEmpty() ? askPassword(args.value(QStringLiteral("user"))) : fromEnvironment;
}

// The server half of every tool's start: the server's address, the device registration when
// `needSeed`, the login of --user. False with the reason printed.
// What went wrong, as the server client found it, else the general text.
inline QString failureOr(const EdiServices& services, const QString& general)
{
    const QString why = services.lastFailure();
    return why.isEmpty() ? general : why;
}

inline bool connectAndLogin(EdiModel& model, EdiServices& services, const QCommandLineParser& args, bool needSeed)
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

// A tool's main: --user, its password (see findPassword) and the tool's own options; the
// usage printed (exit kUsage) when one of `required` (the user always) or the password is
// missing.
inline int runTool(int argc, char* argv[], const QString& description, const QList<QCommandLineOption>& own,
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
