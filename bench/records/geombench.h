#pragma once
// Shared pieces of the geometry-edit benchmarks: the generated format-0 project written
// into a file, and route lengths measured with PROJ directly (EPSG:3857 to EPSG:32632) for
// the references.

#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <proj.h>

#include "benchproject.h"
#include "benchsql.h"
#include "edimodel.h"
#include "rawwkb.h"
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

// Route lengths as the network measures them: in metres of UTM zone 32N (EPSG:32632) from the
// map's EPSG:3857, in whole centimetres; PROJ used directly.
class Measure
{
public:
    Measure()
        : m_context(proj_context_create())
    {
        PJ* raw = proj_create_crs_to_crs(m_context, "EPSG:3857", "EPSG:32632", nullptr);
        m_transform = raw ? proj_normalize_for_visualization(m_context, raw) : nullptr;
        proj_destroy(raw);
    }
    ~Measure()
    {
        proj_destroy(m_transform);
        proj_context_destroy(m_context);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    bool ok() const { return m_transform != nullptr; }

    // 0 when a point does not transform.
    int lengthCm(const std::vector<rawwkb::Part>& lines)
    {
        double metres = 0;
        for (const rawwkb::Part& line : lines) {
            m_x.resize(line.size());
            m_y.resize(line.size());
            for (std::size_t i = 0; i < line.size(); ++i) {
                m_x[i] = line[i].x;
                m_y[i] = line[i].y;
            }
            proj_trans_generic(m_transform, PJ_FWD, m_x.data(), sizeof(double), m_x.size(), m_y.data(),
                               sizeof(double), m_y.size(), nullptr, 0, 0, nullptr, 0, 0);
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (m_x[i] == HUGE_VAL || m_y[i] == HUGE_VAL)
                    return 0;
                if (i > 0) {
                    const double dx = m_x[i] - m_x[i - 1], dy = m_y[i] - m_y[i - 1];
                    metres += std::sqrt(dx * dx + dy * dy);
                }
            }
        }
        return int(std::floor(metres * 100.0 + 0.5));
    }

private:
    PJ_CONTEXT* m_context;
    PJ* m_transform = nullptr;
    std::vector<double> m_x, m_y;
};

} // namespace geombench
