#pragma once
// Internals of the schema pass shared by its files: the context handed to each table
// creator and the creators themselves. Not part of the model's interface.

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <initializer_list>

class EdiModel;

namespace schema {

struct IndexDef
{
    const char* suffix; // appended to the table name: "_ix1", "_node", ...
    const char* columns;
    bool unique = false;
};

// The pass's state as the creators see it. CREATE, index and update statements run on the
// shared statement, so that the pass finds the last failure there; column additions go
// through the model's primitives, which log their own failures.
class Context
{
public:
    Context(EdiModel& model, QSqlDatabase& db, QSqlQuery& shared) : m_model(model), m_db(db), m_q(shared) {}

    EdiModel& model() { return m_model; }
    QSqlQuery& statement() { return m_q; }

    // Exact-case match among the database's tables (views and system tables excluded).
    bool tableExists(const QString& table) const;
    // Prepare, then run, on the shared statement.
    bool run(const QString& sql);
    // CREATE TABLE with the columns, then (when codeIndex) the unique index "<table>_uk1" on
    // code and the further indexes in order, each only after the previous one succeeded.
    bool create(const QString& table, const QString& columns, std::initializer_list<IndexDef> indexes = {},
                bool codeIndex = true);
    bool createIndex(const QString& table, const IndexDef& index);
    bool addColumn(const QString& table, const QString& column, const QString& declaration);
    // Adds each column with the same declaration, stopping at the first failure.
    bool addColumns(const QString& table, std::initializer_list<const char*> columns, const char* declaration);
    bool hasColumn(const QString& table, const QString& column);

private:
    EdiModel& m_model;
    QSqlDatabase& m_db;
    QSqlQuery& m_q;
};

// The seven header columns, with a parent-code column after `code` when given.
QString rowHeader(const char* parentColumn = nullptr);
// A column list in which "Int0" stands for INTEGER NOT NULL DEFAULT 0.
QString columns(const char* list);
extern const char* const kGeometryBlock;

// Network element tables (each also called for its "_orig" copy).
bool createNodiPt(Context& c, const QString& name);
bool createNodiInf(Context& c, const QString& name, bool abLayout);
bool createNodiRete(Context& c, const QString& name);
bool createNodiReteAb(Context& c, const QString& name);
bool createNodiItems(Context& c, const QString& name);
bool createNodiSheath(Context& c, const QString& name);
bool createRoeCivici(Context& c, const QString& name);
bool createTratteLn(Context& c, const QString& name);
bool createTratteInf(Context& c, const QString& name, bool abLayout);
bool createTratteTubi(Context& c, const QString& name);
bool createTratteTubiAb(Context& c, const QString& name);
bool createTubiInTratte(Context& c, const QString& name);
bool createCollcavo(Context& c, const QString& name);
bool createTratteCavo(Context& c, const QString& name);
bool createSheath(Context& c, const QString& name);
bool createTratteSheath(Context& c, const QString& name);
bool createTerminazione(Context& c, const QString& name);
bool createTerminazioneDrop(Context& c, const QString& name);
bool createTerminazioneNodi(Context& c, const QString& name);

// Inspections, groups, documents, registry, attachments, layers, variants, prices, session.
bool createZaruruza(Context& c, const QString& name);
bool createNttGrMaster(Context& c, const QString& name);
bool createNttGrMembers(Context& c, const QString& name);
bool createNttGrPermesso(Context& c, const QString& name);
bool createNttGrDoc(Context& c, const QString& name);
bool createDocStorage(Context& c, const QString& name);
bool createAnagrafica(Context& c, const QString& name);
bool createAnagraficaNodi(Context& c, const QString& name);
bool createPhotos(Context& c, const QString& name, const QString& parentColumn);
bool createLayer(Context& c, const QString& name, bool isGrafo);
bool createVariantiNtts(Context& c, const QString& name);
bool createComputoLotti(Context& c);
bool createComputoVoci(Context& c);
bool createSyncMetadata(Context& c);

// Decode tables: the list in creation order, and steps 15a to 15f of the pass.
const QStringList& decodeTables();
bool createDecodeTables(Context& c, bool ok);

// Every table the pass creates (for checking names that arrive from QML).
const QStringList& allTables();

} // namespace schema
