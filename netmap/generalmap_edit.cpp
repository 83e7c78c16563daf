// The project map item's editing: snapping, node and route writers, links, the route split,
// groups, the cable display and the termination overlay.
#include "networkmaps.h"

#include <QDebug>

#include <geos/geom/Geometry.h>
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/LineString.h>
#include <geos/geom/MultiLineString.h>
#include <geos/geom/Point.h>
#include <geos/io/WKTReader.h>

#include "edimodel.h"
#include "geometryhelpers.h"
#include "recordsmodel.h"
#include "vyklayer.h"
#include "source.h"
#include "termpoint.h"

namespace vyk {

namespace {

// Turns the user's edits on the map into model writes and draws the overlays for groups, cables
// and terminations. An edit generally passes a read-only guard, may snap to nearby features,
// writes through the model or its records, then reloads the changed sources and queues a view
// load. The line being edited lives in editPoints(): setLinkEnd and routeEditDrawn fill it, and
// the route save methods read it. m_snapTratteNodi switches snapping on and also decides whether
// end nodes follow an edited route. Features are mostly touched under a SourceGuard, held in a
// short scope.
bool hasLine(const std::vector<QPointF>& line)
{
    return line.size() >= 2;
}

} // namespace

// ---- guards

bool GeneralMap::refuseReadOnly(const char* caller) const
{
    // A missing model counts as refused, so a caller that gets past this guard may use model
    // without checking it again.
    if (!model)
        return true;
    // Mode 1 is the read-only one; every other value lets the edit through.
    if (model->getCurrentEditMode() != 1)
        return false;
    qDebug() << caller << "refused: the project may only be read";
    return true;
}

bool GeneralMap::refuseGroupEdit(int groupId, const char* caller) const
{
    if (!model)
        return true;
    // The current session's group is the user's own scratch list, editable in any project.
    if (model->getCurrentEditMode() == 1
        && model->getFormGruppo(groupId).value(QStringLiteral("code")).toString() == QLatin1String("TMP"))
        return false;
    return refuseReadOnly(caller);
}

// ---- snapping

double GeneralMap::snapDistance()
{
    // The reach follows the zoom: at a resolution of 0.5 it is 5 map units, at 2 it is 20.
    return 10.0 * view().getResolution();
}

bool GeneralMap::snapPoint(QPointF& point)
{
    if (m_snapTratteNodi == 0 || !m_nodes)
        return false;
    try {
        geos::geom::Coordinate c(point.x(), point.y());
        int id = 0;
        SourceGuard hold(m_nodes, BusyGui);
        // c goes in as the clicked point and comes back as the nearest one found. The caller's
        // point is changed only after a hit, so a miss or an exception leaves it as it was.
        if (!m_nodes->spatialNearestPoint(c, snapDistance(), id))
            return false;
        point = QPointF(c.x, c.y);
        return true;
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::snapPoint" << e.what();
        return false;
    }
}

bool GeneralMap::snapOntoRoutes(double& x, double& y)
{
    if (m_snapTratteNodi == 0 || !m_routes)
        return false;
    try {
        geos::geom::Coordinate c(x, y);
        int id = 0;
        SourceGuard hold(m_routes, BusyGui);
        // Same scheme as snapPoint, but against the routes. x and y stay unchanged on a miss,
        // which is why nodesAdd and nodesMove can ignore the result.
        if (!m_routes->spatialNearestPoint(c, snapDistance(), id))
            return false;
        x = c.x;
        y = c.y;
        return true;
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::nodesAdd" << e.what();
        return false;
    }
}

QString GeneralMap::existNode(double x, double y)
{
    if (!m_nodes || !model)
        return QString();
    int id = 0;
    geos::geom::Coordinate c(x, y);
    try {
        SourceGuard hold(m_nodes, BusyGui);
        // The search runs whether or not snapping is switched on, as this asks about an existing
        // node and does not move anything.
        if (!m_nodes->spatialNearestPoint(c, snapDistance(), id))
            return QString();
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::existNode" << e.what();
        return QString();
    }
    // The search reach grows with the resolution, so a fixed limit decides whether the node counts
    // as being at this place. An offset of 0.3 and 0.4 is a distance of 0.5 and passes; 3 and 4
    // make 5 and fail.
    if (std::hypot(c.x - x, c.y - y) >= 1.0)
        return QString();
    return model->getNttCode(0, id);
}

// ---- nodes

QString GeneralMap::nodesAdd(double x, double y)
{
    if (refuseReadOnly("vyk::GeneralMap::nodesAdd"))
        return QString();
    snapOntoRoutes(x, y);
    const QString code = model->createNode(x, y, false);
    // An empty code means that no node was made, so there is nothing to reload.
    if (!code.isEmpty()) {
        reload(m_nodes);
        enqueueViewLoad();
    }
    return code;
}

void GeneralMap::nodesMove(int nodeId, double x, double y)
{
    if (refuseReadOnly("vyk::GeneralMap::nodesMove"))
        return;
    snapOntoRoutes(x, y);
    // The snap setting is handed on to the model here. Routes are reloaded along with the nodes,
    // unlike in nodesAdd.
    if (model->records().moveNode(nodeId, GPoint(x, y), m_snapTratteNodi != 0)) {
        reload(m_nodes);
        reload(m_routes);
        enqueueViewLoad();
    }
}

QString GeneralMap::nodesDelete(int nodeId)
{
    // The guard comes first, so deleteNode is never reached with a null model or in a read-only
    // project. A refusal and a failed delete both answer "KO".
    if (refuseReadOnly("vyk::GeneralMap::nodesDelete") || !model->deleteNode(nodeId, true))
        return QStringLiteral("KO");
    reload(m_nodes);
    enqueueViewLoad();
    return QStringLiteral("OK");
}

void GeneralMap::setLinkEnd(int nodeId)
{
    if (!model)
        return;
    GPoint start;
    GPoint end;
    // A start of 0 means that no link has been begun. Both positions are read before the edit line
    // is cleared, so a failure leaves the line as it was.
    if (m_linkStart == 0 || !model->getNodeGeom(m_linkStart, start, true) || !model->getNodeGeom(nodeId, end, true))
        return;
    editPoints().clear();
    editPoints().push_back(QPointF(start.x, start.y));
    editPoints().push_back(QPointF(end.x, end.y));
    update();
}

// ---- routes

QString GeneralMap::saveEditLine(bool linked, const char* caller)
{
    // A line needs at least two points; fewer give an empty code, just like a refusal.
    if (refuseReadOnly(caller) || !hasLine(editPoints()))
        return QString();
    const QByteArray wkb = pointsToWkbMultiLineString(editPoints(), geometryFactory());
    QString code;
    int lengthCm = 0;
    // Fills code and lengthCm, which ensureTratteInf needs next, so the geometry has to be stored
    // first.
    if (wkb.isEmpty() || !model->records().addNewSegmentGeom(wkb, code, lengthCm))
        return QString();
    if (model->records().ensureTratteInf(code, lengthCm)) {
        // A linked route was made between nodes, so their selection is dropped once it is stored.
        // A freely drawn one leaves the selection alone.
        if (linked)
            sources().clearSelection(m_nodes);
        reload(m_routes);
        enqueueViewLoad();
    }
    return code;
}

QString GeneralMap::routeSaveDrawn()
{
    return saveEditLine(false, "vyk::GeneralMap::routeSaveDrawn");
}

// The line is the one setLinkEnd drew; the nodes are not read again.
QString GeneralMap::routeSaveLinked(int, int)
{
    return saveEditLine(true, "vyk::GeneralMap::routeSaveLinked");
}

bool GeneralMap::routeEditDrawn()
{
    if (!model)
        return false;
    const std::unique_ptr<geos::geom::MultiLineString> geometry = model->getSelectedRouteGeom();
    if (!geometry || geometry->getNumGeometries() == 0)
        return false;
    // The edit line is one plain list of points, so only the first part of the multi-line is
    // taken. The old edit line is cleared after all the checks have passed.
    const auto* line = dynamic_cast<const geos::geom::LineString*>(geometry->getGeometryN(0));
    if (!line)
        return false;
    editPoints().clear();
    for (std::size_t i = 0; i < line->getNumPoints(); ++i) {
        const geos::geom::Coordinate& c = line->getCoordinateN(i);
        editPoints().push_back(QPointF(c.x, c.y));
    }
    update();
    return true;
}

bool GeneralMap::routeSaveEdited()
{
    if (refuseReadOnly("vyk::GeneralMap::routeSaveEdited"))
        return false;
    // The click mode picks the kind of save: vertex editing rewrites the work route, nearest-point
    // mode cuts it in two. Any other mode writes nothing and returns false.
    const int routeId = model->getWorkRoute();
    bool result = false;
    bool split = false;
    QPointF splitPoint;
    if (clickMode() == ClickEditVertexes && hasLine(editPoints())) {
        const std::vector<QPointF> line = editPoints();
        const QByteArray wkb = pointsToWkbMultiLineString(line, geometryFactory());
        QList<int> startNodes;
        QList<int> endNodes;
        if (m_snapTratteNodi != 0)
            model->getSegmentNodes(routeId, startNodes, endNodes);
        int lengthCm = 0;
        // The chain stops at the first failure, so the length is updated only for a geometry that
        // was stored. lengthCm is filled by saveSegmentGeom and read by the call after it.
        result = !wkb.isEmpty() && model->records().saveSegmentGeom(routeId, wkb, lengthCm)
            && model->records().updateTratteInfLen(routeId, lengthCm, true);
        if (result && m_snapTratteNodi != 0) {
            for (int node : startNodes)
                model->records().moveNode(node, GPoint(line.front().x(), line.front().y()), false);
            for (int node : endNodes)
                model->records().moveNode(node, GPoint(line.back().x(), line.back().y()), false);
        }
    } else if (clickMode() == ClickFindNearest) {
        std::vector<QPointF> first;
        std::vector<QPointF> second;
        bool cut = false;
        try {
            // If this throws, cut stays false, and the method goes on without writing and returns
            // false.
            cut = splitEditLine(first, second, splitPoint);
        } catch (const std::exception& e) {
            qWarning() << "vyk::GeneralMap::routeSaveEdited" << e.what();
        }
        if (cut) {
            // Records that a cut point exists, not that the split was stored; it decides below
            // where the view goes.
            split = true;
            QString newCode;
            const QByteArray firstWkb = pointsToWkbMultiLineString(first, geometryFactory());
            const QByteArray secondWkb = pointsToWkbMultiLineString(second, geometryFactory());
            // Both halves must convert before splitRoute is called, so a half that comes out empty
            // never reaches the model.
            result = !firstWkb.isEmpty() && !secondWkb.isEmpty()
                && model->splitRoute(routeId, firstWkb, secondWkb, newCode);
        }
    }
    if (result) {
        reload(m_routes);
        reload(m_nodes);
    }
    // centreOn queues a view load itself, so only the other branch has to ask for one.
    if (split)
        centreOn(splitPoint.x(), splitPoint.y());
    else
        enqueueViewLoad();
    return result;
}

QString GeneralMap::routeDelete(int routeId)
{
    if (refuseReadOnly("vyk::GeneralMap::routeDelete"))
        return QStringLiteral("KO");
    const QString answer = model->deleteSegment(routeId);
    // Any other answer is passed to the caller unchanged and nothing is reloaded.
    if (answer == QLatin1String("OK")) {
        reload(m_routes);
        enqueueViewLoad();
    }
    return answer;
}

QString GeneralMap::routeSaveTerm(int nodeA, int nodeB, int nodoRetePkid)
{
    if (refuseReadOnly("vyk::GeneralMap::routeSaveTerm"))
        return QStringLiteral("KO");
    return model->records().newTerm(nodeA, nodeB, nodoRetePkid);
}

// ---- groups

int GeneralMap::selectInArea(Source* source, const geos::geom::Geometry* area, bool onlyInteriour, const char* caller)
{
    if (!source || !area)
        return 0;
    int count = 0;
    try {
        SourceGuard hold(source, BusyGui);
        // The guard covers just the selection and is gone before the repaint. An exception leaves
        // the count at 0.
        count = source->selectByGeometry(area, onlyInteriour, false);
    } catch (const std::exception& e) {
        qWarning() << caller << e.what();
    }
    update();
    return count;
}

int GeneralMap::selectTratteByNodes(QString groupName, bool onlyInteriour, int bufferRadius)
{
    if (!model)
        return 0;
    // The group's nodes, widened by bufferRadius, become an area that picks routes. The pointer
    // keeps that area alive until the selection has finished.
    const std::unique_ptr<geos::geom::Geometry> area = model->records().getGruppoNodiPolygon(groupName, bufferRadius);
    return selectInArea(m_routes, area.get(), onlyInteriour, "vyk::GeneralMap::selectTratteByNodes");
}

int GeneralMap::selectNodesByTratte(QString groupName, bool onlyInteriour, int bufferRadius)
{
    if (!model)
        return 0;
    // The mirror case: the area comes from the group's routes and picks nodes.
    const std::unique_ptr<geos::geom::Geometry> area = model->records().getGruppoTrattePolygon(groupName, bufferRadius);
    return selectInArea(m_nodes, area.get(), onlyInteriour, "vyk::GeneralMap::selectNodesByTratte");
}

bool GeneralMap::addSelectedNodesToGroup(int groupId, int source)
{
    if (refuseGroupEdit(groupId, "vyk::GeneralMap::addSelectedNodesToGroup"))
        return false;
    const std::set<int> selected = selectionOf(m_nodes);
    const QSet<int> ids(selected.begin(), selected.end());
    const QString table = QStringLiteral("ntt_gr_nodi");
    // A source of 3 takes the selected nodes out of the group; every other value adds them.
    return source == 3 ? model->records().remNttGruppo(groupId, ids, table) : model->records().addGruppo(groupId, ids, table);
}

bool GeneralMap::addSelectedRoutesToGroup(int groupId, int source)
{
    if (refuseGroupEdit(groupId, "vyk::GeneralMap::addSelectedRoutesToGroup"))
        return false;
    const std::set<int> selected = selectionOf(m_routes);
    const QSet<int> ids(selected.begin(), selected.end());
    const QString table = QStringLiteral("ntt_gr_tratte");
    // Same rule as for nodes: 3 removes and anything else adds. The table name must match the
    // source the ids were selected from.
    return source == 3 ? model->records().remNttGruppo(groupId, ids, table) : model->records().addGruppo(groupId, ids, table);
}

bool GeneralMap::checkSelectedNttesOtherGroup(QString groupCode, bool forTratte)
{
    if (!model)
        return false;
    // The flag is used twice, for the selection and for the table, and both must agree, since a
    // node id means nothing in the routes table.
    const std::set<int> selected = selectionOf(forTratte ? m_routes : m_nodes);
    return model->records().checkAltriGruppi(groupCode, QSet<int>(selected.begin(), selected.end()),
                                   forTratte ? QStringLiteral("ntt_gr_tratte") : QStringLiteral("ntt_gr_nodi"));
}

bool GeneralMap::showLoaded(bool (EdiModel::*loader)(int, Source*, QString&), int id, Source* source,
                            LayerVector* layer, bool fit)
{
    if (!model || !source)
        return false;
    QString error;
    bool ok = false;
    {
        SourceGuard hold(source, BusyGui);
        // The loader is a pointer to an EdiModel method, which lets groups and the cable share
        // this code. The guard ends with the block, before the layers are refreshed and the view
        // is zoomed.
        ok = (model->*loader)(id, source, error);
    }
    // The error text decides whether the layer is shown, while the caller gets the loader's own
    // result.
    if (!error.isEmpty()) {
        qDebug() << error;
    } else {
        layers().setLayerVisible(layer, true);
        layers().refreshIfDirty();
        if (fit) {
            std::vector<Feature*> features;
            for (const auto& item : source->getFeatures())
                features.push_back(item.second);
            zoomToFeatures(features);
        }
    }
    update();
    return ok;
}

bool GeneralMap::viewGroupNodes(int groupId)
{
    return showLoaded(&EdiModel::loadGroupNodesMap, groupId, m_grnodi, m_grnodiLayer, false);
}

bool GeneralMap::viewGroupRoutes(int groupId)
{
    // Group routes use the same source and layer as the selected cable, which is why
    // hideSelectedCavo clears both displays.
    return showLoaded(&EdiModel::loadGroupRoutesMap, groupId, m_cavo, m_cavoLayer, false);
}

void GeneralMap::zoomFitGroupNtt()
{
    if (!m_cavo || !m_grnodi)
        return;
    std::vector<Feature*> features;
    for (Source* source : {m_cavo, m_grnodi}) {
        for (const auto& item : source->getFeatures())
            features.push_back(item.second);
    }
    // Cable and group nodes are fitted together, and the repaint is skipped when the zoom reports
    // that it did nothing.
    if (zoomToFeatures(features))
        update();
}

// ---- cable

bool GeneralMap::addCavoGroup(QString cavoCode, int)
{
    if (!model || !m_routes)
        return false;
    QSet<int> ids;
    model->records().getTratteCavo(cavoCode, ids);
    try {
        // Clearing first makes the cable's routes replace the selection instead of adding to it.
        // It is done before the guard on the same source is taken.
        sources().clearSelection(m_routes);
        SourceGuard hold(m_routes, BusyGui);
        m_routes->selectFeatures(std::set<int>(ids.begin(), ids.end()));
    } catch (const std::exception& e) {
        qWarning() << "vyk::GeneralMap::addCavoGroup" << e.what();
    }
    update();
    return true;
}

void GeneralMap::setSelectedCavo(int pkid)
{
    // The signal is sent only for a real change, so a listener that writes the same value back
    // does not start a loop.
    if (pkid == m_selCavo)
        return;
    m_selCavo = pkid;
    emit selCavoChanged();
}

bool GeneralMap::viewSelectedCavo()
{
    return showLoaded(&EdiModel::loadCavoMap, m_selCavo, m_cavo, m_cavoLayer, true);
}

bool GeneralMap::hideSelectedCavo()
{
    clearSources({m_cavo, m_grnodi});
    update();
    return true;
}

// ---- terminations

void GeneralMap::setSelectedTerm(int pkid)
{
    if (pkid == m_selTerm)
        return;
    m_selTerm = pkid;
    emit selTermChanged();
}

void GeneralMap::clearSources(std::initializer_list<Source*> list)
{
    for (Source* source : list) {
        // Null entries are skipped, so callers may list sources that have not been created. Each
        // guard lasts for one source only.
        if (source) {
            SourceGuard hold(source, BusyGui);
            source->clearFeatures(true);
        }
    }
}

void GeneralMap::clearTermOverlay()
{
    clearSources({m_termArea, m_termLine, m_termPoints});
}

void GeneralMap::hideTerminazioniAb()
{
    clearTermOverlay();
    update();
}

void GeneralMap::addTermLines(const std::vector<TermPoint>& points)
{
    // Exceptions from the reader or the source are not caught here, so each caller wraps the call
    // in its own try block.
    geos::io::WKTReader reader(*geometryFactory());
    SourceGuard hold(m_termLine, BusyGui);
    for (const TermPoint& term : points) {
        QString wkt;
        // A termination whose points make no line is left out, and the others are still drawn.
        if (!pointsToWktLineString(term.points, wkt))
            continue;
        std::unique_ptr<geos::geom::Geometry> line = reader.read(wkt.toStdString());
        std::unique_ptr<Feature> feature(m_termLine->createFeature(term.pkid, line.get()));
        m_termLine->addFeature(feature.get());
        // The source keeps the feature and its geometry from here on, so both pointers let go.
        // Before this point they still clean up when something throws.
        feature.release();
        line.release();
    }
}

void GeneralMap::drawTerm(int nodoRetePkid)
{
    if (!model || !m_termArea)
        return;
    // Cleared before the new points are read, so the previous drawing disappears even when this
    // item has no terminations.
    clearTermOverlay();
    std::vector<TermPoint> points;
    GPoint centre;
    // An item without terminations draws nothing, not even the disc.
    if (model->records().getTermPoints(nodoRetePkid, points, centre) && !points.empty()) {
        try {
            const geos::geom::GeometryFactory* factory = geometryFactory();
            std::unique_ptr<geos::geom::Point> origin(factory->createPoint(geos::geom::Coordinate(centre.x, centre.y)));
            // The disc has a radius of 40 map units around the centre that getTermPoints returned.
            std::unique_ptr<geos::geom::Geometry> disc = origin->buffer(40);
            {
                // The block drops the guard on the area source before addTermLines takes the one
                // on the line source.
                SourceGuard hold(m_termArea, BusyGui);
                std::unique_ptr<Feature> feature(m_termArea->createFeature(0, disc.get()));
                m_termArea->addFeature(feature.get());
                feature.release();
                disc.release();
            }
            addTermLines(points);
        } catch (const std::exception& e) {
            qWarning() << "vyk::GeneralMap::drawTerm" << e.what();
        }
    }
    update();
}

QString GeneralMap::roleTexts(const QSet<int>& roles)
{
    if (roles.isEmpty())
        return QStringLiteral("N.D.");
    QStringList texts;
    // A QSet has no fixed order, so the texts may come in any sequence; do not compare the joined
    // string. model must not be null here, which both callers check.
    for (int role : roles)
        texts << model->decoValue(QStringLiteral("idterm_tipo_nodo"), role, QStringLiteral("N.D."), true);
    return texts.join(QStringLiteral(", "));
}

// The lines of a drop reader that succeeded, then a repaint.
void GeneralMap::showDropLines(bool ok, const std::vector<TermPoint>& points, const char* caller)
{
    try {
        if (ok)
            addTermLines(points);
    } catch (const std::exception& e) {
        qWarning() << caller << e.what();
    }
    // Runs even when nothing was drawn, because the callers have already cleared the overlay and
    // the screen must show that.
    update();
}

QString GeneralMap::viewTerminazioniAbEdifici(QString nodePtCode)
{
    if (!model || !m_termLine)
        return QString();
    clearTermOverlay();
    std::vector<TermPoint> points;
    GPoint origin;
    QSet<int> roles;
    const bool ok = model->records().getTermPointsAbOutEdificio(nodePtCode, points, origin, roles);
    // The text is built from the roles whether or not the read succeeded; an empty set gives
    // "N.D.".
    const QString text = roleTexts(roles);
    showDropLines(ok, points, "vyk::GeneralMap::viewTerminazioniAbEdifici");
    return text;
}

QString GeneralMap::viewTerminazioniAbInOut(QString nodePtCode, int orderIncr, int scheda)
{
    if (!model || !m_termLine)
        return QString();
    clearTermOverlay();
    std::vector<TermPoint> points;
    GPoint origin;
    bool ok = false;
    QString text;
    // A non-zero scheda reads the drops with orderIncr and describes their roles. With 0,
    // orderIncr is not used and the text is the fixed "EDIFICIO".
    if (scheda != 0) {
        QSet<int> roles;
        ok = model->records().getTermPointsAbInOut(nodePtCode, points, origin, orderIncr, roles);
        text = roleTexts(roles);
    } else {
        ok = model->records().getTermPointsAbInEdificio(nodePtCode, points, origin);
        text = QStringLiteral("EDIFICIO");
    }
    showDropLines(ok, points, "vyk::GeneralMap::viewTerminazioniAbInOut");
    return text;
}

} // namespace vyk
