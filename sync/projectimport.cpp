// Importing a project from a folder of shapefiles and CSV tables, and one network-plan layer
// of an existing project: the folder check on the GUI thread, then the upload steps.
#include "ediservices.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <QThread>

#include "edimodel.h"
#include "fileurl.h"
#include "ownersettings.h"
#include "replyfields.h"
#include "serverconfig.h"

namespace {

constexpr auto kWireTime = "yyyyMMddHHmmss";

// The layers one import expects: file names in registration order, the alternative name of
// a layer, and the layers that may be missing.
struct LayerRules
{
    // Full file names, one entry per extension, in the order the layers are registered;
    // matchFolder reports files in this order.
    QStringList expected;
    // Keyed by the layer name without extension, so one alternative serves all the files of a
    // shape.
    QHash<QString, QString> alternatives;
    // Also keyed without extension; matchFolder strips the extension before looking a file up
    // here.
    QSet<QString> optional;

    void add(const QString& name, const QStringList& extensions, const QString& alternative, bool isOptional)
    {
        for (const QString& ext : extensions)
            expected << name + ext;
        if (!alternative.isEmpty())
            alternatives.insert(name, alternative);
        if (isOptional)
            optional.insert(name);
    }
    // A shape becomes three expected files. The order dbf, shp, shx matters to the network-plan
    // import, whose steps 1 to 3 send the matched files by position and announce them in that
    // order.
    void shape(const QString& name, const QString& alternative = QString(), bool isOptional = false)
    {
        add(name, {QStringLiteral(".dbf"), QStringLiteral(".shp"), QStringLiteral(".shx")}, alternative, isOptional);
    }
    void table(const QString& name, const QString& alternative = QString(), bool isOptional = false)
    {
        add(name, {QStringLiteral(".csv")}, alternative, isOptional);
    }
};

// Chooses the file set by formato and loadFormat, then adds the common optional layers. With
// formato 0 and loadFormat 1, for example, four shapes give 12 expected files, of which the six of
// ebw_location and ebw_route are required. A formato other than 0 or 1 registers just the common
// layers, so nothing is required. Names must be lower case, because entriesNamed lowers only the
// folder's side of the comparison.
void registerProjectLayers(LayerRules& r, int formato, int loadFormat)
{
    if (formato == 0 && loadFormat == 1) {
        r.shape("ebw_location");
        r.shape("ebw_route", "underground_route");
        r.shape("ebw_giunto", QString(), true);
        r.shape("ebw_cavo", QString(), true);
    } else if (formato == 0) {
        r.table("collegamento_cavo");
        r.table("collegamento_fo");
        r.table("nodi_inf");
        r.shape("nodi_ln", "nodi_pt");
        r.table("nodi_rete");
        r.table("terminazione_civico");
        r.table("tratte_cabv", "tratte_cavo");
        r.table("tratte_fo");
        r.table("tratte_inf");
        r.shape("tratte_ln");
        r.table("tratte_tubi");
        r.table("tubi_in_tratte");
    } else if (formato == 1 && loadFormat == 1) {
        r.shape("ebw_location");
        r.shape("ebw_route", "underground_route");
    } else if (formato == 1) {
        r.shape("underground_route");
        r.shape("aerial_route", QString(), true);
        r.shape("building");
        r.shape("uub");
        for (const char* name : {"sheath_with_loc", "mit_terminal_enclosure", "mit_bay", "sheath_splice",
                                 "point_of_interest", "access_point", "mit_hub"})
            r.shape(QLatin1String(name), QString(), true);
        r.table("terminazione", QString(), true);
    }
    // Common layers, all optional.
    r.shape("planimetria", QString(), true);
    r.shape("strade", QString(), true);
    r.shape("ebw_pfs", "ebw_area_pfs", true);
    r.table("assegnazione_civici", QString(), true);
    for (const char* name : {"ripristini", "ebw_area_pfp", "ebw_grafo", "ebw_area_cavo", "ebw_area_anello",
                             "ebw_area_pop"})
        r.shape(QLatin1String(name), QString(), true);
    r.table("esito_grafo", QString(), true);
    r.shape("address", QString(), true);
}

// One row of the table below. shape chooses between three shapefile parts and a single csv, and an
// empty alternative means there is none. Rows are found by position, and the position also gives
// the type sent at commit, so a new row belongs at the end: inserting one earlier would renumber
// the rows after it.
struct PniLayer
{
    const char* layer;
    bool shape;
    const char* alternative;
};
// By supply type; the type sent at commit is the index + 1.
const PniLayer kPniLayers[] = {
    {"planimetria", true, ""},      {"strade", true, ""},          {"ebw_pfs", true, "ebw_area_pfs"},
    {"assegnazione_civici", false, ""}, {"ripristini", true, ""},  {"terminazione", false, ""},
    {"ebw_area_pfp", true, ""},     {"ebw_grafo", true, ""},       {"ebw_area_cavo", true, ""},
    {"ebw_area_anello", true, ""},  {"ebw_area_pop", true, ""},    {"esito_grafo", false, ""},
    {"address", true, ""},
};

// The entries meant by name, compared without regard to case: those named so, or else the
// entries whose name ends with it (a folder's files may carry a prefix). An old copy beside
// the file (OLD_tratte_ln.dbf) is never taken over the file itself, and several entries that
// only end with the name are all returned, so the caller refuses the folder as ambiguous
// instead of uploading one of them by chance.
QStringList entriesNamed(const QStringList& entries, const QString& name)
{
    // The two lists stay apart so that one exact match outweighs any number of suffix matches. On
    // a case-sensitive file system both A.dbf and a.dbf count as exact for a.dbf, and both are
    // returned.
    QStringList named, ending;
    for (const QString& e : entries) {
        const QString lower = e.toLower();
        if (lower == name)
            named << e;
        else if (lower.endsWith(name))
            ending << e;
    }
    return named.isEmpty() ? ending : named;
}

// Matches the folder against the rules: found(expected, entry) for each file found. Gives
// "Ok" or the message; *folderOut is the folder as a path.
template <typename Found>
QString matchFolder(const QString& importFolder, const std::function<void()>& whenExists,
                    const std::function<void(LayerRules&)>& registerLayers, Found found, QString* folderOut)
{
    // Callers tell the outcome from the returned text alone. The path is written to folderOut only
    // on "Ok", while found may already have run for some files before a later one is refused.
    const QString folder = localPathFromFileUrl(importFolder);
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return QStringLiteral("Cartella non esistente");
    // Runs before the empty-folder test, so a caller that resets its state here does so for an
    // empty folder too, but not for a missing one.
    whenExists();
    // Subfolders are listed as well, so a folder holding nothing but subfolders is not reported as
    // empty and goes on to the matching.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        return QStringLiteral("Cartella vuota");
    LayerRules rules;
    registerLayers(rules);
    for (const QString& f : qAsConst(rules.expected)) {
        // Strips the extension to get the key used by alternatives and optional: tratte_ln.shp
        // gives tratte_ln.
        QString base = f;
        for (const char* ext : {".shp", ".csv", ".dbf", ".shx"})
            base.remove(QLatin1String(ext));
        // The alternative is tried only when the main name finds nothing. For nodi_ln.shp the
        // second search is for nodi_pt.shp; the dot is part of the replaced text, so the extension
        // stays as it was.
        QStringList named = entriesNamed(entries, f);
        if (named.isEmpty() && rules.alternatives.contains(base)) {
            QString f2 = f;
            f2.replace(base + QLatin1Char('.'), rules.alternatives.value(base) + QLatin1Char('.'));
            named = entriesNamed(entries, f2);
        }
        // Names that differ only in case, or several prefixed copies, leave no way to tell
        // which file is meant.
        if (named.size() > 1)
            return QStringLiteral("File: %1 ambiguo (%2)").arg(f, named.join(QStringLiteral(", ")));
        // The file is reported under its main expected name even when the alternative matched, so
        // the server is told nodi_ln.shp while nodi_pt.shp is read from disk.
        if (!named.isEmpty()) {
            found(f, named.first());
            continue;
        }
        // Being optional excuses only a missing file. An ambiguous one has already been refused
        // above, for optional layers as well.
        if (!rules.optional.contains(base))
            return QStringLiteral("File: %1 non trovato").arg(f);
    }
    *folderOut = folder;
    return QStringLiteral("Ok");
}

struct PollSettings
{
    qint64 timeoutMs;
    int waitMs;
};

// How long the finalisation may poll, and how long it waits between checks (server.ini).
PollSettings pollSettings()
{
    // The timeout is configured in seconds and multiplied by 1000, while the wait is already in
    // milliseconds: 1800 s becomes 1,800,000 ms.
    QSettings ini(ServerConfig::configFilePath(), QSettings::IniFormat);
    const QString timeoutKey = QStringLiteral("import/poll_timeout_s");
    const QString waitKey = QStringLiteral("import/poll_wait_ms");
    // At most a day of polling, one check every 10 ms to one a minute.
    return {vyk::boundedSetting(timeoutKey, ini.value(timeoutKey).toString(), 1800, 1, 86400) * 1000,
            int(vyk::boundedSetting(waitKey, ini.value(waitKey).toString(), 2000, 10, 60000))};
}

} // namespace

// ---------------------------------------------------------------- project import: the check

QString EdiServices::loadProjectCheckFormat(QString importFolder, int formato, int load_format)
{
    QString folder;
    bool cleared = false;
    // The result is compared below with the exact messages matchFolder returns for a missing and
    // for an empty folder, so rewording them there means changing them here too.
    const QString result = matchFolder(
        importFolder, [] {}, [&](LayerRules& r) { registerProjectLayers(r, formato, load_format); },
        [&](const QString& expected, const QString& entry) {
            // Clearing waits for the first match, so a missing or empty folder leaves the list of
            // the previous check in place. The flag limits it to once per check; otherwise each
            // match would wipe out the one before.
            if (!cleared) {
                m_filesToUpload.clear();
                cleared = true;
            }
            // The key is the name the server expects, the value the entry's real name in the
            // folder.
            m_filesToUpload.insert(expected, entry);
        },
        &folder);
    // A check that reached the matching starts from an empty list even when nothing matched.
    if (!cleared && result != QLatin1String("Cartella non esistente") && result != QLatin1String("Cartella vuota"))
        m_filesToUpload.clear();
    // Set only by a successful check, and shared with loadPniCheckFormat, so the latest successful
    // check of either kind decides it. The project upload reads its files from m_import.folder
    // instead.
    if (result == QLatin1String("Ok"))
        m_checkedFolder = folder;
    return result;
}

QString EdiServices::loadProjectSuggestDescr(QString importFolder, QString comuName)
{
    if (!comuName.isEmpty())
        return comuName;
    const QString folder = localPathFromFileUrl(importFolder);
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return QString();
    // Takes the last part of the path. QDir ignores a trailing slash, so /data/area1/ still gives
    // area1.
    return QDir(info.absoluteFilePath()).dirName();
}

// Returns a description of the latest project with the same name, for the user to read. An empty
// string means either that no project has this name or that the server could not be asked, so it
// does not prove the name is free.
QString EdiServices::loadProjectCheckDescr(QString projectDescription, int idProv)
{
    if (!fetchAPIServer())
        return QString();
    const QString url = serviceBase() + QStringLiteral("/listProjects?")
        + queryString({{"id_prov", QString::number(idProv)},
                       {"userid", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"work_app", m_model->getWorkApp()}});
    constexpr auto method = "EdiServices::loadProjectCheckDescr";
    using replyfields::Kind;
    QString reply;
    QJsonObject obj;
    if (!serverGet(url, reply) || !parseReply(reply, method, obj)
        || !replyfields::checkObjects(
            obj, "projects", {{"descr", Kind::Text}, {"dt_load", Kind::Text}, {"status", Kind::Int}}, method)) {
        noteReplyFailure();
        return QString();
    }
    QJsonObject kept;
    QDateTime keptTime;
    for (const QJsonValue& v : obj.value(QLatin1String("projects")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QLatin1String("descr")).toString().compare(projectDescription, Qt::CaseInsensitive) != 0)
            continue;
        const QDateTime t =
            replyfields::wireTimeOf(p.value(QLatin1String("dt_load")).toString());
        // The first match is taken even if its time is not valid, since an invalid time would not
        // compare as later than the empty keptTime. After that only a strictly later load replaces
        // it, so on a tie the earlier entry in the reply stays.
        if (kept.isEmpty() || t > keptTime) {
            kept = p;
            keptTime = t;
        }
    }
    if (kept.isEmpty())
        return QString();
    const QString status = m_model->decoValue(QStringLiteral("idpj_status"), kept.value(QLatin1String("status")).toInt(),
                                              QStringLiteral("NON DEFINITO"), true);
    return kept.value(QLatin1String("descr")).toString() + QStringLiteral("\nStato: ") + status
        + QStringLiteral("\nCaricato il: ") + keptTime.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// Has to be called before the upload steps, which take their parameters from m_import. The
// network-plan commit reads its epsg from there too.
void EdiServices::loadProjectSetParameters(QString importFolder, QString descr, int idProv, QString groupid,
                                           int epsgCode, QString istatc, int formato, int id_merge, int load_format)
{
    // The values are matched to the fields of ImportParameters by position, so the order here must
    // follow the order of that type.
    m_import = ImportParameters{localPathFromFileUrl(importFolder), descr, idProv, groupid, epsgCode, istatc,
                                formato, id_merge, load_format};
    // Forgets the log id of an earlier import. loadProjectInit sets it only when the reply has an
    // id_log, and without this reset the finalisation could send the old one.
    m_importLogId = 0;
}

// ---------------------------------------------------------------- project import: the steps

bool EdiServices::loadDo(int step)
{
    // With n files the steps are 0 for the contact, 1 to n for the files and n + 1 for the
    // closing. loadRun divides them in the same way, and the two must stay in agreement.
    const int n = int(m_filesToUpload.size());
    QString text;
    if (step <= 0)
        text = QStringLiteral("Contatto il server");
    else if (step <= n)
        text = QStringLiteral("Upload file %1/33").arg(step + 1);
    else
        text = QStringLiteral("Chiusura import");
    return startStep(StepOperation{JobLoadProject, &EdiServices::loadEvent, text, nullptr,
                                   &EdiServices::loadThreadFinished},
                     step);
}

// Does the work of one step. With 12 files, step 0 finds the server and creates the project, steps
// 1 to 12 each send a file and step 13 finalises; a higher step does nothing and leaves the last
// result as it was. Step 0 must succeed first, because it obtains the code that the later requests
// carry.
void EdiServices::loadRun(int step)
{
    const int n = int(m_filesToUpload.size());
    if (step <= 0)
        setLastStepOk(fetchAPIServer() && loadProjectInit());
    else if (step <= n)
        setLastStepOk(loadProjectSendFile(m_filesToUpload.keys().at(step - 1)));
    else if (step == n + 1)
        setLastStepOk(loadProjectDo());
}

// Asks the server for a new project and keeps the code it answers with. The seed goes out as both
// code and cli, but the uploads and the finalisation use the id from the reply, not the seed.
bool EdiServices::loadProjectInit()
{
    const QString seed = m_model->getSeed();
    const QString url = serviceBase() + QStringLiteral("/newProject?")
        + queryString({{"code", seed},
                       {"descr", m_import.descr},
                       {"id_prov", QString::number(m_import.idProv)},
                       {"groupid", m_import.groupid},
                       {"work_app", m_model->getWorkApp()},
                       {"ic", m_import.istatc},
                       {"load_format", QString::number(m_import.loadFormat)},
                       {"usr", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"cli", seed},
                       {"swv", QString::number(appVersion)},
                       {"id_merge", QString::number(m_import.idMerge)}});
    constexpr auto method = "EdiServices::loadProjectInit";
    using replyfields::Kind;
    QString reply;
    QJsonObject obj;
    if (!serverGet(url, reply) || !parseReply(reply, method, obj)) {
        noteReplyFailure();
        return false;
    }
    // A refusal comes without the import's code, with its status.
    const QJsonValue status = obj.value(QLatin1String("status"));
    // Separates a refusal, whose status is shown to the user, from a malformed reply. A reply that
    // has an id is not treated as a refusal, whatever its status.
    if (!obj.contains(QLatin1String("id")) && status.isString() && status.toString() != QLatin1String("ok")) {
        noteFailure(QStringLiteral("Il server non ha eseguito la richiesta newProject (%1)").arg(status.toString()));
        return false;
    }
    if (!replyfields::checkFields(obj, {{"id", Kind::Text, true}, {"pk", Kind::Int}, {"id_log", Kind::Int}}, method)) {
        noteReplyFailure();
        return false;
    }
    m_newProjectCode = obj.value(QLatin1String("id")).toString();
    // pk is optional. When present it changes the model's current project, which the network-plan
    // requests also use; when absent the current one stays.
    if (obj.contains(QLatin1String("pk")))
        m_model->setCurrentNetProjectToManage(obj.value(QLatin1String("pk")).toInt());
    if (obj.contains(QLatin1String("id_log")))
        m_importLogId = obj.value(QLatin1String("id_log")).toInt();
    return true;
}

bool EdiServices::loadProjectSendFile(const QString& file)
{
    const auto it = m_filesToUpload.constFind(file);
    // A name that is not in the list has nothing to send, so the step counts as done.
    if (it == m_filesToUpload.constEnd())
        return true;
    QFile in(QDir(m_import.folder).filePath(it.value()));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The server gets the expected name, not the name on disk, so prefixes and alternative names
    // stay local.
    const QString url = serviceBase() + QStringLiteral("/appendMainFile?")
        + queryString({{"code", m_newProjectCode}, {"file", file}, {"swv", QString::number(appVersion)}});
    QString reply;
    return serverPostFile(url, in.readAll(), reply) && parseStatusReply(reply, "EdiServices::loadProjectSendFile");
}

// Starts the finalisation on the server, then asks for its state until it stops running. It sleeps
// between requests and so blocks the calling thread, possibly for the whole configured timeout.
bool EdiServices::loadProjectDo()
{
    // The last reply decides, and the polling gives up after the configured time.
    const PollSettings poll = pollSettings();
    // Started before the first request, so the time spent waiting for replies counts towards the
    // timeout as well as the sleeps.
    QElapsedTimer elapsed;
    elapsed.start();
    QString url = serviceBase() + QStringLiteral("/finalizeLoad?")
        + queryString({{"code", m_newProjectCode},
                       {"epsg", QString::number(m_import.epsg)},
                       {"id_log", QString::number(m_importLogId)},
                       {"run", QStringLiteral("async")}});
    bool result = false;
    QString serverId;
    int taskId = 0;
    for (;;) {
        QString reply;
        QJsonObject obj;
        constexpr auto method = "EdiServices::loadProjectDo";
        using replyfields::Kind;
        if (!serverGet(url, reply) || !parseReply(reply, method, obj)
            || !replyfields::checkFields(obj,
                                         {{"status", Kind::Text}, {"async_status", Kind::Text},
                                          {"server_id", Kind::Text}, {"task_id", Kind::Int}},
                                         method)) {
            noteReplyFailure();
            return false;
        }
        // A reply without a status keeps the result of the previous one; until some reply brings a
        // status the result is false.
        if (obj.contains(QLatin1String("status")))
            result = obj.value(QLatin1String("status")).toString() == QLatin1String("ok");
        // A missing async_status reads as an empty string and also ends the loop, so a server that
        // finishes within the first request needs no polling.
        if (obj.value(QLatin1String("async_status")).toString() != QLatin1String("running"))
            return result;
        // Gives up when the next wait would pass the limit, rather than after it has. With
        // 1,800,000 ms and a wait of 2000 ms, another check still follows at 1,798,000 ms elapsed
        // but not at 1,798,001. No request is sent to stop the server's task.
        if (elapsed.elapsed() + poll.waitMs > poll.timeoutMs) {
            qWarning() << "EdiServices::loadProjectDo: the server's task is still running after"
                       << poll.timeoutMs / 1000 << "s";
            return false;
        }
        // The ids are kept across rounds, so a later reply may omit them and the next check still
        // names the same task.
        if (obj.contains(QLatin1String("server_id")))
            serverId = obj.value(QLatin1String("server_id")).toString();
        if (obj.contains(QLatin1String("task_id")))
            taskId = obj.value(QLatin1String("task_id")).toInt();
        QThread::msleep(static_cast<unsigned long>(qMax(0, poll.waitMs)));
        // From here on the url asks only for a check, so the finalisation itself is requested
        // once.
        url = serviceBase() + QStringLiteral("/finalizeLoad?")
            + queryString({{"run", QStringLiteral("check")}, {"runsrv", serverId}, {"runtsk", QString::number(taskId)}});
    }
}

// ---------------------------------------------------------------- network-plan import

QString EdiServices::loadPniCheckFormat(QString importFolder, int tipoFornitura)
{
    // Valid types are 0 to 12, the positions in kPniLayers; the test keeps the lookup below from
    // reading past the table.
    const bool known = tipoFornitura >= 0 && tipoFornitura < int(std::size(kPniLayers));
    QString folder;
    const QString result = matchFolder(
        importFolder,
        [&] {
            // The type is remembered because the upload steps receive only a step number, and the
            // commit needs it.
            m_pniType = tipoFornitura;
            m_pniEntries.clear();
            m_pniExpected.clear();
        },
        [&](LayerRules& r) {
            if (!known)
                return;
            const PniLayer& l = kPniLayers[tipoFornitura];
            if (l.shape)
                r.shape(QLatin1String(l.layer), QLatin1String(l.alternative));
            else
                r.table(QLatin1String(l.layer), QLatin1String(l.alternative));
        },
        [&](const QString& expected, const QString& entry) {
            // The two lists run in parallel: the same index gives the name on disk and the name
            // sent to the server, so they must be filled and cleared together.
            m_pniEntries << entry;
            m_pniExpected << expected;
        },
        &folder);
    if (result == QLatin1String("Ok"))
        m_checkedFolder = folder;
    return result;
}

// The count is the same for shapes and tables: contact, three file steps and commit. A table has
// one file, and its two spare steps succeed without sending anything.
int EdiServices::loadPNICount(int tipoFornitura) const
{
    Q_UNUSED(tipoFornitura)
    return 5;
}

bool EdiServices::loadPNIDo(int step)
{
    static const char* const texts[] = {"Contatto il server", "Send: dbf file", "Send: shp file", "Send: shx file",
                                        "Finalizzazione caricamento"};
    // Guards the index into texts. Any other step is passed to startStep with no event handler and
    // an empty text.
    const bool known = step >= 0 && step < 5;
    return startStep(StepOperation{JobLoadPni, known ? &EdiServices::loadEvent : nullptr,
                                   known ? QString::fromLatin1(texts[step]) : QString(), nullptr,
                                   &EdiServices::loadThreadFinished},
                     step);
}

// Steps 1 to 3 become file positions 0 to 2. The numbering must agree with the texts in loadPNIDo
// and the count in loadPNICount.
void EdiServices::loadPniRun(int step)
{
    if (step == 0)
        setLastStepOk(fetchAPIServer());
    else if (step >= 1 && step <= 3)
        setLastStepOk(loadProjectPniSendFile(step - 1));
    else if (step == 4)
        setLastStepOk(loadProjectPniCommit());
}

bool EdiServices::loadProjectPniSendFile(int which)
{
    // A position past the end is a success, not an error: for a csv layer only position 0 exists,
    // and steps 2 and 3 end here.
    if (which < 0 || which >= m_pniEntries.size())
        return true;
    QFile in(QDir(m_checkedFolder).filePath(m_pniEntries.at(which)));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The layer goes into an existing project, so the request names the model's current project
    // instead of a code from newProject.
    const QString url = serviceBase() + QStringLiteral("/appendMainFile?")
        + queryString({{"project", QString::number(m_model->getCurrentNetProjectToManage())},
                       {"file", m_pniExpected.at(which)},
                       {"work_app", m_model->getWorkApp()},
                       {"usr", m_model->getMetadata(QStringLiteral("last_user")).toUpper()},
                       {"cli", m_model->getSeed()},
                       {"swv", QString::number(appVersion)}});
    QString reply;
    // The address of m_importLogId is passed along so that the reply can supply the log id which
    // the commit then sends.
    return serverPostFile(url, in.readAll(), reply)
        && parseStatusReply(reply, "EdiServices::loadProjectPniSendFile", &m_importLogId);
}

// Closes the upload with a single request and judges it by that one reply, without the polling of
// loadProjectDo. The type is the table position plus one, so strade, at position 1, is sent as 2.
// Calling loadProjectSetParameters between the uploads and this step would reset the log id to 0.
bool EdiServices::loadProjectPniCommit()
{
    const QString url = serviceBase() + QStringLiteral("/finalizeLoad?")
        + queryString({{"pkid_reference", QString::number(m_model->getCurrentNetProjectToManage())},
                       {"type", QString::number(m_pniType + 1)},
                       {"epsg", QString::number(m_import.epsg)},
                       {"id_log", QString::number(m_importLogId)}});
    QString reply;
    return serverGet(url, reply) && parseStatusReply(reply, "EdiServices::loadProjectPniCommit");
}
