#include "maploaderrun.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <geos/io/WKBReader.h>

#include "geometryhelpers.h"
#include "storedgeometry.h"
#include "vykfeature.h"
#include "vyklayer.h"
#include "source.h"
#include "rowreaders.h"
#include "sqlitehandle.h"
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

MapLoaderRun::~MapLoaderRun()
{
    // Sorted here, on the loader's thread, rather than at the first paint.
    for (const vyk::IdFilter* filter : m_layers) {
        if (filter)
            filter->settle();
    }
}

bool MapLoaderRun::extends() const
{
    return m_source->loadExtends();
}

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
        if (!layer)
            m_layers.push_back(nullptr);
        else if (extends())
            m_layers.push_back(&layer->extendFeatureFilter());
        else
            m_layers.push_back(&m_source->restartLayerFilter(layer));
    }
}

vyk::IdFilter* MapLoaderRun::layerFilter(int layer)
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

// A WKB geometry read with the reader, made at the first use; null when unreadable. Its
// envelope is worked out here, by the thread that reads, not where the source indexes it.
// A row an earlier version wrote with a NaN vertex is taken as one without geometry, before
// GEOS works out an envelope from it.
std::unique_ptr<geos::geom::Geometry> readWkb(std::unique_ptr<geos::io::WKBReader>& reader,
                                              const geos::geom::GeometryFactory& factory, const QByteArray& wkb,
                                              const vyk::Source& source, int id)
{
    if (wkb.isEmpty())
        return nullptr;
    try {
        if (!reader)
            reader = std::make_unique<geos::io::WKBReader>(factory);
        auto geometry = reader->read(reinterpret_cast<const unsigned char*>(wkb.constData()), std::size_t(wkb.size()));
        if (!vyk::isUsableGeometry(geometry.get()))
            return vyk::usableStored(std::move(geometry), {"", QStringLiteral("%1 %2").arg(source.getName()).arg(id)});
        geometry->getEnvelopeInternal();
        return geometry;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// A feature made from a row, waiting for its batch's turn to join the source.
struct MapLoaderRows::Made
{
    Made(vyk::Feature* made, std::size_t madePlace, int madeLayer, int madeValue, int madeSubtheme)
        : feature(made), place(madePlace), layer(madeLayer), value(madeValue), subtheme(madeSubtheme) {}
    Made(Made&& other) noexcept
        : feature(std::exchange(other.feature, nullptr)), place(other.place), layer(other.layer),
          value(other.value), subtheme(other.subtheme) {}
    Made& operator=(Made&& other) noexcept
    {
        std::swap(feature, other.feature);
        place = other.place;
        layer = other.layer;
        value = other.value;
        subtheme = other.subtheme;
        return *this;
    }
    ~Made()
    {
        if (feature) // never placed: the feature does not own its geometry
            std::unique_ptr<geos::geom::Geometry>(feature->geometry).reset();
        delete feature;
    }
    vyk::Feature* feature;
    std::size_t place; // of the id in the run's ids
    int layer;
    int value;
    int subtheme;
};

// The batches of a run: taken in turn by the threads that read, added to the source in
// order by the loader thread.
struct MapLoaderRun::Batches
{
    struct Batch
    {
        std::vector<MapLoaderRows::Made> made;
        QString error;
        bool done = false; // under the mutex
    };

    Batches(const std::vector<int>& runIds, QString sql, const QStringList& others,
            const std::function<void(MapLoaderRows&, int)>& rowFunction)
        : ids(runIds), rowSql(std::move(sql)), otherSql(others), row(rowFunction),
          batches((runIds.size() + kRowsPerBatch - 1) / kRowsPerBatch)
    {
    }

    // The next batch nobody has taken; false when none is left.
    bool take(std::size_t& batch)
    {
        batch = next.fetch_add(1);
        return batch < batches.size();
    }

    const std::vector<int>& ids;
    const QString rowSql;
    const QStringList& otherSql;
    const std::function<void(MapLoaderRows&, int)>& row;
    std::vector<Batch> batches;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ready;
};

MapLoaderRows::MapLoaderRows(MapLoaderRun& run, QSqlDatabase& db) : m_run(run), m_db(db) {}

std::unique_ptr<SqliteQuery> MapLoaderRows::query(const QString& sql)
{
    sqlite3* handle = sqliteHandle(m_db);
    if (!handle) {
        fail(QStringLiteral("database not open"));
        return nullptr;
    }
    auto query = std::make_unique<SqliteQuery>(handle, sql.toUtf8().constData());
    if (query->isValid())
        return query;
    fail(QString::fromUtf8(sqlite3_errmsg(handle)));
    return nullptr;
}

bool MapLoaderRows::exec(SqliteQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    fail(query.lastError());
    return false;
}

void MapLoaderRows::fail(const QString& text)
{
    if (m_firstError.isEmpty())
        m_firstError = text;
}

MapLoaderRows::~MapLoaderRows() = default;

std::unique_ptr<geos::geom::Geometry> MapLoaderRows::readGeometry(int column, int id)
{
    const QByteArray wkb = m_statements.front()->rawValue(column);
    // A reload reads every row of the view again; most of them did not change since.
    vyk::Feature* previous = m_place < m_run.m_previous.size() ? m_run.m_previous[m_place] : nullptr;
    if (previous && previous->id == id && previous->geometry
        && previous->geometry->getFactory() == m_run.m_source->getGeometryFactory()
        && vyk::sameGeometryAsWkb(*previous->geometry, reinterpret_cast<const unsigned char*>(wkb.constData()),
                                  std::size_t(wkb.size())))
        return std::unique_ptr<geos::geom::Geometry>(std::exchange(previous->geometry, nullptr));
    return readWkb(m_reader, *m_run.m_source->getGeometryFactory(), wkb, *m_run.m_source, id);
}

void MapLoaderRows::addFeature(int id, std::unique_ptr<geos::geom::Geometry> geometry, int value, int subtheme,
                               const QString& notes, const QString& nnear, int layer)
{
    // Called for every row of a load: the values go straight into their slots.
    std::unique_ptr<vyk::Feature> feature(m_run.m_source->createFeature(id, geometry.get()));
    geometry.release();
    m_made->emplace_back(feature.release(), m_place, layer, value, subtheme);
    vyk::MetadataValues& values = m_made->back().feature->values;
    const int* fields = m_run.m_fields;
    values.setValue(*std::max_element(fields, fields + 4), QVariant()); // one allocation
    values.setValue(fields[0], value);
    values.setValue(fields[1], subtheme);
    values.setValue(fields[2], notes);
    values.setValue(fields[3], nnear);
}

bool MapLoaderRun::readRows(Batches& batches, std::size_t from, std::size_t to, MapLoaderRows& rows)
{
    // The ids go in ascending order: each row then lies at or after the one before in the
    // table's tree, which SQLite finds sooner than rows in the spatial index's order. The
    // array's key gives back the id's place in the run.
    std::vector<std::pair<int, std::size_t>> order;
    order.reserve(to - from);
    for (std::size_t i = from; i < to; ++i)
        order.emplace_back(batches.ids[i], i);
    std::sort(order.begin(), order.end());
    QString list(QLatin1Char('['));
    for (const auto& [id, place] : order) {
        if (list.size() > 1)
            list += QLatin1Char(',');
        list += QString::number(id);
    }
    list += QLatin1Char(']');
    SqliteQuery& query = *rows.m_statements.front();
    if (!rows.exec(query, {list}))
        return false;
    // The last column is the id's place in the array; with several rows for one place the
    // first counts, as a read of that id alone would give.
    const int keyColumn = query.columnCount() - 1;
    qint64 last = -1;
    while (query.next()) {
        const qint64 key = query.int64Value(keyColumn);
        if (key == last || key < 0 || std::size_t(key) >= order.size())
            continue;
        last = key;
        const int id = order[std::size_t(key)].first;
        rows.m_place = order[std::size_t(key)].second;
        try {
            batches.row(rows, id);
        } catch (const std::exception& e) {
            rows.fail(QString::fromUtf8(e.what()));
        }
    }
    const QString error = query.lastError();
    if (!error.isEmpty())
        rows.fail(error);
    query.finish();
    return error.isEmpty();
}

void MapLoaderRun::readBatch(Batches& batches, std::size_t index, MapLoaderRows& rows, bool prepared)
{
    Batches::Batch& batch = batches.batches[index];
    // The features are gathered on this thread's stack and handed to the batch at the end:
    // the batches sit side by side, and a list grown in place by one reader while the next
    // batch's grows by another would pass their shared cache line back and forth at every row.
    std::vector<MapLoaderRows::Made> made;
    if (prepared) {
        // The batch is marked done on every path: the loader thread waits for it.
        try {
            readBatchRows(batches, index, rows, made);
        } catch (const std::exception& e) {
            rows.fail(QString::fromUtf8(e.what()));
        }
        rows.m_made = nullptr;
    }
    batch.made = std::move(made);
    batch.error = std::exchange(rows.m_firstError, QString());
    {
        std::lock_guard<std::mutex> lock(batches.mutex);
        batch.done = true;
    }
    batches.ready.notify_all();
}

void MapLoaderRun::readBatchRows(Batches& batches, std::size_t index, MapLoaderRows& rows,
                                 std::vector<MapLoaderRows::Made>& made)
{
    rows.m_made = &made;
    made.reserve(kRowsPerBatch);
    const std::size_t from = index * kRowsPerBatch;
    const std::size_t to = std::min(batches.ids.size(), from + kRowsPerBatch);
    ReadBatch transaction(rows.m_db);
    // A row that cannot be read fails its whole batch: the batch is read again id by id,
    // so that it costs only its own row.
    if (!readRows(batches, from, to, rows) && to - from > 1) {
        std::unordered_set<int> done;
        for (const MapLoaderRows::Made& m : made)
            done.insert(m.feature->id);
        for (std::size_t i = from; i < to; ++i) {
            if (!done.count(batches.ids[i]))
                readRows(batches, i, i + 1, rows);
        }
    }
    // Rows come in ascending id order, as the array drives the join: the features are put
    // back in the ids' order, in which they join the source.
    const auto byPlace = [](const MapLoaderRows::Made& a, const MapLoaderRows::Made& b) { return a.place < b.place; };
    if (!std::is_sorted(made.begin(), made.end(), byPlace))
        std::stable_sort(made.begin(), made.end(), byPlace);
}

bool MapLoaderRun::prepareRows(MapLoaderRows& rows, const Batches& batches)
{
    rows.m_statements.clear();
    rows.m_statements.push_back(rows.query(batches.rowSql));
    for (int i = 0; rows.m_statements.back() && i < batches.otherSql.size(); ++i)
        rows.m_statements.push_back(rows.query(batches.otherSql.at(i)));
    return rows.m_statements.back() != nullptr;
}

void MapLoaderRun::readBatches(Batches& batches, QSqlDatabase& db)
{
    MapLoaderRows rows(*this, db);
    const bool prepared = prepareRows(rows, batches);
    const QString prepareError = rows.m_firstError;
    std::size_t index = 0;
    while (batches.take(index)) {
        readBatch(batches, index, rows, prepared);
        if (!prepared)
            batches.batches[index].error = prepareError;
    }
}

void MapLoaderRun::forEachRow(const std::vector<int>& ids, const QString& rowSql, const QStringList& otherSql,
                              const std::function<void(MapLoaderRows& rows, int id)>& row)
{
    // The previous load is freed by the loader thread once this one is shown; a load that
    // extends it reads only the ids it does not hold.
    std::vector<int> newIds;
    if (extends()) {
        newIds.reserve(ids.size());
        std::copy_if(ids.begin(), ids.end(), std::back_inserter(newIds),
                     [this](int id) { return !m_source->hasFeature(id); });
    } else {
        m_source->retireFeatures();
        findPrevious(ids);
    }
    // The places are the ids' of this call only.
    struct ClearPrevious
    {
        std::vector<vyk::Feature*>& previous;
        ~ClearPrevious() { std::vector<vyk::Feature*>().swap(previous); }
    } clearPrevious{m_previous};
    if (!m_context)
        return;
    m_otherSqlCount = otherSql.size();
    Batches batches(extends() ? newIds : ids, QString(rowSql).replace(QLatin1String("@ids"), QLatin1String("json_each(?) j cross join")),
                    otherSql, row);
    MapLoaderRows own(*this, m_context->database());
    const bool prepared = prepareRows(own, batches);
    if (!prepared) {
        fail(own.m_firstError);
        return;
    }
    // Large loads: the readers read batches while this thread adds the ones read to the
    // source; whoever is free takes the next batch, this thread too.
    // The readers start at the first load worth them, not at a street's.
    std::unique_ptr<RowReaders::Running> readers;
    const int helpers = RowReaders::worthFor(int(batches.batches.size()));
    if (helpers > 0)
        readers = m_context->readers().start(helpers, [this, &batches](QSqlDatabase& db) { readBatches(batches, db); });
    for (std::size_t index = 0; index < batches.batches.size(); ++index) {
        Batches::Batch& batch = batches.batches[index];
        for (;;) {
            std::unique_lock<std::mutex> lock(batches.mutex);
            if (batch.done)
                break;
            std::size_t other = 0;
            if (batches.take(other)) {
                lock.unlock();
                readBatch(batches, other, own, true);
                continue;
            }
            batches.ready.wait(lock, [&batch] { return batch.done; });
        }
        placeBatch(batches, index);
    }
}

void MapLoaderRun::findPrevious(const std::vector<int>& ids)
{
    m_previous.clear();
    const std::map<int, vyk::Feature*>& retired = m_source->retiredFeatures();
    if (retired.empty() || ids.empty())
        return;
    // Both in id order, walked side by side.
    std::vector<std::pair<int, std::size_t>> order;
    order.reserve(ids.size());
    for (std::size_t place = 0; place < ids.size(); ++place)
        order.emplace_back(ids[place], place);
    std::sort(order.begin(), order.end());
    m_previous.assign(ids.size(), nullptr);
    auto at = retired.begin();
    for (std::size_t i = 0; i < order.size() && at != retired.end(); ++i) {
        const int id = order[i].first;
        if (i > 0 && order[i - 1].first == id)
            continue;
        while (at != retired.end() && at->first < id)
            ++at;
        if (at != retired.end() && at->first == id)
            m_previous[order[i].second] = at->second;
    }
}

void MapLoaderRun::placeBatch(Batches& batches, std::size_t index)
{
    Batches::Batch& batch = batches.batches[index];
    for (MapLoaderRows::Made& made : batch.made) {
        // An id found twice counts once, where it came first.
        if (m_source->hasFeature(made.feature->id))
            continue;
        vyk::IdFilter* filter = layerFilter(made.layer);
        if (place(std::unique_ptr<vyk::Feature>(std::exchange(made.feature, nullptr)), filter))
            m_legend.insert({made.value, made.subtheme});
    }
    std::vector<MapLoaderRows::Made>().swap(batch.made);
    if (!batch.error.isEmpty())
        fail(batch.error);
}

std::unique_ptr<geos::geom::Geometry> MapLoaderRun::readGeometry(const QByteArray& wkb, int id) const
{
    return readWkb(m_reader, *m_source->getGeometryFactory(), wkb, *m_source, id);
}

bool MapLoaderRun::addFeatureWith(int id, std::unique_ptr<geos::geom::Geometry> geometry,
                                  const std::vector<std::pair<int, QVariant>>& values, vyk::IdFilter* filter)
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

bool MapLoaderRun::place(std::unique_ptr<vyk::Feature> feature, vyk::IdFilter* filter)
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
