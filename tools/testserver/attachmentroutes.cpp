// Attachments of the project-server double: photo rows posted by a synchronisation, files
// uploaded for rows the project holds, and file downloads.
//
// setAttachments is taken only with a log id that decoUpdates gave, for this project, to a
// member who may write (an active account other than "VIEW", member of the project or
// administrator); otherwise it answers "KO" and stores nothing. Stored rows get server ids
// and the time of the post, so the next list request after it returns them.
//
// downloadAttachments gives the uploaded bytes, else for a row the project holds a JPEG with
// the code written on it, or for an audio note a silent WAV (os=win) or AMR file; an unknown
// code is 404.
#include "projectroutes.h"
#include "routehelpers.h"
#include "sqlstatement.h"

#include <QJsonArray>

namespace kvtest {

namespace {

const char* const kAttachmentSchema = R"(
CREATE TABLE IF NOT EXISTS attachment_files(project INTEGER NOT NULL, kind INTEGER NOT NULL,
    code TEXT NOT NULL, ext TEXT NOT NULL, bytes BLOB NOT NULL, PRIMARY KEY(project, kind, code));
)";

// Upload rows have 21 positions, the stored (download) rows 22.
constexpr int kUploadRowSize = 21;
constexpr int kAudio = 1; // attach_type of an audio note

struct Kind
{
    int number;          // transfer kind of uploads
    const char* word;    // "what" of downloads
    const char* service; // where the double keeps the kind's rows; null: a table no project has
};

const Kind kKinds[] = {
    {0, "node", "getAttachments-node_photos"},
    {1, "segment", "getAttachments-segment_photos"},
    {3, "edificio", nullptr},
    {4, "scala", nullptr},
    {5, "doc", "getDocStorage"},
};

const Kind* kindByNumber(const std::string& what)
{
    for (const Kind& k : kKinds) {
        if (what == std::to_string(k.number))
            return &k;
    }
    return nullptr;
}

const Kind* kindByWord(const std::string& what)
{
    for (const Kind& k : kKinds) {
        if (what == k.word)
            return &k;
    }
    return nullptr;
}

// The upload row in the layout the list download gives.
QJsonArray downloadRow(const QJsonArray& up, const std::string& now)
{
    const QString stamp = QString::fromStdString(now);
    QJsonArray row{0, up.at(0), stamp, up.at(2), up.at(3), up.at(1), up.at(4), up.at(5), up.at(6), up.at(7),
                   up.at(8), up.at(9), up.at(10), up.at(18), up.at(11), up.at(12), up.at(13), up.at(14),
                   up.at(16), up.at(17), up.at(19), up.at(20)};
    return row;
}

std::string silentWav()
{
    const unsigned long rate = 8000, samples = 8000, dataBytes = samples * 2;
    auto le = [](std::string& out, unsigned long v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    std::string wav = "RIFF";
    le(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    le(wav, 1, 2); // PCM
    le(wav, 1, 2); // mono
    le(wav, rate, 4);
    le(wav, rate * 2, 4);
    le(wav, 2, 2);
    le(wav, 16, 2);
    wav += "data";
    le(wav, dataBytes, 4);
    wav.append(dataBytes, '\0');
    return wav;
}

std::string silentAmr()
{
    // Header and fifty "no data" frames: one second.
    return "#!AMR\n" + std::string(50, char(0x7c));
}

void addRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    server.route("POST", servicePath("setAttachments"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        const std::string what = q.value("what");
        if (what != "node_photos" && what != "segment_photos")
            return refuse(res, 400, "what must be node_photos or segment_photos");
        long long project = 0, idLog = 0;
        if (!integerItem(q, "project", res, &project) || !integerItem(q, "id_log", res, &idLog))
            return;
        const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
        if (!body.isObject() || !body.object().value(QLatin1String("data")).isArray())
            return refuse(res, 400, "a JSON object with \"data\" required");
        const QJsonArray rows = body.object().value(QLatin1String("data")).toArray();

        auto guard = store.lock();
        if (!ensureNetwork(store, project, nodes))
            return refuse(res, 404, "no such project");
        if (!mayWrite(store, project, idLog, std::string()))
            return answerStatus(res, "KO");
        for (const QJsonValue& v : rows) {
            if (v.toArray().size() < kUploadRowSize || !v.toArray().at(0).isString())
                return answerStatus(res, "KO");
        }
        const std::string now = store.nowText();
        SqlTransaction tx(store.handle());
        for (const QJsonValue& v : rows) {
            if (storeNetworkRow(store, project, "getAttachments-" + what, downloadRow(v.toArray(), now)) <= 0)
                return refuse(res, 500, "cannot store the rows");
        }
        if (!tx.commit())
            return refuse(res, 500, "cannot store the rows");
        writeJson(res, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                   {QStringLiteral("dt_local"), QString::fromStdString(now)}});
    });

    server.route("POST", servicePath("uploadAttachments"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        const Kind* kind = kindByNumber(q.value("what"));
        if (!kind)
            return refuse(res, 400, "what must be 0, 1, 3, 4 or 5");
        auto guard = store.lock();
        if (!ensureNetwork(store, pkid, nodes))
            return refuse(res, 404, "no such project");
        // Only the file of a row the project holds.
        if (!kind->service || !findNetworkRow(store, pkid, kind->service, q.value("code")))
            return answerStatus(res, "KO");
        SqlStatement w(store.handle(), "replace into attachment_files(project, kind, code, ext, bytes) values(?,?,?,?,?)");
        w.bind(1, pkid);
        w.bind(2, kind->number);
        w.bind(3, q.value("code"));
        w.bind(4, q.value("ext"));
        w.bindBlob(5, req.body);
        answerStatus(res, w.run() ? "ok" : "KO");
    });

    server.route("GET", servicePath("downloadAttachments"), [&store, nodes](const httplib::Request& req, httplib::Response& res) {
        const QueryItems q(req);
        long long pkid = 0;
        if (!integerItem(q, "pkid", res, &pkid))
            return;
        const Kind* kind = kindByWord(q.value("what"));
        if (!kind)
            return refuse(res, 400, "what must be node, segment, edificio, scala or doc");
        const std::string code = q.value("code");
        auto guard = store.lock();
        if (!ensureNetwork(store, pkid, nodes))
            return refuse(res, 404, "no such project");
        SqlStatement f(store.handle(), "select bytes from attachment_files where project=? and kind=? and code=?");
        f.bind(1, pkid);
        f.bind(2, kind->number);
        f.bind(3, code);
        if (f.step())
            return res.set_content(f.blob(0), "application/octet-stream");
        QJsonArray row;
        if (!kind->service || !findNetworkRow(store, pkid, kind->service, code, &row))
            return refuse(res, 404, "no such attachment");
        if (kind->number <= 1 && row.at(19).toInt() == kAudio) {
            if (q.value("os") == "win")
                return res.set_content(silentWav(), "audio/wav");
            return res.set_content(silentAmr(), "audio/amr");
        }
        res.set_content(drawCodeJpeg(code), "image/jpeg");
    });
}

} // namespace

void addAttachmentRoutes(TestServer& server, ProjectStore& store, int nodes)
{
    {
        auto guard = store.lock();
        store.exec(kAttachmentSchema);
    }
    addRoutes(server, store, nodes);
}

} // namespace kvtest
