#include "maploaderrun.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>

#include <geos/io/WKBReader.h>

#include "feature.h"
#include "layer.h"
#include "source.h"
#include "vykexception.h"
#include "workdbcontext.h"

MapLoaderRun::MapLoaderRun(vyk::WorkerThreadContextBase* context, vyk::Source* source, QString operation)
    : m_context(dynamic_cast<WorkDbContext*>(context)), m_source(source), m_operation(std::move(operation))
{
    const char* names[4] = {"theme", "subtheme", "notes", "nnear"};
    for (int i = 0; i < 4; ++i)
        m_fields[i] = source->attributeDescriptor().indexOf(QLatin1String(names[i]));
    if (!m_context)
        m_firstError = QStringLiteral("no work-database context");
}

MapLoaderRun::~MapLoaderRun() = default;

int MapLoaderRun::intParameter(const char* name) const
{
    return m_source->getParameter(QLatin1String(name)).toInt();
}

QString MapLoaderRun::textParameter(const char* name) const
{
    return m_source->getParameter(QLatin1String(name)).toString();
}

void MapLoaderRun::startLayers(const QString& prefix, int count)
{
    m_layers.clear();
    for (int i = 0; i < count; ++i) {
        vyk::Layer* layer = m_source->getLayer(prefix + QString::number(i));
        m_layers.push_back(layer ? &m_source->restartLayerFilter(layer) : nullptr);
    }
}

std::set<int>* MapLoaderRun::layerFilter(int layer)
{
    if (layer < 0 || layer >= int(m_layers.size())) {
        if (!m_layerLogged)
            qDebug() << m_operation << "category without a layer drawn on layer 0:" << layer;
        m_layerLogged = true;
        layer = 0;
    }
    return m_layers.empty() ? nullptr : m_layers[std::size_t(layer)];
}

bool MapLoaderRun::prepare(QSqlQuery& query, const QString& sql)
{
    query.setForwardOnly(true);
    if (query.prepare(sql))
        return true;
    if (m_firstError.isEmpty())
        m_firstError = query.lastError().text();
    if (m_firstError.isEmpty())
        m_firstError = QStringLiteral("database not open");
    return false;
}

bool MapLoaderRun::exec(QSqlQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    if (m_firstError.isEmpty())
        m_firstError = query.lastError().text();
    return false;
}

namespace {

// A read transaction on the loader's own connection. Outside one, every statement takes and
// drops the file lock and checks the journal again, which costs more than the row itself.
class ReadBatch
{
public:
    explicit ReadBatch(QSqlDatabase& db) : m_db(db), m_open(db.transaction()) {}
    ~ReadBatch()
    {
        if (m_open)
            m_db.commit();
    }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

private:
    QSqlDatabase& m_db;
    bool m_open;
};

// Ids read with one statement, under one lock: a writer of the shared connection waits at
// most one batch. The ids go in as one JSON array: one bound value however many ids.
constexpr std::size_t kRowsPerBatch = 1024;

} // namespace

bool MapLoaderRun::prepareRows(QSqlQuery& query, const QString& sql)
{
    // The array drives the join, so the rows come in the ids' order: the map draws features
    // in the order they were added.
    return prepare(query, QString(sql).replace(QLatin1String("@ids"), QLatin1String("json_each(?) j cross join")) +
                              QLatin1String(" order by j.key"));
}

bool MapLoaderRun::readRows(const std::vector<int>& ids, std::size_t from, std::size_t to, QSqlQuery& query,
                            const std::function<void(int id)>& row)
{
    QString list(QLatin1Char('['));
    for (std::size_t i = from; i < to; ++i) {
        if (i > from)
            list += QLatin1Char(',');
        list += QString::number(ids[i]);
    }
    list += QLatin1Char(']');
    if (!exec(query, {list}))
        return false;
    // The last column is the id's place in the array; with several rows for one place the
    // first counts, as a read of that id alone would give.
    const int placeColumn = query.record().count() - 1;
    int last = -1;
    while (query.next()) {
        const int place = query.value(placeColumn).toInt();
        if (place == last)
            continue;
        last = place;
        const int id = ids[from + std::size_t(place)];
        if (!m_added.contains(id))
            row(id);
    }
    const bool ok = !query.lastError().isValid();
    if (!ok)
        fail(query.lastError().text());
    query.finish();
    return ok;
}

void MapLoaderRun::forEachRow(const std::vector<int>& ids, QSqlQuery& query, const std::function<void(int id)>& row)
{
    // The previous load is freed by the loader thread once this one is shown.
    m_source->retireFeatures();
    m_added.reserve(int(ids.size()));
    for (std::size_t from = 0; from < ids.size(); from += kRowsPerBatch) {
        const std::size_t to = std::min(ids.size(), from + kRowsPerBatch);
        ReadBatch batch(m_context->database());
        // A row that cannot be read fails its whole batch: the batch is read again id by id,
        // so that it costs only its own row.
        if (!readRows(ids, from, to, query, row) && to - from > 1) {
            for (std::size_t i = from; i < to; ++i)
                readRows(ids, i, i + 1, query, row);
        }
    }
}

std::unique_ptr<geos::geom::Geometry> MapLoaderRun::readGeometry(const QByteArray& wkb) const
{
    if (wkb.isEmpty())
        return nullptr;
    try {
        if (!m_reader)
            m_reader = std::make_unique<geos::io::WKBReader>(*m_source->getGeometryFactory());
        return m_reader->read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool MapLoaderRun::addFeature(int id, std::unique_ptr<geos::geom::Geometry> geometry, int value, int subtheme,
                              const QString& notes, const QString& nnear, int layer)
{
    // Called for every row of a load: the values go straight into their slots.
    std::unique_ptr<vyk::Feature> feature(m_source->createFeature(id, geometry.release()));
    vyk::MetadataValues& values = feature->values;
    values.setValue(*std::max_element(std::begin(m_fields), std::end(m_fields)), QVariant()); // one allocation
    values.setValue(m_fields[0], value);
    values.setValue(m_fields[1], subtheme);
    values.setValue(m_fields[2], notes);
    values.setValue(m_fields[3], nnear);
    if (!place(std::move(feature), layerFilter(layer)))
        return false;
    m_added.insert(id);
    m_legend.insert({value, subtheme});
    return true;
}

bool MapLoaderRun::addFeatureWith(int id, std::unique_ptr<geos::geom::Geometry> geometry,
                                  const std::vector<std::pair<int, QVariant>>& values, std::set<int>* filter)
{
    std::unique_ptr<vyk::Feature> feature(m_source->createFeature(id, geometry.release()));
    int last = -1;
    for (const auto& field : values)
        last = std::max(last, field.first);
    feature->values.setValue(last, QVariant()); // one allocation for every slot
    for (const auto& [index, value] : values)
        feature->values.setValue(index, value);
    return place(std::move(feature), filter);
}

bool MapLoaderRun::place(std::unique_ptr<vyk::Feature> feature, std::set<int>* filter)
{
    const int id = feature->id;
    try {
        m_source->addFeature(feature.get());
    } catch (const std::exception& e) {
        qDebug() << m_operation << e.what();
        std::unique_ptr<geos::geom::Geometry> refused(feature->geometry); // the feature never owns it
        return false;
    }
    feature.release();
    if (filter)
        filter->insert(id);
    return true;
}

void MapLoaderRun::fail(const QString& text)
{
    if (m_firstError.isEmpty())
        m_firstError = text;
}

bool MapLoaderRun::finish(QString& error) const
{
    if (m_firstError.isEmpty())
        return true;
    error = QStringLiteral("Error on %1: %2").arg(m_operation, m_firstError);
    return false;
}
