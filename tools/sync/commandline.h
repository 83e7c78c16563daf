#pragma once
// What the command-line fronts share: printing, running a stepwise operation the way its
// page does, and the login.

#include <QCoreApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "edimodel.h"
#include "ediservices.h"
#include "instancelock.h"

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
// last step left the operation's flag set.
template<typename NextSignal>
bool runSteps(EdiServices& services, int count, const std::function<bool(int)>& doStep, NextSignal next)
{
    for (int step = 0; step < count; ++step) {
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

// The photo steps of the current project, as the pages run them.
inline bool downloadPhotos(EdiServices& services)
{
    return runSteps(services, services.downloadPhotosCount(),
                    [&](int step) { return services.downloadPhotosDo(step); }, &EdiServices::downloadNext);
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

} // namespace cli
