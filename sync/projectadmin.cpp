// Project administration: editing and deleting a project, the members of a variant, moving a
// variant through its states and the report text. Synchronous requests of the server client.
#include "ediservices.h"

#include <QMutexLocker>

#include "edimodel.h"
#include "replyfields.h"

// Builds the parameters that both edit requests share. The text has no leading '?' and no trailing
// '&', so a caller puts the '?' before it and joins further parameters with its own '&'.
QString EdiServices::adminQuery(int pkid, int logId) const
{
    return queryString({{"id_log", QString::number(logId)},
                        {"project", QString::number(pkid)},
                        {"usr", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                        {"cli", m_model->getSeed()},
                        {"work_app", m_model->getWorkApp()},
                        {"swv", QString::number(appVersion)}});
}

// Clears the previous failure first, so what is noted afterwards belongs to this request.
// noteReplyFailure() is kept for a reply that did arrive but that parseStatusReply() turned down;
// when serverPost() fails, the method leaves without it.
bool EdiServices::postProjectEdit(const QString& url, const QString& body, const char* method)
{
    clearFailure();
    QString reply;
    if (!serverPost(url, body.toUtf8(), reply))
        return false;
    const bool ok = parseStatusReply(reply, method);
    if (!ok)
        noteReplyFailure();
    return ok;
}

bool EdiServices::editProject(int pkid, int status, QString toSendJson, int logId)
{
    Q_UNUSED(status) // the status travels in the body
    return postProjectEdit(serviceBase() + QStringLiteral("/editProject?") + adminQuery(pkid, logId), toSendJson,
                           "EdiServices::editProject");
}

bool EdiServices::editProjectVariante(int pkid, QString codVari, QString toSendJson, int logId)
{
    // The variant code goes through queryString() on its own and is appended after the shared
    // parameters; the JSON stays in the body.
    const QString url = serviceBase() + QStringLiteral("/editProjectVariante?") + adminQuery(pkid, logId)
        + QLatin1Char('&') + queryString({{"vari", codVari}});
    return postProjectEdit(url, toSendJson, "EdiServices::editProjectVariante");
}

bool EdiServices::deleteProject(int pkid)
{
    // No version check and no local change, also for the loaded project.
    clearFailure();
    QString reply;
    if (!serverGet(apiBase() + QStringLiteral("/deleteProject?") + queryString({{"pkid", QString::number(pkid)}}),
                   reply))
        return false;
    // A completed request is not yet a deletion: the status inside the reply decides the result.
    const bool ok = parseStatusReply(reply, "EdiServices::deleteProject");
    if (!ok)
        noteReplyFailure();
    return ok;
}

// Gives back the server's own status text, "KO" when a readable reply carries no status, and an
// empty string when the request failed or the reply was refused. A move from 2 to 3 is sent as
// status=3 with prev_status=2.
QString EdiServices::updateVarianteStatus(int id_project, QString vari, int oldStatus, int newStatus, int flagAvanza)
{
    const QString url = serviceBase() + QStringLiteral("/changeVariante?")
        + queryString({{"project", QString::number(id_project)},
                       {"usr", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"cli", m_model->getSeed()},
                       {"work_app", m_model->getWorkApp()},
                       {"swv", QString::number(appVersion)},
                       {"vari", vari},
                       {"status", QString::number(newStatus)},
                       {"prev_status", QString::number(oldStatus)},
                       {"flag_avanza", QString::number(flagAvanza)}});
    clearFailure();
    QString reply;
    if (!serverGet(url, reply))
        return QString();
    constexpr auto method = "EdiServices::updateVarianteStatus";
    QJsonObject obj;
    // The type is checked because toString() below turns a JSON number such as 3 into an empty
    // string, which would look like a failed request.
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"status", replyfields::Kind::Text}}, method)) {
        noteReplyFailure();
        return QString();
    }
    if (!obj.contains(QLatin1String("status")))
        return QStringLiteral("KO");
    return obj.value(QLatin1String("status")).toString();
}

// Keeps the reply text unparsed for lastReport(). Any failure returns before the assignment, so
// the report stored earlier stays.
bool EdiServices::downloadReport(int what)
{
    if (!fetchAPIServer())
        return false;
    const QString url = apiBase() + QStringLiteral("/report?")
        + queryString({{"what", QString::number(what)},
                       {"user", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"work_app", m_model->getWorkApp()}});
    QString reply;
    if (!serverGet(url, reply))
        return false;
    // Locked only once the reply is here: lastReport() does not wait on this lock while the
    // request runs.
    QMutexLocker locker(&m_stateLock);
    m_lastReport = reply;
    return true;
}

// The copy is made under the lock, so a download storing a new report on another thread cannot
// change the text meanwhile.
QString EdiServices::lastReport() const
{
    QMutexLocker locker(&m_stateLock);
    return m_lastReport;
}
