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
#include <set>
#include <vector>

#include <geos/geom/Envelope.h>
#include <geos/geom/Geometry.h>

namespace geos::io {
class WKBReader;
}

namespace vyk {
class Feature;
class Source;
class WorkerThreadContextBase;
} // namespace vyk

class WorkDbContext;

class MapLoaderRun
{
public:
    // Fails (with the error set) when the context is not a work-database context.
    MapLoaderRun(vyk::WorkerThreadContextBase* context, vyk::Source* source, QString operation);
    ~MapLoaderRun();
    MapLoaderRun(const MapLoaderRun&) = delete;
    MapLoaderRun& operator=(const MapLoaderRun&) = delete;

    bool hasContext() const { return m_context != nullptr; }
    int intParameter(const char* name) const;
    QString textParameter(const char* name) const;

    // Switches the named layers to empty id filters; a missing layer takes no ids.
    void startLayers(const QString& prefix, int count);
    // The id filter of a layer number, or of layer 0 (logged once per run) when out of range.
    std::set<int>* layerFilter(int layer);

    // Prepares a forward-only query on the context's connection; false records the failure.
    bool prepare(QSqlQuery& query, const QString& sql);
    // Executes with the values bound in order; a failure is remembered when it is the first.
    bool exec(QSqlQuery& query, const QVariantList& values);

    // Prepares the row statement of the run, written "... from @ids <table> a ... where
    // a.pkid=j.value ..." with "j.key" as its last column; nothing may follow the "where".
    // False records the failure.
    bool prepareRows(QSqlQuery& query, const QString& sql);
    // Clears the source, then reads the rows of the ids in batches with the row statement
    // and hands each id, in the ids' order, to `row` with the query on its row. An id already
    // drawn in this run, or without a row, is skipped.
    void forEachRow(const std::vector<int>& ids, QSqlQuery& query, const std::function<void(int id)>& row);

    // Reads the WKB geometry with the source's factory; null when unreadable.
    std::unique_ptr<geos::geom::Geometry> readGeometry(const QByteArray& wkb) const;
    // Adds a feature with the four fields, noting the id as drawn and (value, subtheme) in
    // the run's legend; false when the source refused it.
    bool addFeature(int id, std::unique_ptr<geos::geom::Geometry> geometry, int value, int subtheme,
                    const QString& notes, const QString& nnear, int layer);

    // Adds a feature with the values at their field indexes into the layer filter (may be
    // null); false when the source refused it.
    bool addFeatureWith(int id, std::unique_ptr<geos::geom::Geometry> geometry,
                        const std::vector<std::pair<int, QVariant>>& values, std::set<int>* filter);
    // Fails the run with the text (kept when a failure was already recorded).
    void fail(const QString& text);

    // The (value, subtheme) pairs of the features added with the four fields.
    const QSet<QPair<int, int>>& legend() const { return m_legend; }

    // The outcome: true, or false with "Error on <operation>: <first failure>".
    bool finish(QString& error) const;

    WorkDbContext* context() const { return m_context; }
    vyk::Source* source() const { return m_source; }

private:
    // Adds the feature to the source and its id to the filter (may be null); false when the
    // source refused it.
    bool place(std::unique_ptr<vyk::Feature> feature, std::set<int>* filter);
    // Reads the rows of ids[from, to) with one execution; false when it failed (recorded).
    bool readRows(const std::vector<int>& ids, std::size_t from, std::size_t to, QSqlQuery& query,
                  const std::function<void(int id)>& row);

    mutable std::unique_ptr<geos::io::WKBReader> m_reader; // made at the first geometry
    WorkDbContext* m_context;
    vyk::Source* m_source;
    QString m_operation;
    QString m_firstError;
    int m_fields[4];
    std::vector<std::set<int>*> m_layers;
    QSet<int> m_added;
    QSet<QPair<int, int>> m_legend;
    bool m_layerLogged = false;
};
