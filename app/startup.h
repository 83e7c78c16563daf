#pragma once

#include <QUrl>

// The main window's resource address.
const QUrl& mainWindowUrl();

// Builds the whole process, runs the event loop and tears everything down. Returns the
// event loop's exit code, or -1 when the window at mainUrl could not be loaded.
int runApplication(int argc, char** argv, const QUrl& mainUrl);
