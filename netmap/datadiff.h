#pragma once
// Comparison of the work tables with their "_orig" copies, object by object (an object is
// a row, identified by its code): new, deleted, unchanged or modified, with the changed
// columns. Used by the change report and lists and by the map's variant themes: the
// comparison lives here, below both; the change report's workbook (exportReport and its
// sheets) is written in reports/datadiff_report.cpp.
//
// One DataDiff serves one run on the GUI thread; the caller holds the work-database lock
// for the whole run. It never writes to the database.

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include "geometryhelpers.h"

class DecoCache;
class QImage;
class NttSpatialIndex;
class QSqlDatabase;
class QSqlQuery;
class SqliteQuery;
class QVariant;
class XlsxWorkbook;
struct lxw_format;
struct lxw_worksheet;

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
} // namespace geom
namespace io {
class WKBReader;
}
} // namespace geos

enum DiffSlot {
    SlotNodes,
    SlotRoutes,
    SlotNodiInf,
    SlotNodiRete,
    SlotTerminazione,
    SlotTratteInf,
    SlotTubiInTratte,
    SlotTratteTubi,
    SlotCount
};

enum DiffState { DiffNotCompared = 0, DiffSame = 1, DiffChanged = 2, DiffNew = 3, DiffDeleted = 4 };

enum DiffColumnKind { DiffInteger = 0, DiffReal = 1, DiffText = 2, DiffPoint = 3, DiffGeometry = 4 };

enum InspectionFlag { InspectToDo = 1, InspectDone = 2, InspectAnomaly = 4 };

// The flags of an inspection record from its fl_da_coll, fl_zaruruza and fl_anomalia.
inline int inspectionFlags(int toDo, int done, int anomaly)
{
    return (toDo > 0 ? InspectToDo : 0) | (done > 0 ? InspectDone : 0) | (anomaly > 0 ? InspectAnomaly : 0);
}

struct DiffColumn
{
    QString name;
    DiffColumnKind kind;
};

// One table of the report's comparison plan, in the plan's order.
struct DiffTablePlan
{
    QString table;
    DiffSlot slot;
    QList<DiffColumn> columns;
};

struct DiffEntry
{
    int state = DiffNotCompared;
    QSet<QString> parents;
    QMap<QString, QPair<QString, QString>> changes; // column -> (working, original)
    int inspection = 0;
    qint64 asBuiltLength = 0;  // routes: centimetres of the original copy
    qint64 measuredLength = 0; // routes: centimetres of the working copy
    int category = 0;
    int typology = 0;
    QString notes;
    QString label;
};

class DataDiff
{
public:
    enum Mode { FullList = 0, InspectionList = 1, Differences = 2 };

    DataDiff(QSqlDatabase* db, const geos::geom::GeometryFactory* factory, NttSpatialIndex* index, int nodeTree,
             int mode, int format);
    ~DataDiff();
    DataDiff(const DataDiff&) = delete;
    DataDiff& operator=(const DataDiff&) = delete;

    bool enumerateTableObjects(const QString& table, DiffSlot slot);
    bool checkTableRecords(const QString& table, DiffSlot slot, const QList<DiffColumn>& columns);
    // One column of an object: the working and the original value. True when equal;
    // a difference is recorded under the column's name.
    bool compareField(const QVariant& work, const QVariant& orig, const DiffColumn& column,
                      QMap<QString, QPair<QString, QString>>& changes);
    bool fillParentCode();
    QString nearestNodeLabel(const vyk::GPoint& point, SqliteQuery& nodeLabel);
    QString routeEndsLabel(const QByteArray& wkb, SqliteQuery& nodeLabel);

    // pkid -> 3 for every node / route whose drawing or main attributes changed.
    bool fillThemeNodi(QMap<int, int>& out);
    bool fillThemeTratte(QMap<int, int>& out);

    // The report's enumerations, parents and (differences mode) comparisons.
    bool runReportPlan();
    static const QList<DiffTablePlan>& reportPlan();
    // The differences workbook or a list: "" when written, "KO" otherwise.
    QString exportReport(const QString& basePath);
    bool writeWorkbook(const QString& path);

    // Draws a photo's notes (the gr_notes JSON) over the image; false when the notes
    // cannot be read. Without a painter, the photo sheets show the photos as they are.
    using NotesPainter = std::function<bool(QImage& image, const QString& notes)>;
    void setNotesPainter(NotesPainter painter) { m_notesPainter = std::move(painter); }

    const QMap<QString, DiffEntry>& entries(DiffSlot slot) const { return m_slots[slot]; }
    int mode() const { return m_mode; }

    // The cell formats of an open workbook.
    struct Formats;

private:
    struct Sheet;

    bool fillTheme(DiffSlot mainSlot, const QString& mainTable, DiffSlot infSlot,
                   const QString& infTable, const QList<DiffColumn>& mainColumns, const QList<DiffColumn>& infColumns,
                   QMap<int, int>& out);
    std::unique_ptr<geos::geom::Geometry> readGeometry(const QByteArray& wkb);
    // Runs q, whose first column is an object's code, and hands the slot's entry of each row
    // to `row` (rows of objects the slot lacks are skipped); false, logged, on a database
    // failure. Rows read in code order meet the entries in the map's own order.
    template <class Row>
    bool forEachObjectRow(DiffSlot slot, SqliteQuery& q, const char* caller, Row row);
    bool fillInspections(DiffSlot slot, const char* table);
    static QString inspectionLabel(int flags);
    QString categoryText(const DiffEntry& entry, bool routes);

    void exportElenco(XlsxWorkbook& book, Formats& f, bool routes);
    void exportMisureTratte(XlsxWorkbook& book, Formats& f);
    void exportAnomalie(XlsxWorkbook& book, Formats& f, bool routes);
    // False, the failure noted, at the first photo that cannot be read, drawn or inserted.
    bool exportFoto(XlsxWorkbook& book, Formats& f, bool routes);
    bool exportListaTratte(XlsxWorkbook& book, Formats& f);
    bool exportListaNodi(XlsxWorkbook& book, Formats& f);
    template <class WriteRow>
    bool forEachListed(SqliteQuery& rows, int flagsColumn, const char* caller, WriteRow write);
    bool failedList(const char* caller, const SqliteQuery& q);
    bool chosen(const DiffEntry& entry) const { return entry.inspection != 0; }

    // The label and point of a live node by its key, for the nearest-node search.
    static const char* const kNodeLabelSql;

    QSqlDatabase* m_db;                          // the model's, not owned
    const geos::geom::GeometryFactory* m_factory; // the model's, not owned
    NttSpatialIndex* m_index;                    // the model's, not owned
    int m_nodeTree;
    int m_mode;
    int m_format;
    std::unique_ptr<DecoCache> m_deco;
    std::unique_ptr<geos::io::WKBReader> m_reader;
    QMap<QString, DiffEntry> m_slots[SlotCount];
    NotesPainter m_notesPainter;
};
