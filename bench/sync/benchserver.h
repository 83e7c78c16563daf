#pragma once
// A private home whose server.ini points at a project-server double, and the bare libcurl
// easy handle the references use, set up with the options of the HTTP client.

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdio>

#include "loopbackserver.h"
#include "serverconfig.h"

constexpr auto kBenchUser = "tivelAPI";
constexpr auto kBenchPassword = "bench";

// Call before the application object exists.
inline void usePrivateHome(const QTemporaryDir& home)
{
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home.path() + "/" + var).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");
}

// Starts the double and points server.ini at it; says why on standard error when it fails.
inline bool startDouble(kvtest::LoopbackServer& server, const QStringList& extra = {})
{
    if (!server.start(QStringList{"--project-server", "--user", kBenchUser, "--password", kBenchPassword} + extra)) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return false;
    }
    QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
    ini.setValue("server/host", server.baseUrl());
    ini.setValue("server/test_host", server.baseUrl());
    ini.setValue("api/user", kBenchUser);
    ini.setValue("api/password", kBenchPassword);
    return true;
}

inline size_t appendBytes(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// A bare easy handle with the same options as the client.
inline CURL* referenceHandle()
{
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 102400L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "curl/7.58.0");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "deflate");
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, kBenchUser);
    curl_easy_setopt(h, CURLOPT_PASSWORD, kBenchPassword);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBytes);
    return h;
}

// GET into `out`; the HTTP status, 0 on a transport failure.
inline long referenceGet(CURL* h, const std::string& url, std::string& out)
{
    out.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK)
        return 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The double makes a sample project's network on the first request about it, which for a
// large one takes longer than its control requests wait: one table request, waited for
// without limit, makes it first. Says why on standard error when it fails.
inline bool makeSampleProject(const kvtest::LoopbackServer& server, qint64 pkid, int nodes)
{
    CURL* h = referenceHandle();
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 0L);
    std::string body;
    const QString url = server.serviceBase()
        + QStringLiteral("/getNodiPt?pkid=%1&dt_update=19700101000000&newdwn=1&orig=0&version=518&vari=").arg(pkid);
    const long status = referenceGet(h, url.toStdString(), body);
    curl_easy_cleanup(h);
    if (status != 200)
        std::fprintf(stderr, "the double gave no project of %d nodes (HTTP %ld)\n", nodes, status);
    return status == 200;
}
