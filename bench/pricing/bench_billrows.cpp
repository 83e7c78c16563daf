// The bill rows of a 100,000-node project (fillTratte("", 1)), beside a reference that runs
// the same per-row statements on the SQLite C API, each prepared once, and finds the route
// ends through the same spatial index. Both must give the same rows.
#include <QGuiApplication>

#include <sqlite3.h>

#include "benchguard.h"
#include "benchhome.h"
#include "pricingbench.h"
#include "calccomputo.h"
#include "geometryhelpers.h"

namespace {

class Stmt
{
public:
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_st, nullptr); }
    ~Stmt() { sqlite3_finalize(m_st); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    sqlite3_stmt* bind(int v)
    {
        sqlite3_reset(m_st);
        sqlite3_bind_int(m_st, 1, v);
        return m_st;
    }
    sqlite3_stmt* bind(const QByteArray& v)
    {
        sqlite3_reset(m_st);
        sqlite3_bind_text(m_st, 1, v.constData(), v.size(), SQLITE_TRANSIENT);
        return m_st;
    }
    sqlite3_stmt* get() { return m_st; }

private:
    sqlite3_stmt* m_st = nullptr;
};

QString text(sqlite3_stmt* st, int c)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
}

QByteArray blob(sqlite3_stmt* st, int c)
{
    return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
}

QString digest(const ComputoRow& r)
{
    QStringList parts{r.infraCode, r.routeCode, r.nodeACode, r.nodeBCode, r.nodeALabel, r.nodeBLabel,
                      r.tipologiaText, r.categoriaText, r.superficieText};
    for (const int v : {r.nodeACat, r.nodeBCat, r.nodeATipoc, r.nodeBTipoc, r.nodeAMat, r.nodeBMat, r.nodeAScorta,
                        r.nodeBScorta, r.nodeAGiunti, r.nodeBGiunti, r.categoria, r.tipologia, r.sedePosa,
                        r.superficie, r.proprietario, r.lengthCm, r.ripristinoCm, r.numTubi, r.numCavi, r.numFibre,
                        int(r.drawn)})
        parts << QString::number(v);
    parts << QString::number(r.geomLength, 'g', 12);
    for (const auto* m : {&r.tubiByType, &r.caviByType})
        for (const auto& [k, v] : *m)
            parts << QStringLiteral("%1:%2").arg(k).arg(v);
    for (const auto* s : {&r.nodeAFunz, &r.nodeBFunz})
        for (const int v : *s)
            parts << QString::number(v);
    for (const QString& c : r.cableSet)
        parts << c;
    return parts.join(QLatin1Char('|'));
}

// The same rows straight from SQLite.
class Reference
{
public:
    Reference(sqlite3* db, EdiModel& model)
        : m_model(model), routes(db, "select code,geom from tratte_ln where source != 3 order by code"),
          infraOf(db, "select code,num_tratti from tratte_inf where source != 3 and code_tratta = ?"),
          point(db, "SELECT geom FROM nodi_pt where pkid=?"), maxKey(db, "select max(pkid) from nodi_pt"),
          node(db, "select a.etichetta,a.fk_categoria_nodo,a.fk_tipochiusino,a.fk_materiale,b.code from nodi_inf a,"
                   "nodi_pt b where a.code_node=b.code and b.pkid=?"),
          rete(db, "select a.fk_funzione,a.scorta,c.descr from nodi_rete a,nodi_pt b, idfunzione c where "
                   "a.code_node=b.code and b.pkid=? and a.fk_funzione=c.pkid and a.source != 3"),
          infra(db, "select fk_tipologia,fk_categoria_inf,fk_superficieposa,lun_tratto_cm,ripristino_cm,code_tratta,"
                    "fk_sedeposa,fk_proprietario from tratte_inf where code=?"),
          tubi(db, "select b.id_tubo from tubi_in_tratte a, tratte_tubi b where a.code_tratta_inf=? and "
                   "a.code_tubo=b.code and a.source!=3 and b.source!=3"),
          cavi(db, "select d.id_cavo,d.code from tubi_in_tratte a, tratte_tubi b, tratte_cavo c, collcavo d where "
                   "a.code_tratta_inf=? and b.code=a.code_tubo and c.code_tubo=b.code and d.code=c.code_collcavo and "
                   "a.source!=3 and b.source!=3 and c.source!=3 and d.source!=3"),
          fibre(db, "select sum(e.nfibre) from tubi_in_tratte a, tratte_tubi b, tratte_cavo c, collcavo d, idcavo e "
                    "where a.code_tratta_inf=? and b.code=a.code_tubo and c.code_tubo=b.code and "
                    "d.code=c.code_collcavo and e.pkid=d.id_cavo and a.source!=3 and b.source!=3 and c.source!=3 "
                    "and d.source!=3"),
          decoTipologia(db, "select descr from idtipologia where pkid=?"),
          decoCategoria(db, "select descr from idcategoria_inf where pkid=?"),
          decoSuperficie(db, "select descr from idsuperficieposa where pkid=?")
    {
    }

    QVector<ComputoRow> rows;

    void run()
    {
        rows.clear();
        m_virtualCounter = m_virtualBase = 0;
        m_virtualPoints.clear();
        m_virtualCodes.clear();
        sqlite3_stmt* r = routes.get();
        sqlite3_reset(r);
        while (sqlite3_step(r) == SQLITE_ROW) {
            const QByteArray code = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(r, 0)));
            const QByteArray geometry = blob(r, 1);
            const int n = addRows(code, geometry);
            for (int i = 1; i <= n; ++i)
                addRows(code + "_SUB_" + QByteArray::number(i), geometry);
            addRows(code + "_ADDU", geometry);
        }
    }

private:
    int addRows(const QByteArray& routeCode, const QByteArray& geometry)
    {
        int n = 0;
        sqlite3_stmt* st = infraOf.bind(routeCode);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QByteArray infraCode = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            n = sqlite3_column_int(st, 1);
            rows.append(ComputoRow());
            fill(infraCode, rows.last(), geometry);
        }
        return n;
    }

    QString deco(Stmt& s, int id)
    {
        sqlite3_stmt* st = s.bind(id);
        const QString v = sqlite3_step(st) == SQLITE_ROW ? text(st, 0) : QString();
        return v.isEmpty() ? QStringLiteral("N.D.") : v;
    }

    int nodeAt(const vyk::GPoint& p, int exclude)
    {
        std::vector<int> keys;
        m_model.spatialIndex().search(NttSpatialIndex::NodiPt, vyk::GeoExtent(p.x - 1, p.y - 1, p.x + 1, p.y + 1), keys);
        int best = -1;
        double bestD = 0;
        for (const int k : keys) {
            if (k == exclude)
                continue;
            sqlite3_stmt* st = point.bind(k);
            if (sqlite3_step(st) != SQLITE_ROW)
                continue;
            vyk::GPoint q;
            vyk::wkbToPoint(q, blob(st, 0));
            const double d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
            if (d <= 1.0 && (best < 0 || d < bestD)) {
                best = k;
                bestD = d;
            }
        }
        if (best >= 0)
            return best;
        if (m_virtualCounter == 0) {
            sqlite3_stmt* st = maxKey.get();
            sqlite3_reset(st);
            if (sqlite3_step(st) == SQLITE_ROW)
                m_virtualBase = m_virtualCounter = sqlite3_column_int(st, 0);
        }
        int found = -1;
        for (const auto& [k, q] : m_virtualPoints)
            if (k != exclude && (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) <= 1.0)
                found = k;
        if (found >= 0)
            return found;
        ++m_virtualCounter;
        m_virtualPoints[m_virtualCounter] = p;
        m_virtualCodes[m_virtualCounter] = QStringLiteral("VIR%1").arg(m_virtualCounter);
        return m_virtualCounter;
    }

    void fill(const QByteArray& infraCode, ComputoRow& row, const QByteArray& geometry)
    {
        row.infraCode = QString::fromUtf8(infraCode);
        std::vector<vyk::GPoint> vertices;
        double length = 0;
        if (vyk::wkbToVertexList(geometry, vertices, length)) {
            row.geomLength = length;
            const int a = nodeAt(vertices.front(), -1);
            const int b = nodeAt(vertices.back(), a);
            for (const bool isA : {true, false}) {
                sqlite3_stmt* st = node.bind(isA ? a : b);
                if (sqlite3_step(st) == SQLITE_ROW) {
                    QString label = text(st, 0).trimmed();
                    const QString code = text(st, 4);
                    (isA ? row.nodeALabel : row.nodeBLabel) = label.isEmpty() ? code : label;
                    (isA ? row.nodeACat : row.nodeBCat) = sqlite3_column_int(st, 1);
                    (isA ? row.nodeATipoc : row.nodeBTipoc) = sqlite3_column_int(st, 2);
                    (isA ? row.nodeAMat : row.nodeBMat) = sqlite3_column_int(st, 3);
                    (isA ? row.nodeACode : row.nodeBCode) = code;
                }
            }
            for (const bool isA : {true, false}) {
                QString& label = isA ? row.nodeALabel : row.nodeBLabel;
                if (label != QLatin1String("ND"))
                    continue;
                const int key = isA ? a : b;
                label = QStringLiteral("ASSENTE(%1)").arg(key - m_virtualBase);
                (isA ? row.nodeACode : row.nodeBCode) = m_virtualCodes.value(key);
                m_virtualCodes.insert(key, m_virtualCodes.value(key));
            }
            for (const bool isA : {true, false}) {
                sqlite3_stmt* st = rete.bind(isA ? a : b);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    (isA ? row.nodeAFunz : row.nodeBFunz).insert(sqlite3_column_int(st, 0));
                    (isA ? row.nodeAScorta : row.nodeBScorta) += sqlite3_column_int(st, 1);
                    if (text(st, 2).contains(QLatin1String("giunto"), Qt::CaseInsensitive))
                        ++(isA ? row.nodeAGiunti : row.nodeBGiunti);
                }
            }
        }
        sqlite3_stmt* st = infra.bind(infraCode);
        while (sqlite3_step(st) == SQLITE_ROW) {
            row.routeCode = text(st, 5);
            row.drawn = !row.routeCode.contains(QLatin1String("_SUB_")) && !row.routeCode.contains(QLatin1String("_ADDU"));
            row.tipologia = sqlite3_column_int(st, 0);
            row.categoria = sqlite3_column_int(st, 1);
            row.superficie = sqlite3_column_int(st, 2);
            row.lengthCm = sqlite3_column_int(st, 3);
            row.ripristinoCm = sqlite3_column_int(st, 4);
            row.sedePosa = sqlite3_column_int(st, 6);
            row.proprietario = sqlite3_column_int(st, 7);
            row.tipologiaText = deco(decoTipologia, row.tipologia);
            row.categoriaText = deco(decoCategoria, row.categoria);
            row.superficieText = deco(decoSuperficie, row.superficie);
            sqlite3_stmt* t = tubi.bind(infraCode);
            while (sqlite3_step(t) == SQLITE_ROW) {
                ++row.tubiByType[sqlite3_column_int(t, 0)];
                ++row.numTubi;
            }
            sqlite3_stmt* c = cavi.bind(infraCode);
            while (sqlite3_step(c) == SQLITE_ROW) {
                ++row.caviByType[sqlite3_column_int(c, 0)];
                row.cableSet.insert(text(c, 1));
                ++row.numCavi;
            }
            if (row.numCavi == 0)
                row.cableSet.insert(CalcComputo::kNoCable);
            sqlite3_stmt* f = fibre.bind(infraCode);
            if (sqlite3_step(f) == SQLITE_ROW)
                row.numFibre = sqlite3_column_int(f, 0);
        }
    }

    EdiModel& m_model;
    Stmt routes, infraOf, point, maxKey, node, rete, infra, tubi, cavi, fibre, decoTipologia, decoCategoria,
        decoSuperficie;
    int m_virtualBase = 0;
    int m_virtualCounter = 0;
    std::map<int, vyk::GPoint> m_virtualPoints;
    QMap<int, QString> m_virtualCodes;
};

} // namespace

int main(int argc, char** argv)
{
    if (!kvbench::buildFitForFigures("bench_billrows"))
        return 2;
    kvbench::PrivateHome privateHome; // everything written goes below it
    QGuiApplication app(argc, argv);
    auto model = pricingBenchProject(argc, argv);
    if (!model)
        return 1;
    QVector<ComputoRow> ours;
    bool filled = false;
    const double oursMs = bestMs(3, [&] {
        DbLocker lock(model.get());
        CalcComputo calc(model.get());
        filled = calc.fillTratte(QString(), 1);
        ours = calc.rows();
    });
    sqlite3* db = nullptr;
    sqlite3_open_v2(model->getDbPath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QVector<ComputoRow> reference;
    double refMs = 0;
    {
        Reference ref(db, *model);
        refMs = bestMs(3, [&] { ref.run(); });
        reference = ref.rows;
    }
    sqlite3_close(db);
    int different = ours.size() == reference.size() ? 0 : 1;
    for (int i = 0; i < std::min(ours.size(), reference.size()); ++i) {
        if (digest(ours.at(i)) != digest(reference.at(i))) {
            if (different++ == 0)
                std::printf("first difference at row %d:\n  ours %s\n  ref  %s\n", i, qPrintable(digest(ours.at(i))),
                            qPrintable(digest(reference.at(i))));
        }
    }
    std::printf("rows: ours %d (%s), reference %d, %s\n", int(ours.size()), filled ? "ok" : "FAILED",
                int(reference.size()), different ? "DIFFERENT" : "equal");
    std::printf("billrows: ours %.1f ms, reference %.1f ms, ratio %.2f (target within 2x)\n", oursMs, refMs,
                oursMs / refMs);
    return different ? 1 : 0;
}
