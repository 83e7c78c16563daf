/*
 * Turns the routes, ducts, cables and nodes of a project database into a list of rows, one for
 * each infrastructure row reached from a route. run() drives it: the loaders fill the member maps,
 * then the select over the routes hands each infrastructure row from infraOf() to addRow(), which
 * asks nodeAt() for the two ends of the line. The loaders have to come first, because addRow()
 * takes its facts from their maps. nodeAt() creates virtual nodes as it goes, so the numbers shown
 * for them depend on the order in which the rows are added.
 */
#pragma once
// The bill rows as a reference computes them straight from SQLite, with nothing of ours: every
// fact read once per kind in a handful of selects and joined in memory (routes with their
// infrastructure rows, ducts and cables per row, node points in a grid of 2 m cells, node
// facts and functions, decode texts), route ends matched to the nearest live node within 1 m,
// or to a virtual node numbered after the highest node key.

#include <QHash>
#include <QString>
#include <QVector>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "rawwkb.h"

namespace billref {

// The defaults of the node fields are what a row keeps when its route has no readable line:
// addRow() then skips the node matching, and both labels stay "ND" with empty codes.
struct Row
{
    QString infraCode, routeCode;
    QString nodeALabel = QStringLiteral("ND"), nodeBLabel = QStringLiteral("ND");
    QString nodeACode, nodeBCode;
    int nodeACat = 0, nodeBCat = 0, nodeATipoc = 0, nodeBTipoc = 0, nodeAMat = 0, nodeBMat = 0;
    std::set<int> nodeAFunz, nodeBFunz;
    int nodeAScorta = 0, nodeBScorta = 0, nodeAGiunti = 0, nodeBGiunti = 0;
    QString tipologiaText, categoriaText, superficieText;
    int categoria = 0, tipologia = 0, sedePosa = 0, superficie = 0, proprietario = 0;
    // Set from the route code alone: false for the "_SUB_" and "_ADDU" routes, even though those
    // rows carry the length and end nodes of the main route's line.
    bool drawn = true;
    // Both are copied from the infrastructure row; geomLength is measured from the vertices
    // instead, in the units of the coordinates.
    int lengthCm = 0, ripristinoCm = 0;
    double geomLength = 0;
    // numCavi counts cable links, not distinct cables: one cable lying in two ducts of the row
    // counts twice here and its fibres are added twice, while cableSet holds its code once.
    int numTubi = 0, numCavi = 0, numFibre = 0;
    std::map<int, int> tubiByType, caviByType;
    std::set<QString> cableSet;
};

// The text of the cable set of a row without cables.
inline const QString& noCable()
{
    static const QString code = QStringLiteral("0000");
    return code;
}

// Borrows the connection: it neither opens nor closes it, so the database must stay open during
// run().
class Reader
{
public:
    explicit Reader(sqlite3* db) : m_db(db) {}

    QVector<Row> rows;

    // Can be called again: the rows, the maps and the virtual node numbers all start afresh.
    // Routes are taken by code and their infrastructure rows by pkid, which fixes both the order
    // of the rows and the virtual numbers.
    void run()
    {
        rows.clear();
        loadDecodes();
        loadNodes();
        loadInfrastructure();
        each("select code,geom from tratte_ln where source<>3 order by code", [&](sqlite3_stmt* st) {
            const QString route = text(st, 0);
            std::vector<rawwkb::Part> lines;
            const bool drawnLine = lineOf(st, 1, lines);
            // The count of sub-routes comes from the last infrastructure row of the route. With a
            // count of 2, route "R" is followed by "R_SUB_1" and "R_SUB_2", then "R_ADDU"; a route
            // without rows of its own looks up no sub-route but still its "_ADDU" one.
            int subRoutes = 0;
            for (const Infra* i : infraOf(route)) {
                subRoutes = i->count;
                addRow(*i, drawnLine, lines);
            }
            for (int k = 1; k <= subRoutes; ++k) {
                for (const Infra* i : infraOf(route + QStringLiteral("_SUB_") + QString::number(k)))
                    addRow(*i, drawnLine, lines);
            }
            for (const Infra* i : infraOf(route + QStringLiteral("_ADDU")))
                addRow(*i, drawnLine, lines);
        });
    }

private:
    struct Node
    {
        int key;
        double x, y;
    };
    // May exist with hasInf false: a node that has functions but no infrastructure row gets its
    // entry from the second facts select, with label and code left empty.
    struct Facts
    {
        QString label, code;
        int cat = 0, tipoc = 0, mat = 0;
        std::set<int> funz;
        int scorta = 0, giunti = 0;
        bool hasInf = false;
    };
    struct Infra
    {
        QString code, route;
        int count, tipologia, categoria, superficie, length, ripristino, sede, owner;
        std::map<int, int> tubes, cables;
        std::set<QString> cableCodes;
        // Both grow by cable link, so a cable of 24 fibres in two ducts gives links 2 and fibre
        // 48.
        int links = 0, fibre = 0;
    };

    template <typename F>
    void each(const char* sql, F row)
    {
        // When the select cannot be prepared, st stays null, the callback is never called and
        // finalizing null does nothing. The caller sees the same as for an empty result.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                row(st);
        }
        sqlite3_finalize(st);
    }
    static QString text(sqlite3_stmt* st, int c)
    {
        // A NULL column has a null pointer and zero bytes, which gives an empty string.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
    }
    // A multi line string with at least one vertex; its first and last vertex over all parts.
    static bool lineOf(sqlite3_stmt* st, int c, std::vector<rawwkb::Part>& lines)
    {
        std::uint32_t type = 0;
        if (!rawwkb::Reader(sqlite3_column_blob(st, c), std::size_t(sqlite3_column_bytes(st, c))).read(type, lines)
            || type != 5)
            return false;
        // Empty parts are dropped so that addRow() can take front().front() and back().back()
        // without a check.
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const rawwkb::Part& p) { return p.empty(); }),
                    lines.end());
        return !lines.empty();
    }
    // The 2 m cell of a point, both cell numbers packed in one key.
    static std::uint64_t cell(double x, double y)
    {
        // The floor keeps cells 2 m wide across zero: x = 0.5 falls in cell 0 and x = -0.5 in cell
        // -1. The y number is cut to 32 bits first, since the sign bits of a negative one would
        // otherwise spill into the x half. The point (5, 3) gives 2 in the upper half and 1 in the
        // lower.
        return (std::uint64_t(std::int64_t(std::floor(x / 2))) << 32)
            ^ std::uint64_t(std::uint32_t(std::int64_t(std::floor(y / 2))));
    }

    void loadDecodes()
    {
        for (auto [table, map] : {std::pair{"select pkid,descr from idtipologia", &m_tipologia},
                                  std::pair{"select pkid,descr from idcategoria_inf", &m_categoria},
                                  std::pair{"select pkid,descr from idsuperficieposa", &m_superficie}}) {
            map->clear();
            each(table, [&](sqlite3_stmt* st) { map->insert(sqlite3_column_int(st, 0), text(st, 1)); });
        }
    }
    QString decode(const QHash<int, QString>& map, int key) const
    {
        // A key without an entry and an entry with an empty text both come out as "N.D.".
        const QString v = map.value(key);
        return v.isEmpty() ? QStringLiteral("N.D.") : v;
    }

    void loadNodes()
    {
        m_grid.clear();
        m_facts.clear();
        m_virtual.clear();
        // The highest key is taken over all nodes, those with source 3 included, so a virtual key
        // never equals that of a stored node. On an empty table max() is NULL, read as 0, and the
        // numbering starts at 1.
        m_virtualBase = m_virtualNext = 0;
        each("select max(pkid) from nodi_pt", [&](sqlite3_stmt* st) { m_virtualBase = sqlite3_column_int(st, 0); });
        m_virtualNext = m_virtualBase;
        each("select pkid,geom from nodi_pt where source<>3", [&](sqlite3_stmt* st) {
            rawwkb::XY p;
            if (rawwkb::point(sqlite3_column_blob(st, 1), std::size_t(sqlite3_column_bytes(st, 1)), p))
                m_grid[cell(p.x, p.y)].push_back({sqlite3_column_int(st, 0), p.x, p.y});
        });
        // A node's facts come from its first infrastructure row.
        each("select b.pkid,a.etichetta,a.fk_categoria_nodo,a.fk_tipochiusino,a.fk_materiale,b.code from nodi_pt b "
             "join nodi_inf a on a.code_node=b.code order by b.pkid,a.pkid",
             [&](sqlite3_stmt* st) {
                 Facts& f = m_facts[sqlite3_column_int(st, 0)];
                 // The rows come ordered by a.pkid within each node, so the first one seen is the
                 // one with the lowest key; later ones are ignored.
                 if (f.hasInf)
                     return;
                 f.hasInf = true;
                 f.code = text(st, 5);
                 const QString label = text(st, 1).trimmed();
                 f.label = label.isEmpty() ? f.code : label;
                 f.cat = sqlite3_column_int(st, 2);
                 f.tipoc = sqlite3_column_int(st, 3);
                 f.mat = sqlite3_column_int(st, 4);
             });
        each("select b.pkid,a.fk_funzione,a.scorta,c.descr like '%giunto%' from nodi_rete a "
             "join nodi_pt b on b.code=a.code_node join idfunzione c on c.pkid=a.fk_funzione where a.source<>3",
             [&](sqlite3_stmt* st) {
                 Facts& f = m_facts[sqlite3_column_int(st, 0)];
                 f.funz.insert(sqlite3_column_int(st, 1));
                 f.scorta += sqlite3_column_int(st, 2);
                 // The like expression is 1 or 0 for each row, so the sum counts the node's rows
                 // whose function text contains "giunto".
                 f.giunti += sqlite3_column_int(st, 3);
             });
    }

    void loadInfrastructure()
    {
        m_infra.clear();
        m_infraByRoute.clear();
        QHash<QString, Infra*> byCode;
        each("select code,code_tratta,num_tratti,fk_tipologia,fk_categoria_inf,fk_superficieposa,lun_tratto_cm,"
             "ripristino_cm,fk_sedeposa,fk_proprietario from tratte_inf where source<>3 order by pkid",
             [&](sqlite3_stmt* st) {
                 Infra i;
                 i.code = text(st, 0);
                 i.route = text(st, 1);
                 i.count = sqlite3_column_int(st, 2);
                 i.tipologia = sqlite3_column_int(st, 3);
                 i.categoria = sqlite3_column_int(st, 4);
                 i.superficie = sqlite3_column_int(st, 5);
                 i.length = sqlite3_column_int(st, 6);
                 i.ripristino = sqlite3_column_int(st, 7);
                 i.sede = sqlite3_column_int(st, 8);
                 i.owner = sqlite3_column_int(st, 9);
                 m_infra.push_back(std::move(i));
             });
        // Pointers are taken only once m_infra is complete, because a push_back that reallocates
        // would leave earlier ones dangling. When two rows share a code, byCode keeps the later
        // one, and the ducts and cables go to that one.
        for (Infra& i : m_infra) {
            m_infraByRoute[i.route].push_back(&i);
            byCode.insert(i.code, &i);
        }
        each("select a.code_tratta_inf,b.id_tubo from tubi_in_tratte a join tratte_tubi b on b.code=a.code_tubo "
             "where a.source<>3 and b.source<>3",
             [&](sqlite3_stmt* st) {
                 if (Infra* i = byCode.value(text(st, 0)))
                     ++i->tubes[sqlite3_column_int(st, 1)];
             });
        // Gives one result row per cable link in a duct of the infrastructure row. The left join
        // keeps cables whose type is not in idcavo; their NULL fibre count adds 0.
        each("select a.code_tratta_inf,d.id_cavo,d.code,e.nfibre from tubi_in_tratte a "
             "join tratte_tubi b on b.code=a.code_tubo join tratte_cavo c on c.code_tubo=b.code "
             "join collcavo d on d.code=c.code_collcavo left join idcavo e on e.pkid=d.id_cavo "
             "where a.source<>3 and b.source<>3 and c.source<>3 and d.source<>3",
             [&](sqlite3_stmt* st) {
                 if (Infra* i = byCode.value(text(st, 0))) {
                     ++i->cables[sqlite3_column_int(st, 1)];
                     i->cableCodes.insert(text(st, 2));
                     ++i->links;
                     i->fibre += sqlite3_column_int(st, 3);
                 }
             });
    }

    const std::vector<const Infra*>& infraOf(const QString& route) const
    {
        // Returned for an unknown route, so that callers can loop over the reference without a
        // check; constFind() adds no entry to the map.
        static const std::vector<const Infra*> none;
        const auto it = m_infraByRoute.constFind(route);
        return it == m_infraByRoute.cend() ? none : it.value();
    }

    // The nearest live node within 1 m of the point (the first of equals), else a virtual one.
    int nodeAt(const rawwkb::XY& p, int exclude)
    {
        // The end at p may lie anywhere in its cell, so the eight cells around it are searched
        // too; being 2 m wide, they cover the 1 m radius on all sides. Distances are compared
        // squared, which leaves the limit at 1.0. Among equal distances the lowest key wins,
        // whatever the order of the cells.
        int best = -1;
        double bestD = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const auto it = m_grid.find(cell(p.x + 2 * dx, p.y + 2 * dy));
                if (it == m_grid.end())
                    continue;
                for (const Node& n : it->second) {
                    const double d = (n.x - p.x) * (n.x - p.x) + (n.y - p.y) * (n.y - p.y);
                    if (n.key != exclude && d <= 1.0 && (best < 0 || d < bestD || (d == bestD && n.key < best))) {
                        best = n.key;
                        bestD = d;
                    }
                }
            }
        }
        if (best >= 0)
            return best;
        // Virtual nodes are tried only when no stored node fits. The map is walked by rising key
        // without stopping, so of several within 1 m the highest key is taken, not the nearest.
        int found = -1;
        for (const auto& [key, q] : m_virtual) {
            if (key != exclude && (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) <= 1.0)
                found = key;
        }
        if (found >= 0)
            return found;
        m_virtual[++m_virtualNext] = p;
        return m_virtualNext;
    }

    void addRow(const Infra& i, bool drawnLine, const std::vector<rawwkb::Part>& lines)
    {
        rows.append(Row());
        // The reference stays valid because nothing more is appended before the function ends.
        Row& row = rows.last();
        row.infraCode = i.code;
        if (drawnLine) {
            for (const rawwkb::Part& line : lines) {
                // Lengths are summed within the parts; the gaps between them do not count. Parts
                // (0,0)-(3,4) and (10,0)-(10,2) give 5 + 2 = 7.
                double part = 0;
                for (std::size_t v = 1; v < line.size(); ++v) {
                    const double dx = line[v].x - line[v - 1].x, dy = line[v].y - line[v - 1].y;
                    part += std::sqrt(dx * dx + dy * dy);
                }
                row.geomLength += part;
            }
            const int a = nodeAt(lines.front().front(), -1);
            // The node of the first end is excluded, so a closed or very short line still gets two
            // different nodes. No node has key -1, so the first end excludes none.
            const int b = nodeAt(lines.back().back(), a);
            for (const bool isA : {true, false}) {
                const int key = isA ? a : b;
                const auto f = m_facts.find(key);
                QString& label = isA ? row.nodeALabel : row.nodeBLabel;
                if (f != m_facts.end()) {
                    if (f->second.hasInf) {
                        label = f->second.label;
                        (isA ? row.nodeACode : row.nodeBCode) = f->second.code;
                        (isA ? row.nodeACat : row.nodeBCat) = f->second.cat;
                        (isA ? row.nodeATipoc : row.nodeBTipoc) = f->second.tipoc;
                        (isA ? row.nodeAMat : row.nodeBMat) = f->second.mat;
                    }
                    (isA ? row.nodeAFunz : row.nodeBFunz) = f->second.funz;
                    (isA ? row.nodeAScorta : row.nodeBScorta) = f->second.scorta;
                    (isA ? row.nodeAGiunti : row.nodeBGiunti) = f->second.giunti;
                }
                // A node without infrastructure facts is shown as missing, by its number
                // after the highest key; a virtual one also by its code.
                if (label == QLatin1String("ND")) {
                    // With a highest key of 500, the first virtual node is 501 and shows as
                    // ASSENTE(1) with code VIR501. A stored node 480 without infrastructure facts
                    // shows as ASSENTE(-20) with an empty code.
                    label = QStringLiteral("ASSENTE(%1)").arg(key - m_virtualBase);
                    (isA ? row.nodeACode : row.nodeBCode) =
                        m_virtual.count(key) ? QStringLiteral("VIR%1").arg(key) : QString();
                }
            }
        }
        row.routeCode = i.route;
        row.drawn = !i.route.contains(QLatin1String("_SUB_")) && !i.route.contains(QLatin1String("_ADDU"));
        row.tipologia = i.tipologia;
        row.categoria = i.categoria;
        row.superficie = i.superficie;
        row.lengthCm = i.length;
        row.ripristinoCm = i.ripristino;
        row.sedePosa = i.sede;
        row.proprietario = i.owner;
        row.tipologiaText = decode(m_tipologia, i.tipologia);
        row.categoriaText = decode(m_categoria, i.categoria);
        row.superficieText = decode(m_superficie, i.superficie);
        row.tubiByType = i.tubes;
        for (const auto& t : i.tubes)
            row.numTubi += t.second;
        row.caviByType = i.cables;
        row.cableSet = i.cableCodes;
        row.numCavi = i.links;
        // A row without cables still gets one entry in its set, while numCavi stays 0.
        if (i.links == 0)
            row.cableSet.insert(noCable());
        row.numFibre = i.fibre;
    }

    sqlite3* m_db;
    QHash<int, QString> m_tipologia, m_categoria, m_superficie;
    std::unordered_map<std::uint64_t, std::vector<Node>> m_grid;
    std::unordered_map<int, Facts> m_facts;
    // Ordered by key, which the search in nodeAt() relies on when several virtual nodes fit.
    std::map<int, rawwkb::XY> m_virtual;
    int m_virtualBase = 0, m_virtualNext = 0;
    // Owns the infrastructure rows; m_infraByRoute points into it, so it must not grow or shrink
    // once loadInfrastructure() has filled the map.
    std::vector<Infra> m_infra;
    QHash<QString, std::vector<const Infra*>> m_infraByRoute;
};

} // namespace billref
