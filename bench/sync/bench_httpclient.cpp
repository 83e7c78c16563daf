// HTTP client: small GETs to the project-server double through HttpClient::get, beside a
// bare libcurl easy-handle loop with the same options.   Usage: bench_httpclient [requests]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "benchserver.h"
#include "httpclient.h"

int main(int argc, char** argv)
{
    QTemporaryDir home;
    usePrivateHome(home);
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    HttpClient::globalInit();
    kvtest::LoopbackServer server;
    if (!startDouble(server))
        return 1;
    const QString url = server.serviceBase() + QStringLiteral("/syncTime?dt_last=");

    double ours = 0;
    double reference = 0;
    int okOurs = 0;
    int okReference = 0;
    {
        HttpClient client;
        QString reply;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            okOurs += client.get(url, nullptr, reply, kBenchUser, kBenchPassword) == 200;
        ours = t.nsecsElapsed() / 1e9;
    }
    {
        CURL* h = referenceHandle();
        const std::string wire = url.toStdString();
        std::string reply;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            okReference += referenceGet(h, wire, reply) == 200;
        reference = t.nsecsElapsed() / 1e9;
        curl_easy_cleanup(h);
    }
    std::printf("bench_httpclient: %d GETs\n", n);
    std::printf("  HttpClient::get     %8.3f s  (%d ok, %.0f req/s)\n", ours, okOurs, n / ours);
    std::printf("  bare easy handle    %8.3f s  (%d ok, %.0f req/s)\n", reference, okReference, n / reference);
    std::printf("  ratio ours/reference %.2f (target <= 1.2)\n", ours / reference);
    server.stop();
    HttpClient::globalCleanup();
    return okOurs == n && okReference == n ? 0 : 2;
}
