/*
 * Adds insert helpers to WorkDbFixture that build a network row by row, tied together by codes: a
 * route's code goes into addInfra, that record's code into addTube, and the tube's code with a
 * cable's into cableInTube. Geometry is written as WKT and stored as WKB. The helpers go through
 * run, which only warns on failure, so a failed insert shows up later as a missing row. Nodes and
 * CNO areas are also entered in the model's spatial index, routes are not.
 */
#pragma once
// A work database with the real schema and a small network built in code: nodes with their
// points in the spatial index, routes with their infrastructure records, tubes, cables and
// CNO areas.

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKBWriter.h>
#include <geos/io/WKTReader.h>

#include <sstream>

#include "workdbfixture.h"

struct PricingFixture : WorkDbFixture
{
    static QByteArray wkb(const QString& wkt)
    {
        geos::io::WKTReader reader(*geos::geom::GeometryFactory::getDefaultInstance());
        const auto geometry = reader.read(wkt.toStdString());
        std::ostringstream out;
        geos::io::WKBWriter writer;
        writer.write(*geometry, out);
        const std::string bytes = out.str();
        // The size is passed along because WKB contains zero bytes, where a copy of a C string
        // would end.
        return QByteArray(bytes.data(), int(bytes.size()));
    }

    // Runs one statement with bound values; the new row's pkid, or -1 (with a warning).
    int run(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        // Binding is by position, so values must follow the order of the question marks.
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec()) {
            qWarning() << sql << q.lastError().text();
            return -1;
        }
        // Meaningful as a pkid only after an insert. For an update or a create view, callers may
        // only compare the result with -1.
        return q.lastInsertId().toInt();
    }

    // With withInf false the node is drawn but has no nodi_inf record, a case the fill has to cope
    // with.
    int addNode(const QString& code, double x, double y, const QString& label = QString(), int cat = 0,
                int tipoc = 0, int mat = 0, bool withInf = true)
    {
        const int pkid = run(QStringLiteral("insert into nodi_pt(code,geom) values(?,?)"),
                             {code, wkb(QStringLiteral("POINT (%1 %2)").arg(x).arg(y))});
        // The insert goes straight to the table, so the point is added to the index here, under
        // the same pkid that leads back to the row.
        model->spatialIndex().insertPoint(NttSpatialIndex::NodiPt, pkid, vyk::GPoint(x, y));
        if (withInf)
            run(QStringLiteral("insert into nodi_inf(code,code_node,etichetta,fk_categoria_nodo,fk_tipochiusino,"
                               "fk_materiale) values(?,?,?,?,?,?)"),
                {code + QStringLiteral("_INF"), code, label, cat, tipoc, mat});
        return pkid;
    }

    // A route drawn through the points "x y, x y, ..."; lengthCm NULL when negative.
    int addRoute(const QString& code, const QString& points, int lengthCm = -1, int source = 0)
    {
        // The points become one line inside a MULTILINESTRING; the first and last of them are the
        // route's ends.
        const int pkid = run(QStringLiteral("insert into tratte_ln(code,geom,lunghezza_cm,source) values(?,?,?,?)"),
                             {code, wkb(QStringLiteral("MULTILINESTRING ((%1))").arg(points)),
                              lengthCm < 0 ? QVariant(QVariant::Int) : QVariant(lengthCm), source});
        return pkid;
    }

    int addInfra(const QString& code, const QString& route, int numTratti = 0, int lengthCm = 0, int tipologia = 0,
                 int categoria = 0, int source = 0)
    {
        return run(QStringLiteral("insert into tratte_inf(code,code_tratta,num_tratti,lun_tratto_cm,fk_tipologia,"
                                  "fk_categoria_inf,source) values(?,?,?,?,?,?,?)"),
                   {code, route, numTratti, lengthCm, tipologia, categoria, source});
    }

    // A tube of the type in the infrastructure.
    void addTube(const QString& infra, const QString& tube, int type)
    {
        // Two rows are needed: the tube itself and its place in the infrastructure. T1 in R1_I
        // gives tube T1 and link T1_IN.
        run(QStringLiteral("insert into tratte_tubi(code,id_tubo) values(?,?)"), {tube, type});
        run(QStringLiteral("insert into tubi_in_tratte(code,code_tratta_inf,code_tubo) values(?,?,?)"),
            {tube + QStringLiteral("_IN"), infra, tube});
    }

    void addCable(const QString& code, int type, int priority = 0, const QString& start = QString(),
                  const QString& end = QString(), int owner = 0, const QString& notes = QString())
    {
        run(QStringLiteral("insert into collcavo(code,id_cavo,priorita,node_start,node_end,fk_proprietario,notes) "
                           "values(?,?,?,?,?,?,?)"),
            {code, type, priority, start, end, owner, notes});
    }

    void cableInTube(const QString& cable, const QString& tube)
    {
        // The link's code joins both names, so one cable can run through several tubes: C1 gives
        // C1_T1 and C1_T2.
        run(QStringLiteral("insert into tratte_cavo(code,code_tubo,code_collcavo) values(?,?,?)"),
            {cable + QLatin1Char('_') + tube, tube, cable});
    }

    int addCno(const QString& code, const QString& polygonWkt)
    {
        const QByteArray geometry = wkb(polygonWkt);
        const int pkid = run(QStringLiteral("insert into cno(code,geom) values(?,?)"), {code, geometry});
        geos::io::WKTReader reader(*geos::geom::GeometryFactory::getDefaultInstance());
        // The index gets the polygon's bounding box, while the row keeps the exact shape.
        model->spatialIndex().insert(NttSpatialIndex::Cno, pkid, *reader.read(polygonWkt.toStdString())->getEnvelopeInternal());
        return pkid;
    }
};
