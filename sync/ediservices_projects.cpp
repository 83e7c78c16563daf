// Project lists, description, the remote-change check and edit sessions: synchronous
// requests of the server client, run on the calling thread.
#include "ediservices.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>

#include "edimodel.h"
#include "jsonvalues.h"
#include "replyfields.h"

namespace {

constexpr auto kWireTime = "yyyyMMddHHmmss";
// Used for the edit_dt metadata, which startEdit writes in local time. Month and hour are
// zero-padded and run from the largest unit to the smallest, as in 2024-03-05 14:07:09, so stored
// values also sort correctly as text.
constexpr auto kStoredTime = "yyyy-MM-dd HH:mm:ss";

using replyfields::Kind;

} // namespace

// An empty list has two meanings here: the server has no matching project, or a step failed.
// clearFailure at the start and noteReplyFailure on a bad reply let the caller tell them apart, so
// both have to stay on their paths. The list is built only after the whole reply has passed its
// checks, so a partly read list is not returned.
QVariantList EdiServices::getProjects(int id_regi, int id_prov, int statusFilter, QString groupFilter)
{
    QVariantList out;
    clearFailure();
    // Unlike describeProject and getProjectUpdate, a failed check stops the call here before any
    // request goes out.
    if (!fetchAPIServer())
        return out;
    const QString url = serviceBase() + QStringLiteral("/listProjects?")
        + queryString({{"id_regi", QString::number(id_regi)},
                       {"id_prov", QString::number(id_prov)},
                       {"status", QString::number(statusFilter)},
                       {"userid", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"work_app", m_model->getWorkApp()},
                       {"group", groupFilter}});
    constexpr auto method = "EdiServices::getProjects";
    QString reply;
    QJsonObject obj;
    // A reply without its list (an error page, {}) is a failure, not a list that happens to
    // be empty: the pages and tools then say what happened instead of "not found".
    if (!serverGet(url, reply))
        return out;
    // The order matters: parseReply fills obj, and the || runs checkObjects only when that
    // succeeded. Every entry is checked before one is converted, so the loops below can read the
    // fields without testing them again.
    if (!parseReply(reply, method, obj)
        || !replyfields::checkObjects(obj, "projects",
                                      {{"pkid", Kind::Int, true}, {"code", Kind::Text}, {"descr", Kind::Text},
                                       {"dt_load", Kind::Text}, {"status", Kind::Int}, {"ext_id", Kind::Int},
                                       {"id_prov", Kind::Int}, {"istatc", Kind::Text}, {"formato", Kind::Int},
                                       {"vari", Kind::Int}},
                                      method)) {
        noteReplyFailure();
        return out;
    }
    const QJsonArray projects = obj.value(QLatin1String("projects")).toArray();
    // One lookup statement for every entry, under one hold of the lock.
    QHash<int, QString> statusText;
    // The hash keeps one key per distinct status, so entries with statuses 1, 1 and 3 cost two
    // lookups instead of three. The key comes from the same jsonInt reading as in the loop that
    // builds the entries, which is why each entry finds its text there.
    for (const QJsonValue& v : projects)
        statusText.insert(jsonInt(v.toObject().value(QLatin1String("status"))), QString());
    {
        // The inner block ends the locker's life as soon as the texts are read, so the lock is not
        // held while the result is built. Only values change through the iterator, never keys, so
        // the iteration stays valid.
        DbLocker locker(m_model);
        for (auto it = statusText.begin(); it != statusText.end(); ++it)
            it.value() = m_model->decoValue(QStringLiteral("IDPJ_STATUS"), it.key(), QStringLiteral("N.D"), false);
    }
    out.reserve(projects.size());
    for (const QJsonValue& v : projects) {
        const QJsonObject p = v.toObject();
        const int status = jsonInt(p.value(QLatin1String("status")));
        out.append(QVariantMap{
            {QStringLiteral("pkid"), jsonInt(p.value(QLatin1String("pkid")))},
            {QStringLiteral("code"), jsonText(p.value(QLatin1String("code")))},
            {QStringLiteral("descr"), jsonText(p.value(QLatin1String("descr")))},
            {QStringLiteral("dt_load"),
             replyfields::wireTimeOf(jsonText(p.value(QLatin1String("dt_load"))))},
            {QStringLiteral("status"), status},
            {QStringLiteral("status_d"), statusText.value(status)},
            {QStringLiteral("ext_id"), jsonInt(p.value(QLatin1String("ext_id")))},
            {QStringLiteral("id_prov"), jsonInt(p.value(QLatin1String("id_prov")))},
            {QStringLiteral("istatc"), jsonText(p.value(QLatin1String("istatc")))},
            {QStringLiteral("formato"), jsonInt(p.value(QLatin1String("formato")))},
            {QStringLiteral("vari"), jsonInt(p.value(QLatin1String("vari")))}});
    }
    return out;
}

// The caller has to look at allok first: it starts false and turns true only as the last step, so
// every early return hands back a map holding nothing else.
QVariantMap EdiServices::describeProject(int pkid)
{
    clearFailure();
    fetchAPIServer(); // the request goes out whatever the check gave
    QVariantMap out{{QStringLiteral("allok"), false}};
    QString reply;
    if (!serverGet(serviceBase() + QStringLiteral("/descrProject?") + queryString({{"pkid", QString::number(pkid)}}),
                   reply))
        return out;
    constexpr auto method = "EdiServices::describeProject";
    QJsonObject obj;
    // Each check relies on the one before it: the reply has to parse, then project has to be an
    // object, and only then are its fields and the rows of users looked at. The || chain stops at
    // the first failure.
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"project", Kind::Object, true}}, method)
        || !replyfields::checkFields(obj.value(QLatin1String("project")).toObject(),
                                     {{"descr", Kind::Text}, {"code", Kind::Text}, {"istatc", Kind::Text},
                                      {"dt_load", Kind::Text}, {"id_regi", Kind::Int}, {"id_prov", Kind::Int},
                                      {"status", Kind::Int}, {"groupid", Kind::Text}, {"users", Kind::Array}},
                                     method)
        || !replyfields::checkRows(obj.value(QLatin1String("project")).toObject(), "users", {Kind::Text, Kind::Int}, 2,
                                   method, false)) {
        noteReplyFailure();
        return out;
    }
    const QJsonObject p = obj.value(QLatin1String("project")).toObject();
    out.insert(QStringLiteral("descr"), jsonText(p.value(QLatin1String("descr"))));
    out.insert(QStringLiteral("code"), jsonText(p.value(QLatin1String("code"))));
    out.insert(QStringLiteral("istatc"), jsonText(p.value(QLatin1String("istatc"))));
    // Text that does not fit the eight-digit form gives an invalid QDate, and the map still ends
    // with allok true. 20240305 reads as 5 March 2024.
    out.insert(QStringLiteral("dt_load"), QDate::fromString(jsonText(p.value(QLatin1String("dt_load"))), QStringLiteral("yyyyMMdd")));
    out.insert(QStringLiteral("id_regi"), jsonInt(p.value(QLatin1String("id_regi"))));
    out.insert(QStringLiteral("id_prov"), jsonInt(p.value(QLatin1String("id_prov"))));
    out.insert(QStringLiteral("status"), jsonInt(p.value(QLatin1String("status"))));
    // The fallback depends on the key being absent, not on its text: a groupid that is present but
    // empty does not become OTHERS.
    out.insert(QStringLiteral("groupid"), p.contains(QLatin1String("groupid")) ? jsonText(p.value(QLatin1String("groupid")))
                                                                               : QStringLiteral("OTHERS"));
    // Without users in the reply the key is left out of the map too, so a caller can tell "not
    // sent" from an empty list. Each row is an array read by position, user first and role second.
    if (p.contains(QLatin1String("users"))) {
        QVariantList users;
        for (const QJsonValue& v : p.value(QLatin1String("users")).toArray()) {
            const QJsonArray u = v.toArray();
            users.append(QVariantMap{{QStringLiteral("user"), jsonText(u.at(0))}, {QStringLiteral("role"), jsonInt(u.at(1))}});
        }
        out.insert(QStringLiteral("users"), users);
    }
    out.insert(QStringLiteral("allok"), true);
    return out;
}

// With no current network project nothing is sent, allok stays false and the recorded failure is
// left untouched, because clearFailure comes after that test.
QVariantMap EdiServices::getProjectUpdate()
{
    QVariantMap out{{QStringLiteral("allok"), false}};
    const int project = m_model->getCurrentNetProject();
    if (project == 0)
        return out;
    clearFailure();
    fetchAPIServer();
    QString reply;
    const QString url = serviceBase() + QStringLiteral("/getProjectUpdate?")
        + queryString({{"project", QString::number(project)}, {"cli", m_model->getSeed()}});
    if (!serverGet(url, reply))
        return out;
    constexpr auto method = "EdiServices::getProjectUpdate";
    QJsonObject obj;
    // A time that does not read would count as no change at all.
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"dt_utc", Kind::WireTimeOrEmpty, true}}, method)) {
        noteReplyFailure();
        return out;
    }
    // A default QDateTime is invalid and stays so when dt_utc is empty. The caller then gets allok
    // true with an invalid dt_upd: the request worked but gave no change time. With a time, 12:00
    // UTC becomes 13:00 in a zone one hour ahead.
    QDateTime changed;
    const QString utc = jsonText(obj.value(QLatin1String("dt_utc")));
    if (!utc.isEmpty()) {
        // A UTC reading: read by its fields, so that no local clock change can spoil it.
        QDate date;
        QTime time;
        if (replyfields::readWireFields(utc, date, time))
            changed = QDateTime(date, time, Qt::UTC).toLocalTime();
    }
    out.insert(QStringLiteral("dt_upd"), changed);
    out.insert(QStringLiteral("allok"), true);
    return out;
}

// Shared by startEdit and stopEdit so that both identify the project, user and client alike. Only
// stopEdit passes true, since the session number exists only after a start has stored it in
// edit_ses.
QString EdiServices::sessionQuery(bool withSession) const
{
    QList<QPair<const char*, QString>> items{{"project", QString::number(m_model->getCurrentNetProject())},
                                             {"usr", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                                             {"cli", m_model->getSeed()},
                                             {"work_app", m_model->getWorkApp()},
                                             {"swv", QString::number(appVersion)},
                                             {"vari", m_model->getCurrentNetProjectVari(true)}};
    if (withSession)
        items.append({"id_log_start", QString::number(m_model->getMetadata_i(QStringLiteral("edit_ses")))});
    return queryString(items);
}

void EdiServices::applyServerProjectStatus(const QJsonObject& reply)
{
    // A reply without pj_status leaves the local status as it is; reading it regardless would
    // overwrite the status with a value the server never sent.
    if (reply.contains(QLatin1String("pj_status")))
        m_model->changeProjectStatus(QString(), jsonInt(reply.value(QLatin1String("pj_status"))), true);
}

// Returns OK when a session was opened, USR or KO when it was not, and an empty string when the
// request failed or its reply was unusable. Callers have to keep the empty string apart from KO,
// which is also given for an incomplete download without asking the server.
QString EdiServices::startEdit()
{
    // A project whose download stopped part-way is not to be edited.
    if (m_model->isProjectDownloadIncomplete())
        return QStringLiteral("KO");
    // No version check: with unknown bases the request fails as if the server were away.
    clearFailure();
    QString reply;
    if (!serverGet(serviceBase() + QStringLiteral("/startEdit?") + sessionQuery(false), reply))
        return QString();
    constexpr auto method = "EdiServices::startEdit";
    QJsonObject obj;
    if (!parseReply(reply, method, obj)
        || !replyfields::checkFields(obj, {{"cannot", Kind::Int}, {"id_log", Kind::Int}, {"pj_status", Kind::Int}},
                                     method)) {
        noteReplyFailure();
        return QString();
    }
    QString result = QStringLiteral("KO");
    if (obj.contains(QLatin1String("cannot")) && jsonInt(obj.value(QLatin1String("cannot"))) == 2)
        result = QStringLiteral("USR");
    const int idLog = jsonInt(obj.value(QLatin1String("id_log")));
    // A positive id_log decides the outcome, even over a cannot of 2. So cannot 2 with id_log 0
    // gives USR, while id_log 57 gives OK and stores 57 in edit_ses for stopEdit to send back.
    if (idLog > 0) {
        result = QStringLiteral("OK");
        m_model->setMetadata_i(QStringLiteral("edit_ses"), idLog);
        m_model->setMetadata(QStringLiteral("edit_dt"), QDateTime::currentDateTime().toString(QLatin1String(kStoredTime)));
    }
    // Applied for a refusal as well, so the local status follows the server even when no session
    // was opened.
    applyServerProjectStatus(obj);
    return result;
}

// With no current network project there is nothing to close on the server, and that counts as
// success.
bool EdiServices::stopEdit()
{
    if (m_model->getCurrentNetProject() == 0)
        return true;
    QString reply;
    if (!serverGet(serviceBase() + QStringLiteral("/stopEdit?") + sessionQuery(true), reply))
        return false;
    constexpr auto method = "EdiServices::stopEdit";
    QJsonObject obj;
    if (!parseReply(reply, method, obj) || !replyfields::checkFields(obj, {{"pj_status", Kind::Int}}, method)) {
        noteReplyFailure();
        return false;
    }
    // Cleared only after a valid reply. sessionQuery has to read the number before this, and after
    // a failure it is still there, so a repeated call names the same session.
    m_model->setMetadata_i(QStringLiteral("edit_ses"), 0);
    applyServerProjectStatus(obj);
    return true;
}

void EdiServices::openDownloadedUpdate()
{
    // A downloaded package is shown, never run: open the folder that holds it.
    const QString file = m_model->getUpdateFile();
    if (file.isEmpty())
        return;
    // absolutePath drops the file name, so /tmp/pkg/a.zip opens /tmp/pkg. Passing the file itself
    // would hand the package to openFile.
    openFile(QFileInfo(file).absolutePath(), QString());
}
