// A folder of shapefiles to import a project from. The input is cut at lines "--" into
// "formato load_format supply_type epsg", then the .shp, .shx, .dbf and .csv bytes, which
// are written under every layer name an import looks for. The program's folder checks run
// on it, and the project-server double reads the layer as it reads an upload.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "ediservices.h"
#include "fuzzsupport.h"
#include "shapereader.h"

namespace {

const char* const kShapeLayers[] = {"ebw_location", "ebw_route", "nodi_ln", "tratte_ln", "underground_route",
                                    "building", "uub", "planimetria", "ebw_pfs"};
const char* const kTables[] = {"collegamento_cavo", "collegamento_fo", "nodi_inf", "nodi_rete", "terminazione_civico",
                               "tratte_cabv", "tratte_fo", "tratte_inf", "tratte_tubi", "tubi_in_tratte",
                               "terminazione", "assegnazione_civici"};
const int kEpsg[] = {3857, 4326, 32632, 3003, 0};

fuzz::WorkDb* db = nullptr;
EdiServices* services = nullptr;

void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        fuzz::fail("file not written", path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::setUp(argc, argv, false);
    db = new fuzz::WorkDb(0);
    services = new EdiServices(&db->model());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> part = fuzz::parts(data, size, 5);
    QByteArray head = part[0];
    QTextStream options(&head);
    int formato = 0, loadFormat = 0, supplyType = 0, epsgChoice = 0;
    options >> formato >> loadFormat >> supplyType >> epsgChoice;

    QTemporaryDir folder;
    if (!folder.isValid())
        fuzz::fail("temporary folder");
    for (const char* name : kShapeLayers) {
        put(folder.filePath(QStringLiteral("%1.shp").arg(QLatin1String(name))), part[1]);
        put(folder.filePath(QStringLiteral("%1.shx").arg(QLatin1String(name))), part[2]);
        put(folder.filePath(QStringLiteral("%1.dbf").arg(QLatin1String(name))), part[3]);
    }
    for (const char* name : kTables)
        put(folder.filePath(QStringLiteral("%1.csv").arg(QLatin1String(name))), part[4]);

    const QString url = QStringLiteral("file://") + folder.path();
    services->loadProjectCheckFormat(url, formato, loadFormat);
    services->loadProjectSuggestDescr(url, QString());
    services->loadPniCheckFormat(url, supplyType);

    std::vector<kvtest::ShapeFeature> features;
    std::string error;
    const int epsg = kEpsg[unsigned(epsgChoice) % (sizeof kEpsg / sizeof *kEpsg)];
    if (kvtest::readShapeLayer(part[1].toStdString(), part[2].toStdString(), part[3].toStdString(), epsg, &features,
                               &error)
        && !error.empty())
        fuzz::fail("layer read with an error set", QString::fromStdString(error));
    return 0;
}
