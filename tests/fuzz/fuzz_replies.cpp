// Server replies into the work database: the first line of the input names the service
// ("getNodiPt", "getDeco COMUNI", "getAttachments node_photos", "getBackgroundLayer strade"
// ...), the rest is the reply. Each applier runs as the download does; after each input the
// spatial index that the appliers kept up to date must equal one rebuilt from the rows, and
// the database is rolled back for the next input.
#include <QDateTime>
#include <QStringList>

#include "edimodel.h"
#include "ediservices.h"
#include "fuzzsupport.h"

namespace {

const QStringList& tableServices()
{
    static const QStringList names = {
        "getNodiPt",        "getNodiInf",       "getNodiInfAb",      "getNodiRete",        "getNodiReteAb",
        "getNodiItems",     "getNodiSheath",    "getTratteLn",       "getTratteInf",       "getTratteInfAb",
        "getTubiInTratte",  "getTratteTubi",    "getTratteTubiAb",   "getTratteCavo",      "getTratteSheath",
        "getCollCavo",      "getSheath",        "getTerminazione",   "getTerminazioneDrop", "getTerminazioneNodi",
        "getRoeCivici",     "getCivici",        "getZaruruzaNodi",   "getZaruruzaTratte",  "getGrMaster",
        "getGrTratte",      "getGrNodi",        "getDocStorage",     "getGrPermesso",      "getGrDoc",
        "getAnagrafica",    "getAnagraficaNodi", "getVariantiNtts"};
    return names;
}

// Services named by their first letters work too, so that mutations reach them all.
QString matchName(const QString& asked, const QStringList& names)
{
    if (asked.isEmpty())
        return QString();
    for (const QString& n : names)
        if (n.startsWith(asked, Qt::CaseInsensitive))
            return n;
    return QString();
}

void apply(EdiModel& model, const QString& head, const QString& reply)
{
    const QString service = head.section(QLatin1Char(' '), 0, 0);
    const QString what = head.section(QLatin1Char(' '), 1, 1);
    const QDateTime now = QDateTime::fromString(QStringLiteral("20240601120000"), QStringLiteral("yyyyMMddHHmmss"));
    if (service == QLatin1String("getDeco")) {
        const QString table = matchName(what, EdiServices::decodeTableNames());
        if (!table.isEmpty())
            model.decoInsert(table, now, reply);
    } else if (service == QLatin1String("getLotti")) {
        model.decoInsertLotti(QStringLiteral("COMPUTO_LOTTI"), now, reply);
    } else if (service == QLatin1String("getVoci")) {
        model.decoInsertVoci(QStringLiteral("COMPUTO_VOCI"), reply, now);
    } else if (service == QLatin1String("getAttachments")) {
        const bool nodes = what != QLatin1String("segment_photos");
        EdiServices::applyAttachmentListReply(model, nodes ? QStringLiteral("node_photos") : QStringLiteral("segment_photos"),
                                              nodes ? QStringLiteral("code_node") : QStringLiteral("code_segment"), reply,
                                              false);
    } else if (service == QLatin1String("getBackgroundLayer")) {
        // The layers are indexed together after the last one, as the layer download does; the
        // other appliers keep the index up to date row by row.
        const QString layer = matchName(what, EdiServices::backgroundLayerNames());
        if (!layer.isEmpty() && EdiServices::applyBackgroundLayerReply(model, layer, reply))
            model.refreshSpatialIndexPni();
    } else {
        const QString table = matchName(service, tableServices());
        if (!table.isEmpty() && EdiServices::applyEntityReply(model, table, reply.toUtf8(), what == QLatin1String("orig"), false,
                                                              QString())
            && table == QLatin1String("getCivici"))
            model.refreshSpatialIndexPni(); // a whole layer replaced, indexed after as the pages do
    }
}

fuzz::WorkDb* db = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::setUp(argc, argv, false);
    db = new fuzz::WorkDb(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const int eol = input.indexOf('\n');
    if (eol < 0)
        return 0;
    const QString head = QString::fromUtf8(input.left(eol)).trimmed();
    const QString reply = QString::fromUtf8(input.mid(eol + 1));
    db->begin();
    apply(db->model(), head, reply);
    db->checkIndexEqualsRebuild();
    db->end();
    return 0;
}
