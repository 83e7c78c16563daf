#pragma once
// One run of the network export: the shapefile layers of both project formats and the
// CSV files of base-format projects. All writers of a run share one ExportIdMap, so a code
// has the same id in every file. Each writer takes the work-database lock around its own
// queries and returns "" or a result code ("OPEN_FAILED", "DB").

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "exportidmap.h"
#include "geometryhelpers.h"

class DBase;
class QSqlQuery;
class QTextStream;

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
} // namespace geom
} // namespace geos

namespace vyk {
class Proj;
struct ProjEntry;
} // namespace vyk

class ShpLayer;

class DataExporter
{
public:
    static const QString kOpenFailed;
    static const QString kDb;

    DataExporter(DBase& db, vyk::Proj& proj, const geos::geom::GeometryFactory* factory);
    ~DataExporter();

    // Format-1 layers.
    QString exportAbNodes(const QString& basePath, int epsg, int layer);
    QString exportAbNodiRete(const QString& basePath, int epsg, int layer);
    QString exportAbTratte(const QString& basePath, int epsg, int layer);
    QString exportAbSheath(const QString& basePath, int epsg);
    // Format-0 layers.
    QString exportNodes(const QString& basePath, int epsg, int municipalityId);
    QString exportRoutes(const QString& basePath, int epsg);

    // Format-0 CSV files, in the order the run writes them.
    bool loadTipiProgettazione();
    QString exportNodiInf(const QString& basePath);
    QString exportNodiRete(const QString& basePath);
    QString exportTratteInf(const QString& basePath);
    QString exportTubiInTratte(const QString& basePath);
    QString exportTratteTubi(const QString& basePath);
    QString exportTratteCavo(const QString& basePath);
    QString exportCollCavo(const QString& basePath);
    QString exportCollFo(const QString& basePath);
    QString exportTerminazioneCivico(const QString& basePath);
    QString exportTratteFo(const QString& basePath);

    // Offers every code of the run's files in numbers-only mode, so a digit code keeps its
    // number whichever file meets it first. False on a database error.
    bool reserveNumericIds();

    // Read-only projects: route lengths are the sums of the infrastructure rows instead of
    // the stored (and then not recomputed) ones, and sub-route rows beyond a route's count
    // are left out of the files.
    void setLengthsFromInfrastructure(bool value) { m_lengthsFromInf = value; }

    ExportIdMap& ids() { return m_ids; }

    // A value for a ";"-separated line: quoted when asked or when it holds the separator,
    // a quote or a line break, with its quotes doubled.
    static QString csvValue(const QString& value, bool quoted);
    // Centimetres as metres: shortest form with 6 significant digits, or 2 decimals.
    static QString metres(qint64 cm);
    static QString metres2(qint64 cm);

private:
    struct Field;
    struct CsvSpec;

    QString writeAbLayer(const char* caller, const QString& path, bool lines, int epsg, const QString& sql,
                         int layer, const std::vector<Field>& fields);
    QString writeCsv(const CsvSpec& spec, const QString& basePath);
    bool offerCsvCodes(const CsvSpec& spec);
    std::vector<CsvSpec> csvSpecs();
    bool offerRouteCodes();
    bool loadSubRoutes();
    bool offerNodeCodes();
    bool writeArc(ShpLayer& layer, geos::geom::Geometry& geometry, int epsg);
    bool writeRouteArc(ShpLayer& layer, const geos::geom::Geometry& piece, int epsg, const QString& id, double metres);
    double lengthIn32632(const geos::geom::Geometry& geometry);
    const QString& deco(const char* table, int pkid);
    QString tipoProgettazione(int pkid) const { return m_tipiProgettazione.value(pkid); }
    bool subRouteValid(const QString& codeTratta);
    struct SubRoute
    {
        QString code;
        qint64 lengthCm;
    };
    // The route's sub-routes 1 to count that have a row, in number order: a loop over them
    // costs what the rows hold, whatever count the route's row gives.
    std::vector<SubRoute> subRoutesOf(const QString& route, int count) const;

    DBase& m_base;
    vyk::Proj& m_proj;
    const geos::geom::GeometryFactory* m_factory; // the model's, not owned
    ExportIdMap m_ids;
    QMap<int, QString> m_tipiProgettazione;
    QHash<QString, QHash<int, QString>> m_deco;
    QHash<QString, int> m_subRouteCounts; // route code -> num_tratti, read-only runs
    bool m_lengthsFromInf = false;
    // Sub-route rows (first row of each key) by route and number: read once per route
    // layer, as one lookup per piece scans the whole table.
    QHash<QString, std::map<int, SubRoute>> m_subRoutes;
};
