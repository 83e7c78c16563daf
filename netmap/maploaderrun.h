#pragma once
// What the node and route loaders share: the run over the ids a tree of the spatial index
// finds in the envelope, with its feature fields, category layers, prepared queries and
// the first failed execution of the run.

#include <QPair>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

#include <geos/geom/Envelope.h>
#include <geos/geom/Geometry.h>

#include "idfilter.h"
#include "sqlitehandle.h"

namespace geos::io {
class WKBReader;
}

namespace vyk {
class Feature;
class Source;
class WorkerThreadContextBase;
} // namespace vyk

class MapLoaderRun;
class QSqlDatabase;
class WorkDbContext;

// The rows one connection reads for a run: the row statement on its current row, the run's
// other statements prepared on the same connection, and the features made from the rows.
// Used by one thread at a time.
class MapLoaderRows
{
public:
    QVariant value(int column) const { return m_statements.front()->value(column); }
    // value(column).toInt() and .toLongLong(), without the QVariant.
    int intValue(int column) const { return m_statements.front()->intValue(column); }
    qint64 int64Value(int column) const { return m_statements.front()->int64Value(column); }
    // The run's other statement of that number (from 1), prepared on this connection.
    SqliteQuery& statement(int number) { return *m_statements[std::size_t(number)]; }
    // A statement of the row function's own on this connection; null (the failure recorded)
    // when it cannot be prepared.
    std::unique_ptr<SqliteQuery> query(const QString& sql);
    // Executes with the values bound in order; a failure is remembered when it is the first.
    bool exec(SqliteQuery& query, const QVariantList& values);

    // Reads the WKB geometry of a column of the row id with the source's factory; null when
    // unreadable or not usable (logged with the source and the id). When the load replaces
    // a feature of the id whose geometry is what the bytes hold, that geometry is taken
    // instead of reading the bytes again.
    std::unique_ptr<geos::geom::Geometry> readGeometry(int column, int id);
    // Makes a feature with the four fields for the category layer; it joins the source, and
    // (value, subtheme) the run's legend, when the run places it.
    void addFeature(int id, std::unique_ptr<geos::geom::Geometry> geometry, int value, int subtheme,
                    const QString& notes, const QString& nnear, int layer);

private:
    friend class MapLoaderRun;
    struct Made;
    MapLoaderRows(MapLoaderRun& run, QSqlDatabase& db);
    ~MapLoaderRows();
    MapLoaderRows(const MapLoaderRows&) = delete;
    MapLoaderRows& operator=(const MapLoaderRows&) = delete;
    void fail(const QString& text);

    MapLoaderRun& m_run;
    QSqlDatabase& m_db;
    // The row statement, then the others, stepped on the connection's SQLite handle.
    std::vector<std::unique_ptr<SqliteQuery>> m_statements;
    std::unique_ptr<geos::io::WKBReader> m_reader; // made at the first geometry
    std::vector<Made>* m_made = nullptr; // of the batch being read
    std::size_t m_place = 0; // of the row's id in the run's ids
    QString m_firstError;
};

class MapLoaderRun
{
public:
    // Fails (with the error set) when the context is not a work-database context.
    MapLoaderRun(vyk::WorkerThreadContextBase* context, vyk::Source* source, QString operation);
    ~MapLoaderRun();
    MapLoaderRun(const MapLoaderRun&) = delete;
    MapLoaderRun& operator=(const MapLoaderRun&) = delete;

    bool hasContext() const { return m_context != nullptr; }
    // The run adds to the features and layer filters the source holds (see
    // vyk::Source::loadExtends) instead of replacing them.
    bool extends() const;
    int intParameter(const char* name) const;
    QString textParameter(const char* name) const;

    // Switches the named layers to empty id filters (a run that extends keeps them); a
    // missing layer takes no ids.
    void startLayers(const QString& prefix, int count);
    // The id filter of a layer number, or of layer 0 (logged once per run) when out of range.
    vyk::IdFilter* layerFilter(int layer);

    // Prepares a forward-only query on the context's connection; false records the failure.
    bool prepare(QSqlQuery& query, const QString& sql);
    // Executes with the values bound in order; a failure is remembered when it is the first.
    bool exec(QSqlQuery& query, const QVariantList& values);

    // Clears the source (unless the run extends it: then the ids it holds are skipped), then reads the rows of the ids in batches with the row statement,
    // written "... from @ids <table> a ... where a.pkid=j.value ..." with "j.key" as its last
    // column (nothing may follow the "where"), and hands each id to `row` with the rows on
    // it and the other statements (numbered from 1) prepared on the same connection. Large
    // loads are read by the context's readers at once, so `row` runs on several threads
    // and may share only what it reads. The features it makes are added to the source in
    // the ids' order; an id added already, or without a row, is skipped.
    void forEachRow(const std::vector<int>& ids, const QString& rowSql, const QStringList& otherSql,
                    const std::function<void(MapLoaderRows& rows, int id)>& row);

    // Reads the WKB geometry of the row id with the source's factory; null when unreadable
    // or not usable.
    std::unique_ptr<geos::geom::Geometry> readGeometry(const QByteArray& wkb, int id) const;

    // Adds a feature with the values at their field indexes into the layer filter (may be
    // null); false when the source refused it.
    bool addFeatureWith(int id, std::unique_ptr<geos::geom::Geometry> geometry,
                        const std::vector<std::pair<int, QVariant>>& values, vyk::IdFilter* filter);
    // Fails the run with the text (kept when a failure was already recorded).
    void fail(const QString& text);

    // The (value, subtheme) pairs of the features added with the four fields.
    const QSet<QPair<int, int>>& legend() const { return m_legend; }

    // The outcome: true, or false with "Error on <operation>: <first failure>".
    bool finish(QString& error) const;

    WorkDbContext* context() const { return m_context; }
    vyk::Source* source() const { return m_source; }

private:
    friend class MapLoaderRows;
    struct Batches;
    // Adds the feature to the source and its id to the filter (may be null); false when the
    // source refused it.
    bool place(std::unique_ptr<vyk::Feature> feature, vyk::IdFilter* filter);
    // Prepares the run's statements on the rows' connection; false records the failure there.
    static bool prepareRows(MapLoaderRows& rows, const Batches& batches);
    // Reads batch after batch of the run on the connection until none is left.
    void readBatches(Batches& batches, QSqlDatabase& db);
    // Reads one batch into its made features and marks it done; unprepared rows read nothing.
    void readBatch(Batches& batches, std::size_t index, MapLoaderRows& rows, bool prepared);
    void readBatchRows(Batches& batches, std::size_t index, MapLoaderRows& rows,
                       std::vector<MapLoaderRows::Made>& made);
    // Reads the rows of ids[from, to) with one execution; false when it failed (recorded).
    bool readRows(Batches& batches, std::size_t from, std::size_t to, MapLoaderRows& rows);
    // Adds a read batch's features to the source and records its failure.
    void placeBatch(Batches& batches, std::size_t index);
    // The features the load replaces, by the place of their id in the ids (the first place of
    // an id only); empty when it replaces none.
    void findPrevious(const std::vector<int>& ids);

    mutable std::unique_ptr<geos::io::WKBReader> m_reader; // made at the first geometry
    WorkDbContext* m_context;
    vyk::Source* m_source;
    QString m_operation;
    QString m_firstError;
    int m_fields[4];
    std::vector<vyk::IdFilter*> m_layers;
    QSet<QPair<int, int>> m_legend;
    bool m_layerLogged = false;
    int m_otherSqlCount = 0;
    // Of a load that replaces features: only the thread that reads a place touches its entry
    // (it may take the feature's geometry).
    std::vector<vyk::Feature*> m_previous;
};
