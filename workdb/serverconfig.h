#pragma once

#include <QString>

// Project-server address and API account, read from an owner-only settings file in the
// application's configuration folder. The file is created with the defaults when missing
// so that an administrator knows where to set the values.
struct ServerConfig
{
    QString productionHost;   // scheme and host, e.g. "https://server.example"
    QString testHost;         // used while the test-server marker file exists
    QString apiUser;
    QString apiPassword;
    QString testDocumentUrl;  // fetched without credentials by the connection test; empty: none
    qint64 maxReplyBytes = 0; // a larger reply of the project server fails its request

    static QString defaultProductionHost();
    static QString configFilePath();
    // Certificates trusted for the project server instead of the system's, when the file
    // exists: every connection to the server (the server client's and the login's) uses it.
    static QString caBundlePath();
    static ServerConfig load();
};
