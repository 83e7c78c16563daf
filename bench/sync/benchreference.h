#pragma once
// What the transfer benchmarks' references share: binding a downloaded JSON value with the
// SQLite C API (a WKT geometry as WKB through GEOS), and running one side of a benchmark in
// a child process of its own, reading back its result line.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QStringList>

#include "benchguard.h"

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>
#include <sqlite3.h>

#include <sys/resource.h>

#include <cstdio>
#include <sstream>

class JsonValueBinder
{
public:
    // Numbers, texts and geometries (WKT) as WKB; anything else NULL.
    void bind(sqlite3_stmt* s, int slot, const QJsonValue& x)
    {
        if (x.isDouble()) {
            sqlite3_bind_double(s, slot, x.toDouble());
        } else if (x.isString()) {
            const QByteArray text = x.toString().toUtf8();
            if (text.startsWith("POINT") || text.startsWith("LINESTRING") || text.startsWith("POLYGON")
                || text.startsWith("MULTI")) {
                std::ostringstream out;
                m_wkb.write(*m_wkt.read(text.toStdString()), out);
                const std::string bytes = out.str();
                sqlite3_bind_blob(s, slot, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(s, slot, text.constData(), text.size(), SQLITE_TRANSIENT);
            }
        } else {
            sqlite3_bind_null(s, slot);
        }
    }

private:
    geos::geom::GeometryFactory::Ptr m_factory = geos::geom::GeometryFactory::create();
    geos::io::WKTReader m_wkt{m_factory.get()};
    geos::io::WKBWriter m_wkb;
};

// This process's peak resident memory in KiB, -1 when unknown.
inline long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Processor seconds (user and system, every thread) this process used so far.
inline double processorSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Page faults (minor and major) this process took so far, -1 when unknown.
inline long pageFaults()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_minflt + usage.ru_majflt;
}

// The non-empty lines of a file the parent wrote for a child; false when it cannot be read.
inline bool readLines(const QString& path, QStringList& lines)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return true;
}

// Runs this program again with args; the fields of its last line starting with tag go to
// fields, every other line is echoed. The child runs in this program's mode (small or not). False
// (said on standard error) when it failed.
inline bool runChild(const QStringList& args, const char* tag, QList<QByteArray>& fields)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            kvbench::smallMode() ? args + QStringList{QStringLiteral("--small")} : args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s side failed (exit %d)\n%s", tag, p.exitCode(), p.readAllStandardOutput().constData());
        return false;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith(tag))
            fields = line.split(' ');
        else if (!line.isEmpty())
            std::printf("%s\n", line.constData());
    }
    return true;
}
