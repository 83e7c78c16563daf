/*
 * Prepares a project that holds cable routes and fills its tables directly with SQL, leaving the
 * model's own editing methods to the tests. A row usually refers to another by its code, so a test
 * builds upwards: a route, its infrastructure, a duct in that, then a cable in the duct. Writers
 * report failure through their return value, while the inherited ok flag covers only the set-up.
 * Nodes are also entered in the model's spatial index; routes are written to the table alone.
 */
#pragma once
// A format-0 (or format-1) project with helpers that write routes, nodes, infrastructure,
// ducts and cables as the server would leave them (source 0).

#include "geometryhelpers.h"
#include "lifecyclefixture.h"
#include "vykproj.h"

struct RouteFixture : LifecycleFixture
{
    // The base constructor has already created project 7 with its default format; project 9 is
    // created after it with the format and edit mode asked for. The && chain skips both steps when
    // the base set-up failed.
    explicit RouteFixture(int format = 0, int editMode = 0)
    {
        ok = ok
            && model->newProject(9, QStringLiteral("P9"), QStringLiteral("Tratte"), QDateTime::currentDateTime(), 0,
                                 editMode, 0, 0, 0, QString(), format, QString())
            && model->refreshSpatialIndex(); // reads the project's modes, as a project load does
    }

    // Points given in EPSG:32632 metres, stored as a one-part line in EPSG:3857.
    std::vector<vyk::GPoint> from32632(const std::vector<vyk::GPoint>& utm)
    {
        vyk::Proj& proj = model->projections();
        std::vector<vyk::GPoint> out;
        for (const vyk::GPoint& p : utm) {
            double x = 0, y = 0;
            proj.projectPoint(proj.getProjection(32632), proj.getProjection(3857), p.x, p.y, x, y);
            out.emplace_back(x, y);
        }
        return out;
    }

    // Takes the geometry as raw bytes, so a test can store any blob. The four bounds are written
    // as 0, not derived from the line.
    bool addRouteWkb(const QString& code, const QByteArray& wkb, int source = 0)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into tratte_ln(code,source,created,geom,xmin,ymin,xmax,ymax) "
                                 "values(?,?,0,?,0,0,0,0)"));
        q.addBindValue(code);
        q.addBindValue(source);
        q.addBindValue(wkb);
        return q.exec();
    }
    bool addRoute(const QString& code, const std::vector<vyk::GPoint>& line)
    {
        return addRouteWkb(code, vyk::linesToWkbMultiLineString({line}, model->geometryFactory()));
    }
    // Returns the new row's pkid, or 0 when the insert fails.
    int addNode(const QString& code, const vyk::GPoint& p)
    {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into nodi_pt(code,source,geom,xmin,ymin,xmax,ymax) values(?,0,?,?,?,?,?)"));
        q.addBindValue(code);
        q.addBindValue(vyk::pointToWkb(p, model->geometryFactory()));
        // The bounds are whole numbers rounded outwards, so they enclose the point: (10.4, 20.6)
        // gives 10, 20, 11, 21.
        q.addBindValue(int(std::floor(p.x)));
        q.addBindValue(int(std::floor(p.y)));
        q.addBindValue(int(std::ceil(p.x)));
        q.addBindValue(int(std::ceil(p.y)));
        if (!q.exec())
            return 0;
        const int pkid = q.lastInsertId().toInt();
        model->spatialIndex().insertPoint(NttSpatialIndex::NodiPt, pkid, p);
        return pkid;
    }
    // An infrastructure row of the project's table: code "I<code_tratta>".
    bool addInf(const QString& codeTratta, int length, int numTratti = 0)
    {
        const QString table = model->getCurrentNetProjectFormato() == 1 ? "tratte_inf_ab" : "tratte_inf";
        return exec(QStringLiteral("insert into %1(code,code_tratta,source,lun_tratto_cm,num_tratti) "
                                   "values('I%2','%2',0,%3,%4)")
                        .arg(table, codeTratta)
                        .arg(length)
                        .arg(numTratti));
    }
    // A duct that conflicts with a stored one is skipped without an error, so a second call can
    // link the same duct elsewhere. The link's code joins both names: duct T1 in IS1 gives LT1IS1.
    bool addDuct(const QString& infCode, const QString& duct, const QString& parent = QString(), int linkSource = 0)
    {
        return exec(QStringLiteral("insert or ignore into tratte_tubi(code,source,id_tubo) values('%1',0,1)").arg(duct))
            && exec(QStringLiteral("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo,code_sotto_tubo,source) "
                                   "values('L%1%2','%2','%1',%3,%4)")
                        .arg(duct, infCode, parent.isEmpty() ? QStringLiteral("NULL") : "'" + parent + "'")
                        .arg(linkSource));
    }
    // A cable type of that many fibres (pkid = fibres), a cable and, with a duct, its link.
    bool addCable(const QString& cable, int fibres, const QString& duct = QString(), int cableSource = 0,
                  int linkSource = 0, int priority = 0)
    {
        // Cables with equal fibre counts share one type row: 12 fibres give pkid 12 and the
        // description CAVO 12. This local ok hides the fixture's flag, so the caller has to check
        // the result.
        bool ok = exec(QStringLiteral("insert or ignore into idcavo(pkid,descr,nfibre) values(%1,'CAVO %1',%1)").arg(fibres))
            && exec(QStringLiteral("insert into collcavo(code,source,id_cavo,priorita) values('%1',%2,%3,%4)")
                        .arg(cable)
                        .arg(cableSource)
                        .arg(fibres)
                        .arg(priority));
        if (ok && !duct.isEmpty())
            ok = exec(QStringLiteral("insert into tratte_cavo(code,code_tubo,code_collcavo,source) "
                                     "values('K%1%2','%2','%1',%3)")
                          .arg(cable, duct)
                          .arg(linkSource));
        return ok;
    }
    // SQLite's running count of rows written on this connection. It grows even when an update
    // stores the same values, so an equal count before and after shows that nothing was written.
    int totalChanges() { return count(QStringLiteral("select total_changes()")); }
};
