// HTTP client: small GETs to the project-server double through HttpClient::get, beside a
// bare libcurl easy-handle loop with the same options. Both sides keep one connection open,
// as the program does; both run once untimed on the double first, then in rounds that
// alternate which side goes first; the best and the median round are compared, and every
// reply must be the same.   Usage: bench_httpclient [requests a round]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "benchmain.h"
#include "benchcheck.h"
#include "benchguard.h"
#include "benchrounds.h"
#include "benchserver.h"
#include "httpclient.h"

namespace {

constexpr int kRounds = 5;

// Requests made, answered with 200 and the expected body.
struct Tally
{
    int asked = 0;
    int good = 0;
};

} // namespace

KV_BENCH_MAIN(bench_httpclient)
{
    if (!kvbench::start("bench_httpclient", argc, argv))
        return kvbench::kUnfitBuildStatus;
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int n = kvbench::scaled(argc > 1 ? std::max(1, atoi(argv[1])) : 2000, 50);
    HttpClient::globalInit();
    kvtest::LoopbackServer server;
    if (!startDouble(server))
        return 1;
    // Asked with a time, the service answers that time: every reply is the same.
    const QString url = server.serviceBase() + QStringLiteral("/syncTime?dt_last=20240102030405");
    const std::string wire = url.toStdString();
    const QString expected = QStringLiteral(R"({"dt_local":"20240102030405"})");

    int status = 0;
    {
        HttpClient client;
        CURL* h = referenceHandle();
        Tally ours, reference;
        const auto oursRun = [&] {
            QString reply;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i) {
                const bool ok = client.get(url, nullptr, reply, kBenchUser, kBenchPassword) == 200;
                ++ours.asked;
                ours.good += ok && reply == expected ? 1 : 0;
            }
            return t.nsecsElapsed() / 1e9;
        };
        const auto referenceRun = [&] {
            std::string reply;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i) {
                const bool ok = referenceGet(h, wire, reply) == 200;
                ++reference.asked;
                reference.good += ok && QString::fromStdString(reply) == expected ? 1 : 0;
            }
            return t.nsecsElapsed() / 1e9;
        };
        // The untimed first run of each side opens its connection and starts the double's threads.
        const kvbench::RoundTimes times = kvbench::alternateRounds(kRounds, oursRun, referenceRun);
        curl_easy_cleanup(h);
        std::printf("bench_httpclient: %d GETs a round, %d rounds alternating after an untimed one a side\n", n,
                    kRounds);
        std::printf("  HttpClient::get     best %8.3f s  median %8.3f s  (%.0f req/s)\n", times.oursBest(),
                    times.oursMedian(), n / times.oursBest());
        std::printf("  bare easy handle    best %8.3f s  median %8.3f s  (%.0f req/s)\n", times.referenceBest(),
                    times.referenceMedian(), n / times.referenceBest());
        std::printf("  ratio ours/reference best %.2f, median %.2f (target <= 1.2)\n",
                    times.oursBest() / times.referenceBest(), times.oursMedian() / times.referenceMedian());
        kvbench::check(ours.good == ours.asked, "HttpClient::get: %d of %d replies as expected", ours.good, ours.asked);
        kvbench::check(reference.good == reference.asked, "bare easy handle: %d of %d replies as expected",
                       reference.good, reference.asked);
        status = kvbench::exitStatus();
    }
    server.stop();
    HttpClient::globalCleanup();
    return status;
}
