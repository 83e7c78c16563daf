#pragma once
// A work database holding a generated project of either format, started the way a project
// download starts it (a new project row, then every service through its applier).

#include "../workdb/workdbfixture.h"
#include "sampleprojectdb.h"

inline bool loadSampleProject(EdiModel& model, int format, int nodes, quint64 seed = 1)
{
    sampleproject::Options options;
    options.format = format;
    options.nodes = nodes;
    options.seed = seed;
    if (!model.newProject(700 + format, QStringLiteral("SP%1").arg(format), QStringLiteral("sample"),
                          QDateTime::currentDateTime(), 0, 0, 1, 0, 0, QString(), format, QString()))
        return false;
    return kvtest::applySampleProject(model, sampleproject::generate(options));
}

#include <geos/geom/Geometry.h>

#include "geometryhelpers.h"
#include "vyklayer.h"
#include "source.h"
#include "workdbcontext.h"

// A node or route source set up as the project map sets it up, with its category layers.
class MapSourceFixture
{
public:
    MapSourceFixture(EdiModel& model, bool routes, int theme, int notesMode = 0)
        : source(model.geometryFactory(), vyk::SourceLoader(), routes ? "routes" : "nodes", nullptr)
    {
        source.setGeomType(routes ? int(geos::geom::GEOS_MULTILINESTRING) : int(geos::geom::GEOS_POINT));
        source.attributeDescriptor().create(QStringLiteral("theme,notes,nnear,subtheme"));
        source.parameterDescriptor().create(QStringLiteral("theme,notes_mode,filter,anag"));
        setParameter("theme", theme);
        setParameter("notes_mode", notesMode);
        for (int i = 0; i < 6; ++i) {
            layers.push_back(std::make_unique<vyk::Layer>(QStringLiteral("%1_%2").arg(routes ? "routes" : "nodes").arg(i),
                                                          &source, vyk::Layer::Vector, i, nullptr, nullptr));
            source.addLayer(layers.back().get());
        }
    }
    ~MapSourceFixture()
    {
        source.clearFeatures(true);
        for (auto& layer : layers)
            source.removeLayer(layer.get());
    }

    void setParameter(const char* name, const QVariant& value)
    {
        source.setParameter(QLatin1String(name), value);
    }

    QVariant field(int id, const char* name) const
    {
        const vyk::Feature* feature = source.getFeatureById(id);
        return feature ? feature->values.value(source.attributeDescriptor().indexOf(QLatin1String(name))) : QVariant();
    }
    // The number of the category layer that holds the id, -1 when none.
    int layerOf(int id) const
    {
        for (std::size_t i = 0; i < layers.size(); ++i)
            if (layers[i]->getFeatureFilter().count(id))
                return int(i);
        return -1;
    }

    vyk::Source source;
    std::vector<std::unique_ptr<vyk::Layer>> layers;
};

// A loader thread's context on the fixture's database.
// A loader thread's context; pass one map serial to make the contexts of one map item.
inline std::unique_ptr<WorkDbContext> openContext(EdiModel& model, int worker = 0, int mapSerial = -1)
{
    auto context = std::make_unique<WorkDbContext>(worker, QStringLiteral("WORK"),
                                                   mapSerial >= 0 ? mapSerial : WorkDbContext::newMapSerial());
    context->path = model.getDbPath();
    context->open();
    return context;
}

// Inserts a row with every NOT NULL column filled, then sets the given columns (bound).
inline bool putRow(WorkDbFixture& f, const QString& table, const QString& code, const QVariantMap& values)
{
    if (!f.addRow(table, code))
        return false;
    if (values.isEmpty())
        return true;
    QStringList sets;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        sets << it.key() + QStringLiteral("=?");
    QSqlQuery q(f.db());
    q.prepare(QStringLiteral("update %1 set %2 where code=?").arg(table, sets.join(',')));
    for (const QVariant& v : values)
        q.addBindValue(v);
    q.addBindValue(code);
    if (!q.exec()) {
        qWarning() << table << q.lastError().text();
        return false;
    }
    return true;
}

inline QByteArray pointWkb(EdiModel& model, double x, double y)
{
    return vyk::pointToWkb(vyk::GPoint(x, y), model.geometryFactory());
}

inline QByteArray lineWkb(EdiModel& model, const std::vector<vyk::GPoint>& line)
{
    return vyk::linesToWkbMultiLineString({line}, model.geometryFactory());
}

// Column values of a fixture row.
inline QVariantMap vals(std::initializer_list<std::pair<const char*, QVariant>> list)
{
    QVariantMap map;
    for (const auto& [k, v] : list)
        map.insert(QLatin1String(k), v);
    return map;
}

// An empty project of the format (the format is what the loaders dispatch on).
inline bool setFormat(WorkDbFixture& f, int format)
{
    return f.model->newProject(1, QStringLiteral("P"), QStringLiteral("d"), QDateTime::currentDateTime(), 0, 0, 1, 0,
                               0, QString(), format, QString());
}

// An envelope holding every test feature.
inline const geos::geom::Envelope kAll(-1e9, 1e9, -1e9, 1e9);
