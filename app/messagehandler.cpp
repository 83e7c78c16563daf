#include "messagehandler.h"

#include <cstdio>

namespace {

const char* formatFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "Debug: %s (%s:%u, %s)\n";
    case QtInfoMsg: return "Info: %s (%s:%u, %s)\n";
    case QtWarningMsg: return "Warning: %s (%s:%u, %s)\n";
    case QtCriticalMsg: return "Critical: %s (%s:%u, %s)\n";
    case QtFatalMsg: return "Fatal: %s (%s:%u, %s)\n";
    }
    return nullptr;
}

} // namespace

QByteArray formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    const char* format = formatFor(type);
    if (!format)
        return QByteArray();
    // UTF-8 rather than the locale's 8-bit codec: under the C locale that codec would turn
    // the Italian texts into question marks.
    const QByteArray text = msg.toUtf8();
    // Release builds of Qt leave the context's file and function empty.
    const char* file = context.file ? context.file : "";
    const char* function = context.function ? context.function : "";
    const unsigned line = static_cast<unsigned>(context.line);
    const int size = std::snprintf(nullptr, 0, format, text.constData(), file, line, function);
    if (size <= 0)
        return QByteArray();
    QByteArray out(size, Qt::Uninitialized);
    std::snprintf(out.data(), static_cast<size_t>(size) + 1, format, text.constData(), file, line, function);
    return out;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    const QByteArray line = formatLogLine(type, context, msg);
    if (line.isEmpty())
        return;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
