#pragma once

#include <QUrl>

// The program's name and organisation, which place its settings and data folder; every
// tool that works on the program's files sets the same.
void setApplicationIdentity();

// Qt's own texts (the standard buttons of dialogs) in Italian, like every page, whatever the
// machine's locale; the translator lives as long as the application object. False, with a
// warning, when the catalogue is missing.
bool installQtTranslations();

// The QML types of the program's own items, registered as start-up registers them.
void registerQmlTypes();

// A missing maps.ini, while server.ini names a server on this machine (the demonstration
// double), is created with that server as the tile, imagery and what3words service, with
// the keys its stand-ins ask for. True when it was written.
bool pointFreshMapsAtLocalServer();

// The main window's resource address.
const QUrl& mainWindowUrl();

// Exit code of a start refused because another process already uses the data folder.
constexpr int kAlreadyRunningExitCode = 1;

// Builds the whole process, runs the event loop and tears everything down. Returns the
// event loop's exit code, or -1 when the window at mainUrl could not be loaded.
// When another process holds the data folder, nothing is opened: the window at busyUrl
// (a built-in notice when empty) shows `busyMessage` until closed, and the result is
// kAlreadyRunningExitCode.
int runApplication(int argc, char** argv, const QUrl& mainUrl, const QUrl& busyUrl = QUrl());
