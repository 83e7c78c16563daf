#pragma once
// The bill-of-quantities calculator: one short-lived object per workbook export, test run
// or cable-ends query. It builds one row per route-infrastructure record with what the
// price-item scripts see, the cables with the rows they run through in path order, the
// CNO area of every row, and evaluates price-item scripts on its own script engine, which
// runs in a worker process of its own (scriptevaluator.h).
//
// It takes no lock: its owner holds the work-database lock around every fill.

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geometryhelpers.h"

class EdiModel;
class ScriptEvaluator;

namespace geos {
namespace geom {
class Geometry;
}
} // namespace geos

struct ComputoRow
{
    QString infraCode;
    QString routeCode; // "_SUB_<n>" or "_ADDU" appended for sub-routes and added pieces
    QString nodeALabel = QStringLiteral("ND");
    QString nodeBLabel = QStringLiteral("ND");
    QString nodeACode;
    QString nodeBCode;
    int nodeACat = 0, nodeBCat = 0;
    int nodeATipoc = 0, nodeBTipoc = 0;
    int nodeAMat = 0, nodeBMat = 0;
    std::set<int> nodeAFunz, nodeBFunz;
    int nodeAScorta = 0, nodeBScorta = 0;
    int nodeAGiunti = 0, nodeBGiunti = 0;
    QString tipologiaText, categoriaText, superficieText;
    int categoria = 0, tipologia = 0, sedePosa = 0, superficie = 0, proprietario = 0;
    int infrastruttura = 0; // written by the caller before each evaluation
    int cavoProp = 0;       // likewise
    int idCavo = 0;         // likewise
    bool drawn = true;
    int lengthCm = 0;
    double geomLength = 0;               // map units; weight of the cable-path graph
    QMap<QString, QString> cableLabels;  // by cable code
    int ripristinoCm = 0;
    int numTubi = 0, numCavi = 0, numFibre = 0;
    std::map<int, int> tubiByType;
    std::map<int, int> caviByType;
    std::set<QString> cableSet; // {"0000"} when the infrastructure carries no cable
    int cnoId = 0;
};

struct ComputoCable
{
    QString code;
    int ownerId = 0;
    int cableTypeId = 0;
    QString notes;
    std::set<int> rowSet;
    QVector<int> orderedRows;
    QString startNode;
    QString endNode;
};

// One evaluation of an item on a row, with what the caller writes into the row for it.
struct VoceCall
{
    int row = 0;
    int infrastruttura = 0;
    int idCavo = 0;
    int cavoProp = 0;
    bool nodeACounted = false;
    bool nodeBCounted = false;
};

struct VoceResult
{
    bool applies = false;
    double value = 0;
    QString error; // the first script error; empty when there is none
};

struct CnoArea
{
    int key = 0;
    QString code;
    std::unique_ptr<geos::geom::Geometry> geometry; // none for key 0
    CnoArea();
    ~CnoArea();
    CnoArea(CnoArea&&) noexcept;
    CnoArea& operator=(CnoArea&&) noexcept;
};

class CalcComputo
{
public:
    // The pseudo cable of the rows whose infrastructure carries no cable.
    static const QString kNoCable;

    // workDb may be null for a calculator that only evaluates test data.
    explicit CalcComputo(EdiModel* workDb);
    ~CalcComputo();
    CalcComputo(const CalcComputo&) = delete;
    CalcComputo& operator=(const CalcComputo&) = delete;

    // filtro: 0 per cable (walks the cable paths), 1 totals only, 2 per CNO area.
    bool fillTratte(const QString& cableCode, int filtro);
    bool fillTratta(const QString& infraCode, ComputoRow& row, const QByteArray& routeGeometry);
    bool fillTrattaByTestData(const QString& json);
    int getNumTubi(const QString& infraCode, std::map<int, int>& tubesByType);
    int getNumCavi(const QString& infraCode, std::map<int, int>& cablesByType, std::set<QString>& cableSet);
    int getNumFibre(const QString& infraCode);
    int nodeAtPoint(const vyk::GPoint& p, int excludeKey);

    bool assignCavi(int filtro);
    bool walkCavo(ComputoCable& cable, int filtro);
    bool assignCNO();

    // Whether the item applies to the row; value gets its quantity. errorText gets the
    // first script error and is left alone when there is none.
    bool evaluateVoce(int row, double& value, const QString& jsElig, const QString& jsValue, QString& errorText,
                      bool nodeACounted, bool nodeBCounted);
    // The item on many calls at once, in order, as evaluateVoce on each call's row with the
    // call's infrastructure flag and cable fields (the rows are not written).
    QVector<VoceResult> evaluateVoci(const QString& jsElig, const QString& jsValue, const QVector<VoceCall>& calls);
    // The next evaluation starts a new item: the script engine's own objects (Math, the
    // prototypes, the global functions) are put back first; the globals scripts made stay.
    void beginItem();
    // Limit of one script call (the setting "pricing/script_time_ms", 2 s, unless changed).
    void setScriptTimeLimit(std::chrono::milliseconds limit);
    // Memory bound of the scripts (the setting unless changed).
    void setScriptMemoryLimit(std::int64_t bytes);
    // Whether the item was stopped once, at the time limit or the memory bound, or ended its
    // script engine (it is not run again; already logged).
    bool isStopped(const QString& jsElig, const QString& jsValue) const;
    // Why, in Italian; empty when it was not stopped.
    QString stopReason(const QString& jsElig, const QString& jsValue) const;
    // Distinct script texts compiled so far by the current engine.
    int compiledScripts() const;
    // Script engines made so far (a new one replaces an engine a script filled).
    int scriptEngines() const;
    // Script worker processes started so far.
    int scriptWorkers() const;

    QVector<ComputoRow>& rows() { return m_rows; }
    // Per row, its infrastructure code and its two node codes as small numbers, equal codes
    // equal numbers, for the bill's "first met" flags; made once for the rows of a fill.
    struct RowKeys
    {
        int infra = 0;
        int nodeA = 0;
        int nodeB = 0;
    };
    const std::vector<RowKeys>& rowKeys();
    // How many distinct infrastructure and node codes the rows hold.
    int infraKeyCount()
    {
        rowKeys();
        return m_infraKeyCount;
    }
    int nodeKeyCount()
    {
        rowKeys();
        return m_nodeKeyCount;
    }
    // The cables in the cable order, for the bill's pairs.
    const QVector<const ComputoCable*>& cablesInOrder() const { return m_cablesInOrder; }
    const QVector<ComputoRow>& rows() const { return m_rows; }
    const QHash<QString, ComputoCable>& cables() const { return m_cables; }
    const QStringList& cableOrder() const { return m_cableOrder; }
    const std::map<int, CnoArea>& cnoAreas() const { return m_cnoAreas; }

private:
    struct FillStatements;
    struct NodeEnd;
    FillStatements& statements();
    // What a row takes from the node at one of its ends, read once per fill; null (logged)
    // after a database error.
    const NodeEnd* nodeEnd(int key);
    // Read once per fill: 0 type, 1 category, 2 laying-surface text; a node's point.
    QString decoText(int table, int id);
    bool nodePoint(int key, vyk::GPoint& point);
    void clearRows();
    // The virtual node of the highest key within a metre of p, other than excludeKey; -1 if none.
    int virtualNodeNear(const vyk::GPoint& p, int excludeKey) const;
    void addVirtualNode(int key, const vyk::GPoint& p);

    EdiModel* m_workDb; // not owned
    std::unique_ptr<FillStatements> m_fill;
    QVector<ComputoRow> m_rows;
    QHash<QString, ComputoCable> m_cables;
    QStringList m_cableOrder;
    QVector<const ComputoCable*> m_cablesInOrder; // into m_cables, made as a fill ends
    std::vector<RowKeys> m_rowKeys;               // made when first asked after a fill
    int m_infraKeyCount = 0;
    int m_nodeKeyCount = 0;
    std::map<int, CnoArea> m_cnoAreas;
    std::unique_ptr<ScriptEvaluator> m_scripts;
    int m_virtualBase = 0;
    int m_virtualCounter = 0;
    QMap<int, QString> m_virtualCodes;
    // The virtual nodes' points by the metre square they lie in, so a route end finds its
    // neighbours in nine squares; points beyond the squares' range are kept apart and
    // checked one by one, points that are no number match nothing and are not kept.
    std::unordered_map<std::int64_t, std::vector<std::pair<int, vyk::GPoint>>> m_virtualCells;
    std::vector<std::pair<int, vyk::GPoint>> m_virtualFar;
};
