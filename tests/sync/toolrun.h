#pragma once
// Runs a command-line tool as the program would run in this test's private home.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kvtest {

// The program's own folders below the private home (the tools run as the program).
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
    int exitCode = -1; // -1 also when the tool crashed or did not end within ten minutes
    QStringList lines; // what it printed on standard output
};

inline ToolRun runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    ToolRun run;
    if (!p.waitForFinished(600000))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace kvtest
