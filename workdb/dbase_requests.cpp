// Interactive requests of the work-database base to the project server: how they are built
// and tagged, how replies are routed by tag, the login exchange, user and group
// administration, the project lists and the update download. All on the GUI thread.
#include "dbase.h"
#include "jsonvalues.h"
#include "stagedfile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

namespace {

// Builds the GET and POST requests to the project server, hands them to m_downloadManager under a
// tag and turns the replies into signals. dataReply picks the handler by that tag. The handlers of
// JSON replies go through readReply, which checks transport, HTTP status and JSON shape in that
// order, and then emit a success flag with an error text. The list handlers share m_serverList,
// which the next list reply empties, so its rows must be used before then. Login takes two
// exchanges, with the credentials kept in members between them.
constexpr auto kWireTime = "yyyyMMddHHmmss";
constexpr auto kReplyMethod = "DBase::readReply";
// What the pages are told of a request that failed below HTTP.
constexpr auto kUnknownError = "Unknown error";

using replyfields::Kind;
// The Unix epoch in the form of kWireTime, sent as dt_update by askSessioniEdit and askVarianti.
constexpr auto kEpochWire = "19700101000000";

// Gives 32 lowercase hex digits, which loginProof feeds back in as text. With UTF-8 bytes instead,
// a password containing "è" would be two bytes there rather than one, its digest would change and
// the proof would no longer match.
QString md5Hex(const QString& value)
{
    // The server's contract: both digests over Latin-1 bytes.
    return QString::fromLatin1(QCryptographicHash::hash(value.toLatin1(), QCryptographicHash::Md5).toHex());
}

// What the user is told about a failure below HTTP (or an authentication that went
// unanswered); empty for an answered reply, whatever its status.
QString transportFailure(QNetworkReply* reply, qint64 maxReplyBytes)
{
    return vyk::networkFailureText(vyk::networkFailureOf(reply), vyk::hostForMessage(reply->url().toString()),
                                   maxReplyBytes);
}

// Takes the last segment of the path alone, so the query items, login ones included, stay out of
// the log: a path ending in "/users" gives "users" whatever follows the question mark.
QString endpointOf(QNetworkReply* reply)
{
    return reply->url().path().section(QLatin1Char('/'), -1);
}

// A failure's fixed text, whole, with the reason known here on a line of its own; the
// reason goes to the log too.
QString withReason(const QString& text, const QString& reason)
{
    // Without a reason the text goes back unchanged, with no trailing line break and nothing
    // logged.
    if (reason.isEmpty())
        return text;
    qDebug().noquote() << QStringLiteral("%1: %2").arg(text, reason);
    return text + QLatin1Char('\n') + reason;
}

// For reasons that the pages are not shown. Where a caller passes on an empty error, this log line
// is the one trace of what went wrong.
void logReason(const QString& reason)
{
    qDebug().noquote() << QStringLiteral("%1: %2").arg(QLatin1String(kReplyMethod), reason);
}

// Turns an array of texts into a list of one-entry maps: ["A","B"] with the key "group" becomes
// {group: A}, {group: B}. An empty or absent array gives an empty list.
QVariantList textMaps(const QJsonArray& values, const QString& key)
{
    QVariantList out;
    for (const QJsonValue& v : values)
        out.append(QVariantMap{{key, jsonText(v)}});
    return out;
}

} // namespace

// ------------------------------------------------------------------ request builder

QUrl DBase::serviceUrl(const QString& endpoint, const QList<QPair<QString, QString>>& items) const
{
    QUrl url(m_serviceHost);
    // The endpoints bring their own leading slash, so a base path that ended in one would double
    // it. DecodedMode takes a percent sign in the path literally instead of as the start of an
    // escape.
    url.setPath(m_apiBasePath + endpoint, QUrl::DecodedMode);
    QUrlQuery query;
    // An empty value still goes out as "name=".
    for (const auto& item : items)
        query.addQueryItem(item.first, item.second.isNull() ? QStringLiteral("") : item.second);
    // With no items, as for a JSON post, the URL ends at the path, without a bare question mark.
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

void DBase::sendServiceGet(const QString& endpoint, const QList<QPair<QString, QString>>& items, const QString& tag)
{
    m_downloadManager.sendRequest(serviceUrl(endpoint, items), vyk::VerbGet, vyk::KindPlain, tag, 0);
}

void DBase::sendServicePost(const QString& endpoint, const QList<QPair<QString, QString>>& items, const QString& tag)
{
    // The items of this POST travel in the query, like those of a GET; the body and its content
    // type are both empty.
    m_downloadManager.sendRequestWithBody(serviceUrl(endpoint, items), vyk::VerbPost, vyk::KindPlain, tag, 0,
                                          QByteArray(), QString());
}

void DBase::sendServicePostJson(const QString& endpoint, const QByteArray& body, const QString& tag)
{
    // Here the data is the body, sent as it was given, and the URL has no query items.
    m_downloadManager.sendRequestWithBody(serviceUrl(endpoint, {}), vyk::VerbPost, vyk::KindPlain, tag, 0, body,
                                          QStringLiteral("application/json"));
}

// Optional query items go out only when they carry a value.
static void addOptional(QList<QPair<QString, QString>>& items, const char* name, const QString& value)
{
    if (!value.isEmpty())
        items.append({QLatin1String(name), value});
}

// ------------------------------------------------------------------ reply routing

bool DBase::dataReply(QNetworkReply* reply, QString attrName, int attrId)
{
    using Handler = void (DBase::*)(QNetworkReply*);
    // Built once, on the first reply. Each tag must be spelled as the sending method spells it, or
    // its reply falls through to onOtherNetworkReply. The tag "setUser" serves saveUser and
    // saveGroup alike.
    static const QList<QPair<QString, Handler>> handlers = {
        {QStringLiteral("initlogin"), &DBase::onInitLoginReply},
        {QStringLiteral("dologin"), &DBase::onDoLoginReply},
        {QStringLiteral("getUsers"), &DBase::onGetUsersReply},
        {QStringLiteral("getGroups"), &DBase::onGetGroupsReply},
        {QStringLiteral("setUser"), &DBase::onSetUserReply},
        {QStringLiteral("getUpdate"), &DBase::onGetUpdateReply},
        {QStringLiteral("projectHistory"), &DBase::onProjectHistoryReply},
        {QStringLiteral("listVarianti"), &DBase::onListVariantiReply},
        {QStringLiteral("listVariMembers"), &DBase::onListVariMembersReply},
        {QStringLiteral("listEdits"), &DBase::onListEditsReply},
        {QStringLiteral("getMaps"), &DBase::onGetMapsReply},
    };
    for (const auto& h : handlers) {
        if (h.first == attrName) { // exact and case-sensitive
            (this->*h.second)(reply);
            return true;
        }
    }
    // Only tags outside the table use attrId; the handlers above get the reply alone. The result
    // then tells whether the other handler knew the tag.
    return onOtherNetworkReply(reply, attrName, attrId);
}

// On false, error holds a text only for a failure below HTTP; for a wrong status, unreadable JSON
// or a bad field it is empty and the reason is logged. Callers must therefore go by the result and
// not by an empty error. A null key skips the presence check, an empty shape the field checks.
bool DBase::readReply(QNetworkReply* reply, const char* key, QJsonObject& object, QString& error,
                      const ReplyShape& shape) const
{
    error.clear();
    // This comes before the status check because a request that failed below HTTP may carry no
    // status: the attribute would read as 0 and be logged as an HTTP error 0.
    const QString transport = transportFailure(reply, m_downloadManager.maxReplyBytes());
    if (!transport.isEmpty()) {
        error = withReason(QLatin1String(kUnknownError), transport);
        return false;
    }
    // An answered refusal has no text for the pages: the reason goes to the log.
    const QString endpoint = endpointOf(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Exactly 200 is accepted; another success status, such as 204, is refused too, since a JSON
    // body is needed below.
    if (status != 200) {
        logReason(QStringLiteral("Il server ha risposto con l'errore HTTP %1 a %2").arg(status).arg(endpoint));
        return false;
    }
    // Throws away a failure recorded by an earlier check, so that the one taken below belongs to
    // this reply.
    replyfields::takeLastFailure();
    if (!replyfields::parseObject(vyk::replyBody(reply), kReplyMethod, object)) {
        logReason(QStringLiteral("La risposta del server a %1 non è leggibile").arg(endpoint));
        return false;
    }
    QString wrong;
    // The main key is looked for first, and the shape runs only when it is there. A missing key is
    // thus reported by its own name, while a failed shape leaves the name of the offending field
    // to takeLastFailure.
    if (key && !object.contains(QLatin1String(key)))
        wrong = QLatin1String(key);
    else if (shape && !shape(object))
        wrong = replyfields::takeLastFailure().key;
    else
        return true;
    logReason(QStringLiteral("La risposta del server a %1 non è valida (campo \"%2\")").arg(endpoint, wrong));
    return false;
}

// Makes a check for a list whose rows are arrays with columns of the given kinds, the first
// "required" of them mandatory: five kinds with 4 required accept a row of four. The closure keeps
// the key as a bare pointer, so it must outlive the check; string literals do.
DBase::ReplyShape DBase::rowsOf(const char* key, std::vector<Kind> kinds, int required)
{
    return [key, kinds = std::move(kinds), required](const QJsonObject& o) {
        return replyfields::checkRows(o, key, kinds, required, kReplyMethod);
    };
}

// Empties the server list, then fills it with one map per element of the list key.
void DBase::readListReply(QNetworkReply* reply, const char* key, const ReplyShape& shape,
                          QVariantMap (*toRow)(const QJsonValue&), void (DBase::*signal)(bool, QString))
{
    // Emptied before the reply is examined, so after a failure the list is empty and does not show
    // the rows of an earlier request.
    m_serverList.clear();
    QJsonObject object;
    QString error;
    if (!readReply(reply, key, object, error, shape)) {
        emit(this->*signal)(false, error);
        return;
    }
    // Braced: clang takes the emit after a bare loop body for part of it (empty macro).
    for (const QJsonValue& v : object.value(QLatin1String(key)).toArray()) {
        // toRow reads columns by position without checks of its own; it relies on the shape having
        // passed in readReply.
        m_serverList.append(toRow(v));
    }
    // Emitted after the loop, so a directly connected slot finds the whole list.
    emit(this->*signal)(true, QString());
}

// ------------------------------------------------------------------ login

bool DBase::doLogin(QString userName, QString userPass, QString reqRole)
{
    // Kept for onInitLoginReply, which needs them once the seed arrives. The password itself is
    // not part of this first request. The returned true says only that the request was handed
    // over; the outcome comes with loginCompleted.
    m_loginUser = userName;
    m_loginPassword = userPass;
    m_requestedRole = reqRole;
    sendServiceGet(QStringLiteral("/initLogin"), {{QStringLiteral("userid"), userName}}, QStringLiteral("initlogin"));
    return true;
}

bool DBase::doLoginProject(QString userName, QString userPass, QString reqRole, int reqProject)
{
    // Stored before doLogin starts the exchange, because the second request reads it and sends it
    // as pkid.
    m_requestedProject = reqProject;
    return doLogin(userName, userPass, reqRole);
}

// The seed is appended in decimal to the hex text of the first digest: with seed 42 the outer
// digest runs over 32 digits plus "42", 34 characters. Both the hex form and its lowercase letters
// are part of the result.
QString DBase::loginProof(const QString& password, int seed)
{
    return md5Hex(md5Hex(password) + QString::number(seed));
}

void DBase::onInitLoginReply(QNetworkReply* reply)
{
    QJsonObject object;
    QString error;
    // A seed of another type would be read as 0: the proof would be refused as a wrong password.
    if (!readReply(reply, "seed", object, error, [](const QJsonObject& o) {
            return replyfields::checkFields(o, {{"seed", Kind::Int, true}}, kReplyMethod);
        })) {
        // Every failure of the first request reads the same.
        emit loginCompleted(false, error.isEmpty() ? QLatin1String(kUnknownError) : error);
        return;
    }
    const int seed = jsonInt(object.value(QLatin1String("seed")));
    QList<QPair<QString, QString>> items{{QStringLiteral("userid"), m_loginUser},
                                         {QStringLiteral("pass"), loginProof(m_loginPassword, seed)}};
    // An empty role leaves the item out altogether, whereas pkid goes out whatever its value.
    addOptional(items, "role", m_requestedRole);
    items.append({QStringLiteral("pkid"), QString::number(m_requestedProject)});
    sendServiceGet(QStringLiteral("/doLogin"), items, QStringLiteral("dologin"));
}

void DBase::onDoLoginReply(QNetworkReply* reply)
{
    QJsonObject object;
    QString error;
    // Only status is mandatory. The others are checked for their type when present, and a refusal
    // can come without them.
    const auto shape = [](const QJsonObject& o) {
        return replyfields::checkFields(
            o, {{"status", Kind::Text, true}, {"role", Kind::Text}, {"fun", Kind::TextArray}, {"priv", Kind::Int}},
            kReplyMethod);
    };
    if (!readReply(reply, "status", object, error, shape)) {
        // Unlike in the first exchange, the error goes on as it is, so an answered refusal reaches
        // the page with an empty text.
        emit loginCompleted(false, error);
        return;
    }
    const QString status = jsonText(object.value(QLatin1String("status")));
    // Three refusals have a text for the user, compared case-sensitively. Another status is only
    // logged, and loginCompleted then carries false with an empty message.
    if (status != QLatin1String("ok")) {
        QString message;
        if (status == QLatin1String("PASS"))
            message = QStringLiteral("Nome utente o password errati");
        else if (status == QLatin1String("ROLE"))
            message = QStringLiteral("L'utente non ha il ruolo richiesto");
        else if (status == QLatin1String("INACTIVE"))
            message = QStringLiteral("L'utente non è più attivo");
        else
            logReason(QStringLiteral("Il server ha rifiutato l'accesso (%1)").arg(status));
        emit loginCompleted(false, message);
        return;
    }
    // A reply without a role gives the user VIEW.
    m_lastRole = object.contains(QLatin1String("role")) ? jsonText(object.value(QLatin1String("role")))
                                                        : QStringLiteral("VIEW");
    setMetadata(QStringLiteral("last_role"), m_lastRole);
    QStringList functions;
    // Each name is wrapped in its own marks, so "A" and "AB" become "#A#,#AB#" and a search for
    // "#A#" cannot hit "AB". No functions give an empty string.
    for (const QJsonValue& v : object.value(QLatin1String("fun")).toArray())
        functions << QLatin1Char('#') + jsonText(v) + QLatin1Char('#');
    m_lastFunctions = functions.join(QLatin1Char(','));
    if (object.contains(QLatin1String("priv")))
        setMetadata_i(QStringLiteral("priv"), jsonInt(object.value(QLatin1String("priv"))));
    setMetadata(QStringLiteral("last_fun"), m_lastFunctions);
    // Emitted last, so that slots reading the role or the functions find those of this login.
    emit loginCompleted(true, QString());
}

// ------------------------------------------------------------------ users and groups

bool DBase::askUsers(QString userid, bool onlyEnabled, bool withGroups, bool withFun, QString notGroups)
{
    // The items state only departures from the full list: enabled goes out when the flag is on,
    // groups and fun when theirs are off. For example, an empty user with onlyEnabled and
    // withGroups set, withFun off and no excluded groups sends enabled=1 and fun=0.
    QList<QPair<QString, QString>> items;
    addOptional(items, "user", userid);
    if (onlyEnabled)
        items.append({QStringLiteral("enabled"), QStringLiteral("1")});
    if (!withGroups)
        items.append({QStringLiteral("groups"), QStringLiteral("0")});
    if (!withFun)
        items.append({QStringLiteral("fun"), QStringLiteral("0")});
    addOptional(items, "gexclude", notGroups);
    sendServiceGet(QStringLiteral("/users"), items, QStringLiteral("getUsers"));
    return true;
}

bool DBase::askGroups(QString groupid)
{
    QList<QPair<QString, QString>> items;
    addOptional(items, "group", groupid);
    items.append({QStringLiteral("work_app"), m_appCode});
    sendServiceGet(QStringLiteral("/groups"), items, QStringLiteral("getGroups"));
    return true;
}

bool DBase::saveUser(QString userid, QString pass, QString role, QString groups, int is_enabled, QString functions)
{
    // User and role go out even when empty. An empty pass, groups or fun is left out, so the
    // server gets no such item rather than an empty value.
    QList<QPair<QString, QString>> items{{QStringLiteral("user"), userid}, {QStringLiteral("role"), role}};
    addOptional(items, "pass", pass);
    addOptional(items, "groups", groups);
    items.append({QStringLiteral("is_enabled"), QString::number(is_enabled)});
    addOptional(items, "fun", functions);
    items.append({QStringLiteral("work_app"), m_appCode});
    sendServicePost(QStringLiteral("/users"), items, QStringLiteral("setUser"));
    return true;
}

bool DBase::saveGroup(QString groupid, QString descr, int is_enabled)
{
    // Shares the tag of saveUser, so the outcome of saving a group is announced by userSaved as
    // well. An empty description still goes out, as "desc=".
    sendServicePost(QStringLiteral("/groups"),
                    {{QStringLiteral("group"), groupid},
                     {QStringLiteral("desc"), descr},
                     {QStringLiteral("is_enabled"), QString::number(is_enabled)},
                     {QStringLiteral("work_app"), m_appCode}},
                    QStringLiteral("setUser"));
    return true;
}

void DBase::onGetUsersReply(QNetworkReply* reply)
{
    // The columns are id, role, groups, enabled flag and functions, an order the map below does
    // not follow. The fifth may be missing: at() then gives an undefined value, whose array is
    // empty.
    const ReplyShape shape = rowsOf("users", {Kind::Text, Kind::Text, Kind::TextArray, Kind::Int, Kind::TextArray}, 4);
    // The conversion is passed as a plain function pointer, so this lambda cannot capture
    // anything, this included.
    readListReply(reply, "users", shape, [](const QJsonValue& v) {
        const QJsonArray row = v.toArray();
        return QVariantMap{{QStringLiteral("id"), jsonText(row.at(0))},
                           {QStringLiteral("role"), jsonText(row.at(1))},
                           {QStringLiteral("is_enabled"), jsonInt(row.at(3))},
                           {QStringLiteral("groups"), textMaps(row.at(2).toArray(), QStringLiteral("group"))},
                           {QStringLiteral("functions"), textMaps(row.at(4).toArray(), QStringLiteral("fun"))}};
    }, &DBase::usersReady);
}

void DBase::onGetGroupsReply(QNetworkReply* reply)
{
    // Two lists of the reply end up in m_serverList, which readListReply cannot do, so its steps
    // are repeated here: empty the list, check, fill, then emit.
    m_serverList.clear();
    QJsonObject object;
    QString error;
    const auto shape = [](const QJsonObject& o) {
        // Groups come first, so when they are wrong the second check does not run and the recorded
        // failure is theirs. The functions list may be absent.
        return replyfields::checkRows(o, "groups", {Kind::Text, Kind::Text, Kind::Int}, 3, kReplyMethod)
            && replyfields::checkRows(o, "functions", {Kind::Text, Kind::Text}, 2, kReplyMethod, false);
    };
    if (!readReply(reply, "groups", object, error, shape)) {
        emit groupsReady(false, error);
        return;
    }
    for (const QJsonValue& v : object.value(QLatin1String("groups")).toArray()) {
        const QJsonArray row = v.toArray();
        m_serverList.append(QVariantMap{{QStringLiteral("id"), jsonText(row.at(0))},
                                        {QStringLiteral("desc"), jsonText(row.at(1))},
                                        {QStringLiteral("is_enabled"), jsonInt(row.at(2))},
                                        {QStringLiteral("type"), QStringLiteral("GR")}});
    }
    // An absent list reads as an empty array and adds nothing. These rows follow the groups in the
    // same list; "type" tells the two apart, and only groups carry is_enabled.
    for (const QJsonValue& v : object.value(QLatin1String("functions")).toArray()) {
        const QJsonArray row = v.toArray();
        m_serverList.append(QVariantMap{{QStringLiteral("id"), jsonText(row.at(0))},
                                        {QStringLiteral("desc"), jsonText(row.at(1))},
                                        {QStringLiteral("type"), QStringLiteral("FN")}});
    }
    emit groupsReady(true, QString());
}

// Succeeds only on the status "ok". A refusal by the server returns false with an empty error, its
// status being logged; a text is set only for a failure below HTTP.
bool DBase::statusReplyOk(QNetworkReply* reply, QString& error) const
{
    QJsonObject object;
    const auto shape = [](const QJsonObject& o) {
        return replyfields::checkFields(o, {{"status", Kind::Text, true}}, kReplyMethod);
    };
    if (!readReply(reply, "status", object, error, shape))
        return false;
    const QString status = object.value(QLatin1String("status")).toString();
    if (status == QLatin1String("ok"))
        return true;
    logReason(QStringLiteral("Il server non ha eseguito la richiesta %1 (%2)").arg(endpointOf(reply), status));
    return false;
}

void DBase::onSetUserReply(QNetworkReply* reply)
{
    QString error;
    const bool ok = statusReplyOk(reply, error);
    emit userSaved(ok, error);
}

// ------------------------------------------------------------------ project lists

bool DBase::askHistory(int pkid_reference)
{
    sendServiceGet(QStringLiteral("/projectHistory"), {{QStringLiteral("pkid"), QString::number(pkid_reference)}},
                   QStringLiteral("projectHistory"));
    return true;
}

bool DBase::askSessioniEdit(int pkid_reference)
{
    sendServiceGet(QStringLiteral("/listEditSessions"),
                   {{QStringLiteral("pkid"), QString::number(pkid_reference)},
                    {QStringLiteral("dt_update"), QLatin1String(kEpochWire)}},
                   QStringLiteral("listEdits"));
    return true;
}

bool DBase::askVarianti(int pkid_reference)
{
    sendServiceGet(QStringLiteral("/listVarianti"),
                   {{QStringLiteral("pkid"), QString::number(pkid_reference)},
                    {QStringLiteral("newdwn"), QStringLiteral("1")},
                    {QStringLiteral("dt_update"), QLatin1String(kEpochWire)}},
                   QStringLiteral("listVarianti"));
    return true;
}

bool DBase::askVariantiMembers(int pkid_reference, QString codeVari)
{
    // The variant goes out even when empty: the main project's members.
    sendServiceGet(QStringLiteral("/listVariMembers"),
                   {{QStringLiteral("pkid"), QString::number(pkid_reference)}, {QStringLiteral("vari"), codeVari}},
                   QStringLiteral("listVariMembers"));
    return true;
}

bool DBase::askAdditionalMaps(int pkid_reference)
{
    sendServiceGet(QStringLiteral("/getMaps"),
                   {{QStringLiteral("pkid"), QString::number(pkid_reference)}, {QStringLiteral("work_app"), getWorkApp()}},
                   QStringLiteral("getMaps"));
    return true;
}

void DBase::onGetMapsReply(QNetworkReply* reply)
{
    readListReply(reply, "data", rowsOf("data", {Kind::Text, Kind::Int}, 2), [](const QJsonValue& v) {
        const QJsonArray row = v.toArray();
        return QVariantMap{{QStringLiteral("layer"), jsonText(row.at(0))},
                           {QStringLiteral("has_data"), jsonInt(row.at(1))}};
    }, &DBase::mapsReady);
}

void DBase::onProjectHistoryReply(QNetworkReply* reply)
{
    // The rows here are objects, not arrays, so columns are found by name and their order does not
    // matter. A row must have pkid; dt and type may be missing.
    const ReplyShape shape = [](const QJsonObject& o) {
        return replyfields::checkObjects(o, "history",
                                         {{"pkid", Kind::Int, true}, {"dt", Kind::Text}, {"type", Kind::Int}}, kReplyMethod);
    };
    readListReply(reply, "history", shape, [](const QJsonValue& v) {
        const QJsonObject row = v.toObject();
        return QVariantMap{
            {QStringLiteral("id"), jsonInt(row.value(QLatin1String("pkid")))},
            {QStringLiteral("dt"), replyfields::wireTimeOf(jsonText(row.value(QLatin1String("dt"))))},
            {QStringLiteral("type"), jsonInt(row.value(QLatin1String("type")))}};
    }, &DBase::projectHistoryReady);
}

void DBase::onListEditsReply(QNetworkReply* reply)
{
    // All four columns are mandatory, and the last is converted from its wire form before it
    // reaches the pages.
    readListReply(reply, "data", rowsOf("data", {Kind::Text, Kind::Text, Kind::Text, Kind::Text}, 4),
                  [](const QJsonValue& v) {
        const QJsonArray row = v.toArray();
        return QVariantMap{{QStringLiteral("code_vari"), jsonText(row.at(0))},
                           {QStringLiteral("userid"), jsonText(row.at(1))},
                           {QStringLiteral("clientid"), jsonText(row.at(2))},
                           {QStringLiteral("dt_update"), replyfields::wireTimeOf(jsonText(row.at(3)))}};
    }, &DBase::editsReady);
}

void DBase::onListVariantiReply(QNetworkReply* reply)
{
    // Five columns are known but four are enough: a row without the member count passes the check
    // and shows 0 members.
    readListReply(reply, "data", rowsOf("data", {Kind::Int, Kind::Text, Kind::Text, Kind::Int, Kind::Int}, 4),
                  [](const QJsonValue& v) {
        const QJsonArray row = v.toArray();
        return QVariantMap{{QStringLiteral("pkid"), jsonInt(row.at(0))},
                           {QStringLiteral("code"), jsonText(row.at(1))},
                           {QStringLiteral("notes"), jsonText(row.at(2))},
                           {QStringLiteral("fl_status"), jsonInt(row.at(3))},
                           {QStringLiteral("members"), row.size() > 4 ? jsonInt(row.at(4)) : 0}};
    }, &DBase::variantiReady);
}

void DBase::onListVariMembersReply(QNetworkReply* reply)
{
    // The role is a number here, while in the users list it is a text.
    readListReply(reply, "data", rowsOf("data", {Kind::Text, Kind::Int}, 2), [](const QJsonValue& v) {
        const QJsonArray row = v.toArray();
        return QVariantMap{{QStringLiteral("user"), jsonText(row.at(0))}, {QStringLiteral("role"), jsonInt(row.at(1))}};
    }, &DBase::variantiMembersReady);
}

// ------------------------------------------------------------------ update package

QString DBase::updatePackagePath() const
{
    // Empty when the platform names no download folder, which onGetUpdateReply reports as an
    // error. The name depends only on the application code, so each new package takes the place of
    // the one before.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/%1_update.zip").arg(m_appCode);
}

bool DBase::downloadUpdate()
{
    // Set before the request is sent, since it concerns the request that follows.
    m_downloadManager.setTrackNextProgress(true);
    // The address is complete as stored and does not pass through serviceUrl, so it need not lie
    // on the service host.
    m_downloadManager.sendRequest(QUrl(getLastReleasePath()), vyk::VerbGet, vyk::KindPlain, QStringLiteral("getUpdate"), 0);
    return true;
}

void DBase::onGetUpdateReply(QNetworkReply* reply)
{
    // The body is a package and not JSON, so readReply cannot be used and its first two checks are
    // made here. Unlike there, a wrong HTTP status also gives the page a text.
    const QString failure = transportFailure(reply, m_downloadManager.maxReplyBytes());
    if (!failure.isEmpty()) {
        emit updateReady(false, withReason(QLatin1String(kUnknownError), failure));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        logReason(QStringLiteral("Il server ha risposto con l'errore HTTP %1 a %2").arg(status).arg(endpointOf(reply)));
        emit updateReady(false, QStringLiteral("Errore download, riprovare"));
        return;
    }
    const QString path = updatePackagePath();
    if (path.isEmpty()) {
        emit updateReady(false, QStringLiteral("Could not obtain writable location"));
        return;
    }
    // Under a temporary name until whole: an older package stays as it was when this one
    // cannot be saved, and a package cut short never stands under the name.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Runs after the folder has been created. The file name is escaped and anchored at both ends,
    // so its dot stands for a dot only and longer names that contain it do not match.
    stagedfile::removeLeftovers(QFileInfo(path).absolutePath(),
                                QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QFileInfo(path).fileName())
                                                   + QLatin1Char('$')));
    QString writeFailure;
    // On failure the reason filled in here follows the fixed text on a second line, and
    // m_updateFile keeps its earlier value.
    if (!StagedFile::writeWhole(path, vyk::replyBody(reply), &writeFailure)) {
        emit updateReady(false, withReason(QStringLiteral("Errore scrivendo in downloads"), writeFailure));
        return;
    }
    // Set only once the package is whole, and before the signal, so that a slot can open the file
    // at once.
    m_updateFile = path;
    emit updateReady(true, QString());
}
