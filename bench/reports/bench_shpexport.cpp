// The node shapefile of a generated 100,000-node project in EPSG:32632, ours beside raw
// shapelib writing the same records (same select, WKB reader and transformation); the
// files must be byte-equal. The route layer and the eleven layers of a format-1 project
// are timed as well.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <shapefil.h>

#include "benchguard.h"
#include "benchproject.h"
#include "dataexporter.h"
#include "proj.h"

namespace {

QByteArray digest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The reference: the node layer written straight through shapelib, as its users write one.
bool rawNodes(EdiModel& model, const QString& base, int epsg)
{
    vyk::Proj& proj = model.projections();
    const vyk::ProjEntry& from = proj.getProjection(3857);
    const vyk::ProjEntry& to = proj.getProjection(epsg);
    SHPHandle shp = SHPCreate(QFile::encodeName(base + ".shp").constData(), SHPT_POINT);
    DBFHandle dbf = DBFCreateEx(QFile::encodeName(base + ".dbf").constData(), "UTF-8");
    QFile prj(base + ".prj");
    prj.open(QIODevice::WriteOnly);
    prj.write("\xEF\xBB\xBF" + vyk::Proj::getWKT(epsg).toUtf8());
    prj.close();
    DBFAddField(dbf, "ID", FTDouble, 18, 0);
    DBFAddField(dbf, "via", FTString, 255, 0);
    DBFAddField(dbf, "civico", FTString, 255, 0);
    DBFAddField(dbf, "idcomune", FTInteger, 9, 0);
    ExportIdMap ids;
    DbLocker locker(&model);
    QSqlQuery q(*model.getDb());
    q.setForwardOnly(true);
    q.exec("SELECT code FROM nodi_pt where source != 3");
    while (q.next())
        ids.getId(0, q.value(0).toString(), true);
    q.exec("SELECT pkid,code,geom,indirizzo,civico FROM nodi_pt where source != 3");
    int record = 0;
    while (q.next()) {
        const QString id = ids.getId(0, q.value(1).toString(), false);
        vyk::GPoint p;
        if (!vyk::wkbToPoint(p, q.value(2).toByteArray()))
            continue;
        proj.project(from, to, &p.x, &p.y, nullptr, 1);
        SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &p.x, &p.y, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        DBFWriteDoubleAttribute(dbf, record, 0, id.toDouble());
        DBFWriteStringAttribute(dbf, record, 1, q.value(3).toString().toUtf8().left(255).constData());
        DBFWriteStringAttribute(dbf, record, 2, q.value(4).toString().toUtf8().left(255).constData());
        DBFWriteIntegerAttribute(dbf, record, 3, 0);
        ++record;
    }
    DBFClose(dbf);
    SHPClose(shp);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_shpexport"))
        return 0;
    QCoreApplication app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int epsg = 32632;
    QTemporaryDir dir;
    {
        std::unique_ptr<EdiModel> model = benchProject(0, nodes);
        if (!model)
            return 1;
        const QString ours = dir.filePath("ours");
        const QString ref = dir.filePath("ref_nodi_ln");
        const double oursMs = bestMs(3, [&] {
            DataExporter exporter(*model, model->projections(), model->geometryFactory());
            exporter.exportNodes(ours, epsg, 0);
        });
        const double refMs = bestMs(3, [&] { rawNodes(*model, ref, epsg); });
        bool equal = true;
        for (const char* ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
            equal = equal && digest(ours + "_nodi_ln" + ext) == digest(ref + ext);
        std::printf("format 0 nodes (%d): ours %.1f ms, raw shapelib %.1f ms, ratio %.2f (target <= 1.5), files %s\n",
                    nodes, oursMs, refMs, oursMs / refMs, equal ? "byte-equal" : "DIFFER");
        const double routesMs = bestMs(3, [&] {
            DataExporter exporter(*model, model->projections(), model->geometryFactory());
            exporter.exportRoutes(ours, epsg);
        });
        std::printf("format 0 routes with their pieces: ours %.1f ms (no reference)\n", routesMs);
    }
    {
        std::unique_ptr<EdiModel> model = benchProject(1, nodes);
        if (!model)
            return 1;
        const double abMs = bestMs(3, [&] {
            model->exportDataFormato(dir.filePath("ab"), 0, epsg);
        });
        std::printf("format 1, eleven layers: ours %.1f ms (no reference)\n", abMs);
    }
    return 0;
}
