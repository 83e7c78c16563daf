#pragma once
// Runs a stepwise operation of the server client the way its page does (Do(0), then Do(n)
// on each Next signal) and records what each step showed and asked of the double.

#include <QtTest>

#include <functional>

#include "ediservices.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

struct StepRun
{
    QStringList events;                           // the Event signal's texts, one per step
    QList<QList<kvtest::ServerRequest>> requests; // per step, the double's log of its requests
    bool ok = false;                              // getSyncCanGo() after the last step

    // The service names a step asked for, in order ("getZaruruza?ntt=1" keeps the kind).
    QStringList services(int step) const
    {
        QStringList out;
        for (const kvtest::ServerRequest& r : requests.value(step)) {
            QString name = r.path.section(QLatin1Char('/'), -1);
            const QString ntt = QUrlQuery(r.query).queryItemValue(QStringLiteral("ntt"));
            if (name == QLatin1String("getZaruruza"))
                name += QStringLiteral("?ntt=") + ntt;
            if (QUrlQuery(r.query).queryItemValue(QStringLiteral("orig")) == QLatin1String("1"))
                name += QStringLiteral("(orig)");
            out << name;
        }
        return out;
    }
};

template<typename EventSignal, typename NextSignal>
StepRun runSteps(EdiServices& services, kvtest::LoopbackServer& server, int count,
                 const std::function<bool(int)>& doStep, EventSignal event, NextSignal next)
{
    StepRun run;
    QSignalSpy events(&services, event);
    QSignalSpy nexts(&services, next);
    server.clearRequests();
    // The log is read, never cleared, between steps: a request that comes in while it is read
    // (one fetched ahead as a step ends) lands in this step or the next, never in none. Each
    // read asks only for the requests after those seen.
    int seen = 0;
    for (int step = 0; step < count; ++step) {
        if (!doStep(step))
            return run;
        // Generous: a loaded CI machine may take long over one step.
        if (!kvtest::awaitSignals(nexts, step + 1, 120000))
            return run;
        run.events << events.takeFirst().at(0).toString();
        const QList<kvtest::ServerRequest> fresh = server.requests(seen);
        run.requests << fresh;
        seen += fresh.size();
    }
    run.ok = services.getSyncCanGo();
    return run;
}

inline StepRun runDownload(EdiServices& s, kvtest::LoopbackServer& server)
{
    return runSteps(s, server, s.downloadCount(), [&s](int step) { return s.downloadDo(step); },
                    &EdiServices::downloadEvent, &EdiServices::downloadNext);
}
