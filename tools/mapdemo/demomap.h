/*
 * Fills a map with fixed content when initMap runs. Two vector sources, lines and points, are
 * filled by hand with features; each has one text attribute and a layer whose labels read it.
 * Geometries are parsed from WKT built from offsets around one centre, so lines and points share
 * places. The view is moved to that centre last.
 */
#pragma once
// The demonstration map: an OpenStreetMap basemap (its tile server is the "osm_template"
// setting, pointed at the loopback test server) under a labelled line and point layer.

#include <geos/geom/GeometryFactory.h>
#include <geos/io/WKTReader.h>

#include "vykfeature.h"
#include "gismap.h"
#include "vyklayer.h"
#include "source.h"

class DemoMap : public vyk::GisMap
{
    Q_OBJECT
public:
    explicit DemoMap(QQuickItem* parent = nullptr) : vyk::GisMap(parent) {}

    void initMap() override
    {
        setLoadWorkers(2);
        addBasemapOsm(true);

        // Geometries keep a pointer to the factory that made them. The default factory is global,
        // so they stay valid after this reader is gone.
        geos::io::WKTReader reader(geos::geom::GeometryFactory::getDefaultInstance());
        const double cx = 1022000, cy = 5694000; // Milan
        // Gives "x y" as WKT wants it, in fixed notation: at(-900, -300) is "1021100.0 5693700.0".
        // The default format keeps six digits and would turn seven-digit coordinates into rounded
        // exponents.
        const auto at = [cx, cy](double dx, double dy) {
            return QStringLiteral("%1 %2").arg(cx + dx, 0, 'f', 1).arg(cy + dy, 0, 'f', 1);
        };

        vyk::Source* routes = sources().createSource("tratte", vyk::SourceLoader(), geos::geom::GEOS_LINESTRING);
        routes->attributeDescriptor().create("nome");
        vyk::LayerVector* routeLayer = layers().createLayerVector("tratte", routes, "vectormap");
        routeLayer->defaultStyle.parseJson(QStringLiteral(
            R"({"pen":{"color":{"r":217,"g":72,"b":15},"width":4},"pen_el":{"style":1,"color":{"r":255,"g":255,"b":255},"width":7},)"
            R"("label_field":0,"label_pen":{"color":{"r":32,"g":32,"b":32}},"label_font":{"family":"DejaVu Sans","size":11}})"));
        const QStringList routeWkt = {
            QStringLiteral("LINESTRING(%1,%2,%3)").arg(at(-900, -300), at(-200, -250), at(400, -380)),
            QStringLiteral("LINESTRING(%1,%2)").arg(at(-200, -250), at(-150, 450)),
            QStringLiteral("LINESTRING(%1,%2,%3)").arg(at(400, -380), at(650, 100), at(900, 350)),
        };
        for (int i = 0; i < routeWkt.size(); ++i) {
            // release() gives up the reader's ownership, so nothing here frees the geometry after
            // createFeature takes it.
            vyk::Feature* f = routes->createFeature(0, reader.read(routeWkt[i].toStdString()).release());
            // Index 0 is "nome", the attribute that label_field 0 draws.
            f->values.setValue(0, QStringLiteral("Tratta %1").arg(i + 1));
            routes->addFeature(f);
        }

        vyk::Source* nodes = sources().createSource("nodi", vyk::SourceLoader(), geos::geom::GEOS_POINT);
        nodes->attributeDescriptor().create("codice");
        vyk::LayerVector* nodeLayer = layers().createLayerVector("nodi", nodes, "vectormap");
        nodeLayer->defaultStyle.parseJson(QStringLiteral(
            R"({"brush":{"style":1,"color":{"r":28,"g":126,"b":214}},"pen":{"color":{"r":255,"g":255,"b":255},"width":2},"point_size":7,)"
            R"("label_field":0,"label_pen":{"color":{"r":11,"g":61,"b":145}},"label_font":{"family":"DejaVu Sans","size":10}})"));
        // Each point repeats a vertex of the lines above; move both together.
        const QList<QPair<QString, QString>> nodeList = {
            {at(-900, -300), "PTA 01"}, {at(-200, -250), "PTE 02"}, {at(400, -380), "PTE 03"},
            {at(-150, 450), "ROE 04"}, {at(650, 100), "PTE 05"}, {at(900, 350), "ROE 06"}};
        for (const auto& n : nodeList) {
            vyk::Feature* f =
                nodes->createFeature(0, reader.read(QStringLiteral("POINT(%1)").arg(n.first).toStdString()).release());
            f->values.setValue(0, n.second);
            nodes->addFeature(f);
        }

        const double middle[2] = {0, 0};
        // zoomAt takes a difference, not a level: from zoom 10 it gets 6. setCenter comes after,
        // so it settles the final position.
        view().zoomAt(16 - view().getZoom(), middle);
        setCenter(cx, cy);
    }
};
