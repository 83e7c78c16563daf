// kv-projectimport --user U --folder DIR   (password: KV_PASSWORD, else asked; --password P)
//     --descr D --group G [--entry N] [--province ID] [--epsg E] [--merge PKID]
//   or --pni TYPE --project PKID [--epsg E]
// Logs in to the project server named in the program's server.ini and imports the folder as
// "Progetto - carica" does (a new project, or merged into PKID; entry N of its load formats,
// 0 "Cluster CD - NT2", 1 "Cluster CD - Route/Location", 2 "Cluster AB - Shapefiles"), or
// as "Progetto - carica layers PNI" does (one network-plan layer of project PKID). What the
// options leave open is what the page preselects: the first region, province and
// municipality, the first load format, EPSG 32632, no merge. Prints the check, each step's
// text and the end text; exits 0 only on "Fine". Refuses while the program holds its data.
#include "../sync/commandline.h"

namespace {

using cli::kFailed;
using cli::kUsage;
using cli::say;

struct Entry
{
    const char* text;
    int formato;
    int load;
};
const Entry kEntries[] = {
    {"Cluster CD - NT2", 0, 0}, {"Cluster CD - Route/Location", 0, 1}, {"Cluster AB - Shapefiles", 1, 0}};

QVariantMap first(const QVariantList& list)
{
    return list.isEmpty() ? QVariantMap() : list.first().toMap();
}

bool runImport(EdiServices& services, int count, const std::function<bool(int)>& doStep)
{
    const bool ok = cli::runSteps(services, count, doStep, &EdiServices::loadNext);
    say(ok ? QStringLiteral("Fine") : cli::failedText(services, QStringLiteral("Errore server")));
    return ok;
}

// The place a new project belongs to: the province named, else the page's first choices.
bool choosePlace(EdiModel& model, int provinceId, QVariantMap* province, QVariantMap* town)
{
    for (const QVariant& r : model.getRegioni(false)) {
        const QVariantMap region = r.toMap();
        for (const QVariant& p : model.getProvince(region.value(QStringLiteral("pkid")).toInt(), false, false)) {
            const QVariantMap candidate = p.toMap();
            if (provinceId && candidate.value(QStringLiteral("pkid")).toInt() != provinceId)
                continue;
            *province = candidate;
            *town = first(model.getComuniNt2(region.value(QStringLiteral("code")).toString(),
                                             candidate.value(QStringLiteral("code")).toString(), false));
            return true;
        }
        if (!provinceId)
            break;
    }
    return false;
}

int importProject(const QCommandLineParser& args, EdiModel& model, EdiServices& services, const QString& folder,
                  int epsg)
{
    bool ok = false;
    const int entry = args.value(QStringLiteral("entry")).toInt(&ok);
    if (!ok || entry < 0 || entry >= int(std::size(kEntries))) {
        say(QStringLiteral("--entry deve valere da 0 a %1").arg(int(std::size(kEntries)) - 1));
        return kUsage;
    }
    const QString group = args.value(QStringLiteral("group"));
    bool groupKnown = false;
    for (const QVariant& g : model.getGroups())
        groupKnown = groupKnown || g.toMap().value(QStringLiteral("groupid")).toString() == group;
    // The page's refusals, in its order.
    QVariantMap province, town;
    if (!choosePlace(model, args.value(QStringLiteral("province")).toInt(), &province, &town)) {
        say(QStringLiteral("Impossibile continuare\nNon hai selezionato la provincia"));
        return kFailed;
    }
    if (town.isEmpty()) {
        say(QStringLiteral("Impossibile continuare\nNon hai selezionato il comune"));
        return kFailed;
    }
    if (group == QLatin1String("OTHERS") || !groupKnown) {
        say(QStringLiteral("Devi assegnare il progetto ad un gruppo"));
        return kFailed;
    }
    const Entry& e = kEntries[entry];
    if (e.formato != (group == QLatin1String("VM") ? 1 : 0)) {
        say(QStringLiteral("Il formato scelto\nNon è compatibile con il gruppo scelto"));
        return kFailed;
    }
    const QString check = services.loadProjectCheckFormat(folder, e.formato, e.load);
    say(QStringLiteral("Controllo formato: %1").arg(check));
    if (check != QLatin1String("Ok"))
        return kFailed;
    QString descr = args.value(QStringLiteral("descr"));
    if (descr.isEmpty())
        descr = services.loadProjectSuggestDescr(folder, town.value(QStringLiteral("deno")).toString());
    const int provinceId = province.value(QStringLiteral("pkid")).toInt();
    const QString existing = services.loadProjectCheckDescr(descr, provinceId);
    if (!existing.isEmpty())
        say(QStringLiteral("Progetto esistente: %1").arg(QString(existing).replace(QLatin1Char('\n'), QLatin1String("; "))));
    services.loadProjectSetParameters(folder, descr, provinceId, group, epsg, town.value(QStringLiteral("code")).toString(),
                                      e.formato, args.value(QStringLiteral("merge")).toInt(), e.load);
    return runImport(services, services.loadCount(), [&services](int step) { return services.loadDo(step); })
        ? 0
        : kFailed;
}

int importLayer(const QCommandLineParser& args, EdiModel& model, EdiServices& services, const QString& folder,
                int epsg)
{
    bool ok = false;
    const int type = args.value(QStringLiteral("pni")).toInt(&ok);
    const int project = args.value(QStringLiteral("project")).toInt();
    if (!ok || !args.isSet(QStringLiteral("project"))) {
        say(QStringLiteral("--pni vuole il tipo di fornitura e --project il progetto"));
        return kUsage;
    }
    model.setCurrentNetProjectToManage(project);
    if (!services.describeProject(project).value(QStringLiteral("allok")).toBool()) {
        say(QStringLiteral("Progetto %1 non trovato sul server").arg(project));
        return kFailed;
    }
    const QString check = services.loadPniCheckFormat(folder, type);
    say(QStringLiteral("Controllo formato: %1").arg(check));
    if (check != QLatin1String("Ok"))
        return kFailed;
    services.loadProjectSetParameters(folder, QString(), 0, QString(), epsg, QString(), 0, 0, 0);
    return runImport(services, services.loadPNICount(type), [&services](int step) { return services.loadPNIDo(step); })
        ? 0
        : kFailed;
}

int run(const QCommandLineParser& args)
{
    const bool layer = args.isSet(QStringLiteral("pni"));
    if (!layer && !args.isSet(QStringLiteral("group"))) {
        say(QStringLiteral("Serve --group (o --pni con --project)"));
        return kUsage;
    }
    bool ok = false;
    const int epsg = args.value(QStringLiteral("epsg")).toInt(&ok);
    if (!ok || epsg <= 0) {
        say(QStringLiteral("--epsg vuole un codice EPSG"));
        return kUsage;
    }

    InstanceLock instance;
    if (const int refused = cli::takeDataFolder(instance, QStringLiteral("caricare un progetto")))
        return refused;
    EdiModel model(QStringLiteral("KVCOLL"));
    if (!model.openDb() || !model.createDbStructure()) {
        say(QStringLiteral("Il database di lavoro non può essere aperto"));
        return kFailed;
    }
    EdiServices services(&model);
    if (!cli::connectAndLogin(model, services, args, true))
        return kFailed;
    // The pages bring the decode tables up to date first: the places and groups come from them.
    services.syncDecodes();
    QObject::connect(&services, &EdiServices::loadEvent, [](const QString& text) { say(text); });
    const QString folder = args.value(QStringLiteral("folder"));
    return layer ? importLayer(args, model, services, folder, epsg) : importProject(args, model, services, folder, epsg);
}

} // namespace

int main(int argc, char* argv[])
{
    return cli::runTool(
        argc, argv, QStringLiteral("Carica sul server un progetto, o un layer PNI, da una cartella"),
        {{QStringLiteral("folder"), QStringLiteral("Cartella dei file da caricare"), QStringLiteral("DIR")},
         {QStringLiteral("descr"), QStringLiteral("Descrizione del nuovo progetto"), QStringLiteral("D")},
         {QStringLiteral("group"), QStringLiteral("Gruppo a cui assegnare il progetto"), QStringLiteral("G")},
         {QStringLiteral("entry"), QStringLiteral("Formato di caricamento (0, 1, 2)"), QStringLiteral("N"),
          QStringLiteral("0")},
         {QStringLiteral("province"), QStringLiteral("Provincia (pkid)"), QStringLiteral("ID")},
         {QStringLiteral("epsg"), QStringLiteral("Sistema di riferimento dei file"), QStringLiteral("E"),
          QStringLiteral("32632")},
         {QStringLiteral("merge"), QStringLiteral("Progetto del server da integrare (pkid)"), QStringLiteral("PKID"),
          QStringLiteral("0")},
         {QStringLiteral("pni"), QStringLiteral("Tipo di fornitura del layer PNI (0-12)"), QStringLiteral("TYPE")},
         {QStringLiteral("project"), QStringLiteral("Progetto del layer PNI (pkid)"), QStringLiteral("PKID")}},
        {QStringLiteral("folder")}, run);
}
