#pragma once
// Synthetic projects as the project server sends them: every download reply of a project of
// either format, built from a seed. The same seed, size and format give the same bytes.

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace sampleproject {

struct Options
{
    int format = 0; // 0 "MRV" (base tables), 1 "VM" (the _ab tables)
    int nodes = 50; // exactly this many nodes
    quint64 seed = 1;
    int layout = 104; // the replies' "srv"; -1 leaves it out (read as 0)
    double unsentShare = 0.0; // share of rows marked as local rows waiting to be sent
    QStringList only; // services to serialise; empty for all
};

struct Reply
{
    QString service; // "getNodiPt"; layers "getBackgroundLayer-strade", photos "getAttachments-node_photos"
    QString table; // the work table the rows belong to
    QStringList columns; // names after `source`, in wire order under layout 104 (empty for layers etc.)
    int rows = 0;
    int unsent = 0; // rows with server id 0
    bool original = false; // the project download also writes it into the "_orig" copy
    QByteArray json; // the reply body
    // Format 0, original services: the as-built copy the server answers with orig=1. It
    // differs from json in a seeded tenth of the rows (same number of rows).
    QByteArray origJson;
};

struct Project
{
    Options options;
    std::vector<Reply> replies;
    const Reply* find(const QString& service) const;
};

Project generate(const Options& options);

// The streets and buildings of a generated project's area, for a map drawn under its network;
// coordinates in EPSG:3857 metres. The network's routes run along these streets.
struct StreetMap
{
    struct Street
    {
        QString name; // as the project's addresses give it
        std::vector<QPointF> line; // west to east, or south to north
    };
    std::vector<Street> streets;
    std::vector<QRectF> buildings;
    // Streets of every generated project lie near this grid: one every `spacing` metres,
    // both ways, through `origin`.
    QPointF origin;
    double spacing = 0;
};

StreetMap streetMap(const Options& options);

} // namespace sampleproject
