#pragma once
// Shared pieces of the geometry-edit benchmarks: the generated format-0 project written
// into a file, and the references' GEOS reading and writing with the route length measured
// through the same PROJ transform the model uses (EPSG:3857 to EPSG:32632).

#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/PrecisionModel.h>
#include <geos/io/WKBReader.h>
#include <geos/io/WKBWriter.h>

#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "vykproj.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"

namespace geombench {

// The generated project (nodes, format 0) in a new work database at path; the model is
// left open on it so that the caller can add its own rows.
inline bool buildProject(EdiModel& model, const QString& path, int nodes)
{
    QElapsedTimer t;
    t.start();
    if (!benchproject::build(model, path, benchproject::options(nodes, 0)))
        return false;
    QSqlQuery q(*model.getDb());
    q.exec(QStringLiteral("select count(*) from tratte_ln"));
    q.next();
    std::printf("generated project: %d nodes, %d routes (%.1f s to build)\n", nodes, q.value(0).toInt(),
                t.elapsed() / 1000.0);
    return true;
}

// Each side works on its own copy of the base file: the model (with its spatial index built)
// on one, the reference's raw connection on the other.
inline bool openCopies(const QString& base, const QTemporaryDir& dir, EdiModel& model, sqlite3*& ref)
{
    const QString oursPath = dir.filePath(QStringLiteral("ours.db"));
    const QString refPath = dir.filePath(QStringLiteral("ref.db"));
    if (!QFile::copy(base, oursPath) || !QFile::copy(base, refPath))
        return false;
    model.getDb()->setDatabaseName(oursPath);
    return model.getDb()->open() && model.refreshSpatialIndex()
        && sqlite3_open(refPath.toUtf8().constData(), &ref) == SQLITE_OK;
}

// A route's length as its rows sum it: the main row and its sub-routes.
struct RouteSum
{
    explicit RouteSum(sqlite3* h)
        : main(h, "select num_tratti,lun_tratto_cm from tratte_inf where code_tratta=?")
        , sub(h, "select lun_tratto_cm from tratte_inf where code_tratta=?")
    {
    }
    qint64 of(const std::string& route)
    {
        qint64 sum = 0;
        int n = 0;
        if (main.reset().bind(1, route).next()) {
            n = int(main.integer(0));
            sum = main.integer(1);
        }
        for (int k = 1; k <= n; ++k) {
            if (sub.reset().bind(1, route + "_SUB_" + std::to_string(k)).next())
                sum += sub.integer(0);
        }
        return sum;
    }
    benchsql::Stmt main, sub;
};

// GEOS and PROJ as a reference uses them directly.
class Geometry
{
public:
    Geometry()
        : m_factory(geos::geom::GeometryFactory::create())
        , m_reader(*m_factory)
        , m_from(m_proj.getProjection(3857))
        , m_to(m_proj.getProjection(32632))
    {
    }

    const geos::geom::GeometryFactory& factory() const { return *m_factory; }
    std::unique_ptr<geos::geom::Geometry> read(const std::string& wkb)
    {
        std::istringstream in(wkb);
        return m_reader.read(in);
    }
    std::string write(const geos::geom::Geometry& g)
    {
        std::ostringstream out;
        m_writer.write(g, out);
        return out.str();
    }
    int lengthCm(const geos::geom::Geometry& g)
    {
        std::unique_ptr<geos::geom::Geometry> copy = g.clone();
        vyk::GeosProjector projector(m_proj, m_from, m_to);
        copy->apply_rw(projector);
        return projector.ok ? int(std::floor(copy->getLength() * 100.0 + 0.5)) : 0;
    }

private:
    geos::geom::GeometryFactory::Ptr m_factory;
    geos::io::WKBReader m_reader;
    geos::io::WKBWriter m_writer{2, geos::io::WKBConstants::wkbNDR};
    vyk::Proj m_proj;
    vyk::ProjEntry& m_from;
    vyk::ProjEntry& m_to;
};

} // namespace geombench
