#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The process-wide log handler: one line per message on standard error, in the format of
// its type. It writes no file, takes no lock and never aborts by itself.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// The line messageHandler writes for a message; empty for a type it does not print.
QByteArray formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& msg);
