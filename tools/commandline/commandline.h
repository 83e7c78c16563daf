#pragma once
// What the command-line fronts share: printing, running a stepwise operation the way its
// page does, and the login.

#include <QCommandLineParser>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"

namespace cli {

constexpr int kFailed = 1;
constexpr int kBusy = 2;
constexpr int kUsage = 3;
constexpr int kStepTimeoutMs = 15 * 60 * 1000;

void say(const QString& text);

// Takes the data folder as the program does, so a tool never writes under a running
// program. 0 when taken, else the exit code, the reason printed; `beforeWhat` ends the
// message that asks to close the program.
int takeDataFolder(InstanceLock& instance, const QString& beforeWhat);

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
QString failedText(const EdiServices& services, const QString& closing);

// The photo steps of the current project, as the pages run them: to the first photo that
// cannot be saved (EdiServices::photoDownloadFailure then names it and the reason); false
// too when the server did not give some photo (named there as well).
bool downloadPhotos(EdiServices& services);

// The closing line of a download, and after a failed one the photo that could not be saved.
void sayDownloadOutcome(EdiServices& services, bool ok);

// The server half of every tool's start: the server's address, the device registration when
// `needSeed`, the login of --user. False with the reason printed.
bool connectAndLogin(EdiModel& model, EdiServices& services, const QCommandLineParser& args, bool needSeed);

// A tool's main: --user, its password (see findPassword) and the tool's own options; the
// usage printed (exit kUsage) when one of `required` (the user always) or the password is
// missing.
int runTool(int argc, char* argv[], const QString& description, const QList<QCommandLineOption>& own,
            QStringList required, int (*run)(const QCommandLineParser&));

} // namespace cli
