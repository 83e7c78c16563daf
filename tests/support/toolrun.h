#pragma once
// Runs one of the command-line tools as a user would and keeps its exit code and the lines
// it printed on standard output.

#include <QProcess>
#include <QStringList>

namespace kvtest {

// The program's own folders below the test's private home (the tools run as the program).
inline QString programConfig()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/quimo/kv-zaruruza";
}
inline QString programData()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/quimo/kv-zaruruza";
}

struct ToolRun
{
    int exitCode = -1; // -1 when it did not end normally in time
    QStringList lines;
};

inline ToolRun runTool(const QString& program, const QStringList& args, int timeoutMs = 600000,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

} // namespace kvtest
