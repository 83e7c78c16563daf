#pragma once
// Shared by the workbook benchmarks: the workbooks are compared through the independent
// reader tools/xlsxdump.py, so "equal" means equal cells, formats, merges and sizes as a
// spreadsheet program reads them.

#include <QProcess>
#include <QString>

#include <cstdio>

#include "benchcheck.h"

#ifndef KV_XLSXDUMP
#define KV_XLSXDUMP "tools/xlsxdump.py"
#endif

inline QByteArray xlsxDump(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KV_XLSXDUMP), path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "xlsxdump failed on %s: %s\n", qPrintable(path), p.readAllStandardError().constData());
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

// True when both workbooks read back the same; a failed check with the first difference
// otherwise.
inline bool sameWorkbooks(const QString& ours, const QString& reference)
{
    const QByteArray a = xlsxDump(ours);
    const QByteArray b = xlsxDump(reference);
    if (!a.isEmpty() && a == b)
        return true;
    int i = 0;
    while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
        ++i;
    std::printf("workbooks differ at byte %d:\n  ours: %s\n  reference: %s\n", i,
                a.mid(qMax(0, i - 80), 200).constData(), b.mid(qMax(0, i - 80), 200).constData());
    return kvbench::check(false, "workbooks %s and %s differ", qPrintable(ours), qPrintable(reference));
}

inline void printRatio(const char* what, double oursMs, double refMs, double target)
{
    const double ratio = oursMs / refMs;
    std::printf("%s: ours %.1f ms, reference %.1f ms, ratio %.2fx (target within %.1fx)%s\n", what, oursMs, refMs,
                ratio, target, ratio <= target ? "" : "  ABOVE TARGET");
}
