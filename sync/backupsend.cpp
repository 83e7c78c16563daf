// The work-database backup (one step) and its upload to the server with the log file, for
// support (three steps: contact, database, log).
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include "ediservices.h"
#include "edimodel.h"

bool EdiServices::bakDo(int step)
{
    // Only the first step has a text of its own; a later one shows the failure, or nothing.
    const StepOperation op{JobBackup, (step <= 0 || !lastStepOk()) ? &EdiServices::syncEvent : nullptr,
                           QStringLiteral("Backup nodi/tratte"), "Errore", &EdiServices::syncThreadFinished};
    return startStep(op, step);
}

void EdiServices::bakRun(int step)
{
    setLastStepOk(true);
    if (step == 0)
        setLastStepOk(m_model->backupDb());
}

int EdiServices::bakSendCount()
{
    primeLastStepFlag(fetchAPIServer());
    return 3;
}

bool EdiServices::bakSendDo(int step)
{
    if (isStepRunning())
        return startStep(StepOperation{JobBackupSend, nullptr, QString(), nullptr,
                                       &EdiServices::syncBkSendThreadFinished},
                         step);
    // Unlike the other operations the failure text shows already at step 0, when the
    // version check of the Count failed.
    if (!lastStepOk())
        emit syncEventBackupSend(QStringLiteral("Errore"));
    else if (step <= 0)
        emit syncEventBackupSend(QStringLiteral("Contatto il server"));
    else
        emit syncEventBackupSend(QStringLiteral("Invio file %1").arg(step));
    return startStep(StepOperation{JobBackupSend, nullptr, QString(), nullptr, &EdiServices::syncBkSendThreadFinished},
                     step);
}

QString EdiServices::logFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Kelvra.log");
}

void EdiServices::bakSendRun(int step)
{
    if (step < 1 || step > 2)
        return;
    QFile file(step == 1 ? m_model->getLastBackupDbFile() : logFilePath());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        // A missing log is no failure; a missing backup is.
        setLastStepOk(step == 2);
        return;
    }
    const QByteArray bytes = file.readAll();
    const QString url = apiBase() + QStringLiteral("/doBackup?")
        + queryString({{"prefix", m_model->getSeed()}, {"type", QString::number(step)}});
    QString reply;
    setLastStepOk(serverPostFile(url, bytes, reply) && parseStatusReply(reply, "EdiServices::bakSendRun"));
}
