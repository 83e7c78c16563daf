/*
 * Keeps a grid's cells as rows of variants and shows them in an order held apart from storage, so
 * sorting rebuilds a list of row numbers and moves no row. Columns come first: they are added,
 * filled in, and then endUpdateColumns resolves their references and sort keys, which the loads
 * rely on. Query results and single records are matched to columns by position, maps by the
 * column's role, and values are converted to the column's type on the way in. A query's rows are
 * read aside under the connection's lock and replace the model's content only after it is
 * released. Loads that replace the content close their model reset before sorting, because the
 * sort opens one of its own.
 */
#include "tablemodel.h"

#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <numeric>

#include "readonlysql.h"

namespace vyk {

namespace {

// An absolute difference: 1.0 and 1.00000005 tie when sorted, and the next key decides.
constexpr double kDblTolerance = 1.1920928955078125e-07;
constexpr int kDefaultWidth = 100;
// Date columns of a query must return text in exactly these forms; records use ISO text instead.
constexpr auto kQueryDateFormat = "yyyy-MM-dd";
constexpr auto kQueryDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

// Both an invalid variant and a typed null count as null; an empty but non-null string does not.
bool isNullValue(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// One sort key with its column's cells pulled out once, so that comparing two rows
// touches plain values instead of variants.
struct SortColumn
{
    // The vectors are indexed by stored row. Of text, real and integer only the one for this type
    // is filled; the others stay empty.
    int type = TableColumn::Str;
    bool ascending = true;
    std::vector<char> isNull;
    std::vector<QString> text;
    std::vector<double> real;
    std::vector<qint64> integer; // Int, the day of a Date, the instant of a DateTime
};

// -1 when a sorts before b on this key, 1 when after, 0 when the next key decides.
int compareOn(const SortColumn& k, int a, int b)
{
    const bool na = k.isNull[a], nb = k.isNull[b];
    if (na || nb) {
        if (na && nb)
            return 0;
        // A null sorts before every value when ascending and after every value when descending.
        const int nullFirst = na ? -1 : 1;
        return k.ascending ? nullFirst : -nullFirst;
    }
    int c = 0;
    switch (k.type) {
    case TableColumn::Str:
        c = QString::compare(k.text[a], k.text[b], Qt::CaseInsensitive);
        break;
    case TableColumn::Dbl: {
        const double x = k.real[a], y = k.real[b];
        // Tested before the order is looked at, so close values tie in either direction.
        if (std::abs(x - y) < kDblTolerance)
            return 0;
        c = x < y ? -1 : (y < x ? 1 : 0);
        break;
    }
    case TableColumn::Int:
    case TableColumn::Date:
    case TableColumn::DateTime:
        c = k.integer[a] < k.integer[b] ? -1 : (k.integer[b] < k.integer[a] ? 1 : 0);
        break;
    // Columns of other types never decide the order.
    default:
        return 0;
    }
    if (c == 0)
        return 0;
    const int order = c < 0 ? -1 : 1;
    return k.ascending ? order : -order;
}

} // namespace

// m_dbRef starts at the model's own plain object, which has no connection, so it can be used
// without a null check. The nulls carry their column type, so an empty cell still tells a view
// what it would hold.
TableModel::TableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_dbRef(&m_ownDb)
    , m_nullStr(QVariant::String)
    , m_nullDbl(QVariant::Double)
    , m_nullInt(QVariant::Int)
    , m_nullDate(QVariant::Date)
    , m_nullDateTime(QVariant::DateTime)
{
}

TableModel::~TableModel()
{
    qDeleteAll(m_columns);
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: items have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QHash<int, QByteArray> TableModel::roleNames() const
{
    return {
        {DisplayRole, "display"},   {DataTypeRole, "dataType"}, {ViewRole, "view"},
        {CommandRole, "command"},   {HighlightRole, "highlight"}, {VisibleRole, "visible"},
        {Ref1Role, "ref1"},
    };
}

// An empty order means rows show as stored. With m_rowOrder {2, 0, 1}, display row 0 is stored row
// 2. The caller checks the range first.
int TableModel::storedRow(int displayRow) const
{
    return m_rowOrder.empty() ? displayRow : m_rowOrder[size_t(displayRow)];
}

QVariant TableModel::cell(int stored, int column) const
{
    const TableColumn* col = m_columns[size_t(column)];
    const Row& row = m_rows[size_t(stored)];
    // A row loaded before a column was added is shorter than the column list; its missing cells
    // read as null.
    const QVariant v = column < row.size() ? row[column] : QVariant();
    if (isNullValue(v))
        return nullOf(col->dataType);
    // Converted again on reading, since a column's type can be changed after its rows were loaded.
    switch (col->dataType) {
    case TableColumn::Str: return v.toString();
    case TableColumn::Dbl: return v.toDouble();
    case TableColumn::Int: return v.toInt();
    case TableColumn::Date: return v.toDate();
    case TableColumn::DateTime: return v.toDateTime();
    default: return v.toString();
    }
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= int(m_columns.size()))
        return QVariant();
    const TableColumn* col = m_columns[size_t(index.column())];
    switch (role) {
    case DisplayRole:
        return cell(storedRow(index.row()), index.column());
    case DataTypeRole:
        return col->dataType;
    case ViewRole:
        return col->view;
    case CommandRole:
        return col->command;
    case HighlightRole:
        // Compares the display position, not the stored row.
        return index.row() == m_highlightRow;
    case VisibleRole:
        return col->visible;
    case Ref1Role:
        // Gives the value of another column in the same row, the one that endUpdateColumns found
        // for dataRef1.
        if (col->dataRefColumn >= 0 && col->dataRefColumn < int(m_columns.size()))
            return cell(storedRow(index.row()), col->dataRefColumn);
        return QString();
    default:
        return QVariant();
    }
}

QVariant TableModel::nullOf(int dataType) const
{
    switch (dataType) {
    case TableColumn::Dbl: return m_nullDbl;
    case TableColumn::Int: return m_nullInt;
    case TableColumn::Date: return m_nullDate;
    case TableColumn::DateTime: return m_nullDateTime;
    default: return m_nullStr;
    }
}

// Origin matters only for dates: "2024-03-05 10:20:30" is the form expected of a query,
// "2024-03-05T10:20:30" that of a record. Text that does not parse gives an invalid date, which
// later reads as null.
QVariant TableModel::convert(const QVariant& value, int dataType, Origin origin) const
{
    if (isNullValue(value))
        return nullOf(dataType);
    switch (dataType) {
    case TableColumn::Str:
        return value.toString();
    case TableColumn::Dbl:
        return value.toDouble();
    case TableColumn::Int:
        return value.toInt();
    case TableColumn::Date:
        return origin == Origin::Query
            ? QDate::fromString(value.toString(), QLatin1String(kQueryDateFormat))
            : QDate::fromString(value.toString(), Qt::ISODate);
    case TableColumn::DateTime:
        return origin == Origin::Query
            ? QDateTime::fromString(value.toString(), QLatin1String(kQueryDateTimeFormat))
            : QDateTime::fromString(value.toString(), Qt::ISODate);
    default:
        // Unknown column types keep their text; they are shown as text and not sorted.
        return value.toString();
    }
}

// Keys that match no column role are dropped, and a column whose role is absent from the map gets
// a typed null, so the row always has one cell per column.
TableModel::Row TableModel::rowFromMap(const QVariantMap& map) const
{
    Row row;
    row.reserve(int(m_columns.size()));
    for (const TableColumn* col : m_columns) {
        const auto it = map.constFind(col->role);
        row.append(it == map.constEnd() ? nullOf(col->dataType)
                                        : convert(it.value(), col->dataType, Origin::Record));
    }
    return row;
}

// Does nothing while m_sorted holds. Otherwise it orders the rows by the keys or, when there are
// none, drops the order so that rows show as loaded again. It must not run inside an open reset.
void TableModel::sortData()
{
    if (m_sorted)
        return;
    if (!m_sortKeys.empty()) {
        const int n = int(m_rows.size());
        if (n == 0) {
            m_sorted = true;
            return;
        }
        std::vector<SortColumn> keys;
        keys.reserve(m_sortKeys.size());
        for (int key : m_sortKeys) {
            // Keys are column numbers from 1, with the sign for the direction, since 0 could not
            // carry one: -3 is column index 2, descending.
            const int column = std::abs(key) - 1;
            SortColumn k;
            k.type = m_columns[size_t(column)]->dataType;
            k.ascending = key > 0;
            k.isNull.resize(size_t(n));
            if (k.type == TableColumn::Str)
                k.text.resize(size_t(n));
            else if (k.type == TableColumn::Dbl)
                k.real.resize(size_t(n));
            else
                k.integer.resize(size_t(n));
            for (int r = 0; r < n; ++r) {
                const Row& row = m_rows[size_t(r)];
                const QVariant v = column < row.size() ? row[column] : QVariant();
                const bool null = isNullValue(v);
                k.isNull[size_t(r)] = null;
                if (null)
                    continue;
                switch (k.type) {
                case TableColumn::Str: k.text[size_t(r)] = v.toString(); break;
                case TableColumn::Dbl: k.real[size_t(r)] = v.toDouble(); break;
                case TableColumn::Int: k.integer[size_t(r)] = v.toInt(); break;
                case TableColumn::Date: k.integer[size_t(r)] = v.toDate().toJulianDay(); break;
                // Days and milliseconds as integers make date comparisons exact and cheap.
                case TableColumn::DateTime: k.integer[size_t(r)] = v.toDateTime().toMSecsSinceEpoch(); break;
                default: break;
                }
            }
            keys.push_back(std::move(k));
        }

        beginResetModel();
        m_rowOrder.resize(size_t(n));
        std::iota(m_rowOrder.begin(), m_rowOrder.end(), 0);
        // The float tolerance makes "equal" non-transitive, which std::sort must not be
        // given; a merge sort stays within bounds and keeps ties in load order.
        std::stable_sort(m_rowOrder.begin(), m_rowOrder.end(), [&keys](int a, int b) {
            // The first key that tells the rows apart decides; when all tie, neither row comes
            // before the other and the stable sort leaves them in stored order.
            for (const SortColumn& k : keys) {
                const int c = compareOn(k, a, b);
                if (c != 0)
                    return c < 0;
            }
            return false;
        });
        endResetModel();
        m_sorted = true;
        return;
    }
    // An earlier sort left an order that no longer applies.
    if (!m_rowOrder.empty()) {
        beginResetModel();
        m_rowOrder.clear();
        endResetModel();
    }
    m_sorted = true;
}

// Opens a reset and empties the rows, but keeps the columns. It must be followed by endReset or
// finishReset, as views wait for the end of a reset.
void TableModel::beginReset()
{
    beginResetModel();
    m_resetting = true;
    // New rows are not in order yet: the sort that ends every load must run.
    m_sorted = false;
    // The highlight is a row position, which means nothing once the rows are replaced.
    m_highlightRow = -1;
    emit highlightRowChanged();
    m_rows.clear();
    m_rowOrder.clear();
}

void TableModel::endReset()
{
    // Closes the reset first, because sortData may begin another and resets do not nest.
    finishReset();
    sortData();
}

void TableModel::finishReset()
{
    m_resetting = false;
    endResetModel();
}

void TableModel::appendRows(std::vector<Row>&& rows)
{
    // An empty range cannot be announced: last would come before first.
    if (rows.empty())
        return;
    // Inside a reset the views re-read everything at its end. Outside one they hear of
    // the new rows, which show after the sorted ones, in load order, until a sort is asked for again;
    // a sorted model lists them in its order so every shown row maps to a stored one.
    const int first = int(m_rows.size());
    // With 5 rows stored and 3 new ones, the range is 5 to 7.
    const int last = first + int(rows.size()) - 1;
    if (!m_resetting)
        beginInsertRows(QModelIndex(), first, last);
    for (Row& row : rows)
        m_rows.push_back(std::move(row));
    // An empty order already maps each row to itself; a filled one must grow with the rows, or
    // storedRow would read past its end.
    if (!m_rowOrder.empty()) {
        for (int r = first; r <= last; ++r)
            m_rowOrder.push_back(r);
    }
    if (!m_resetting)
        endInsertRows();
}

void TableModel::addRecord(QVariantList theData)
{
    Row row;
    row.reserve(int(m_columns.size()));
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const TableColumn* col = m_columns[i];
        // A reference column takes no value of its own but still uses up its position: in columns
        // A, B (reference), C, the third list item goes to C and the second is ignored.
        if (col->dataRefColumn >= 0 || int(i) >= theData.size())
            row.append(nullOf(col->dataType));
        else
            row.append(convert(theData.at(int(i)), col->dataType, Origin::Record));
    }
    std::vector<Row> rows;
    rows.push_back(std::move(row));
    appendRows(std::move(rows));
}

// Runs with the lock held and touches only fetched, never the model's rows. NotRun means that the
// query never started; FetchFailed means that it broke off and fetched holds the rows read until
// then.
TableModel::QueryOutcome TableModel::runQuery(QSqlQuery& query, const QString& sql,
                                              const QVariantList& parameters, std::vector<Row>& fetched)
{
    QString error;
    if (!prepareReadOnly(query, *m_dbRef->getDb(), sql, &error)) {
        qDebug() << "Error querying the db" << error;
        return QueryOutcome::NotRun;
    }
    for (int i = 0; i < parameters.size(); ++i)
        query.bindValue(i, parameters.at(i));
    if (!query.exec()) {
        qDebug() << "Error querying the db" << query.lastError().text();
        return QueryOutcome::NotRun;
    }

    fetched.reserve(100);
    const int columns = int(m_columns.size());
    // Result columns are matched by position. With 5 model columns and 3 in the result, the last
    // two become nulls; surplus result columns are ignored.
    const int available = query.record().count();
    while (query.next()) {
        Row row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            const int type = m_columns[size_t(c)]->dataType;
            row.append(c < available ? convert(query.value(c), type, Origin::Query) : nullOf(type));
        }
        fetched.push_back(std::move(row));
    }
    fetched.shrink_to_fit();
    QueryOutcome outcome = QueryOutcome::Done;
    // next() returns false both at the end and on an error, so only the error state tells them
    // apart.
    if (query.lastError().isValid()) {
        qDebug() << "Error querying the db" << query.lastError().text();
        outcome = QueryOutcome::FetchFailed;
    }
    query.finish();
    return outcome;
}

// When the query does not run, the model keeps its old rows. When reading breaks off midway, the
// rows read so far are shown and the result is still false.
bool TableModel::addFromQuery(QString theSqlQuery, QVariantList parameters)
{
    QSqlDatabase* db = m_dbRef->getDb();
    if (!db) {
        qDebug() << "No database";
        return false;
    }

    // Rows are read aside under the lock; the model changes (and its views hear of it)
    // only after the lock is released.
    std::vector<Row> fetched;
    QueryOutcome outcome;
    m_dbRef->lockForQuery();
    {
        // The inner block destroys the query before the unlock, so no statement on the shared
        // connection outlives the lock.
        QSqlQuery query(*db);
        // Rows are read once from first to last, so Qt need not cache them for moving back. This
        // has to be set before the query runs.
        query.setForwardOnly(true);
        outcome = runQuery(query, theSqlQuery, parameters, fetched);
    }
    m_dbRef->unlockForQuery();
    if (outcome == QueryOutcome::NotRun)
        return false;

    beginReset();
    // Front records are stored ahead of the query's rows; with sort keys set, the sort below may
    // move them. The reset is already open, hence false.
    if (!m_frontRecords.isEmpty())
        addFromList(m_frontRecords, false);
    m_rows.reserve(m_rows.size() + fetched.size());
    for (Row& row : fetched)
        m_rows.push_back(std::move(row));
    m_rows.shrink_to_fit();
    finishReset();
    sortData();
    return outcome == QueryOutcome::Done;
}

// With resetList the values replace the content. Without it they are added to the rows already
// there, and a reset opened by the caller stays open.
bool TableModel::addFromList(QVariantList values, bool resetList)
{
    if (resetList)
        beginReset();
    std::vector<Row> rows;
    rows.reserve(size_t(values.size()));
    for (const QVariant& v : values)
        rows.push_back(rowFromMap(v.toMap()));
    appendRows(std::move(rows));
    if (resetList) {
        finishReset();
        sortData();
    }
    return true;
}

// Takes effect at the next addFromQuery; rows already shown do not change.
void TableModel::setFrontRecords(QVariantList values)
{
    m_frontRecords = values;
}

void TableModel::setHighlightRow(int rowNum)
{
    // Choosing the highlighted row again clears it: 4 and then 4 gives -1.
    m_highlightRow = rowNum == m_highlightRow ? -1 : rowNum;
    emit highlightRowChanged();
}

void TableModel::updateLayout()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    sortData();
}

// Null falls back to the model's own object, which keeps m_dbRef usable. The model does not own
// the object passed in, so it must outlive its use here.
void TableModel::setDbRef(TableDatabase* value)
{
    m_dbRef = value ? value : &m_ownDb;
}

// A negative column gives the default width; a hidden column or one past the end gives 0 and so
// takes no space.
int TableModel::getColWidth(int columnId) const
{
    if (columnId < 0)
        return kDefaultWidth;
    if (columnId >= int(m_columns.size()))
        return 0;
    const TableColumn* col = m_columns[size_t(columnId)];
    return col->visible ? col->width : 0;
}

// Call endUpdateColumns before rows are loaded again: the sort keys and references are column
// indexes, and it is what rebuilds them.
void TableModel::clearColumnsDef()
{
    if (m_columns.empty())
        return;
    beginRemoveColumns(QModelIndex(), 0, int(m_columns.size()) - 1);
    qDeleteAll(m_columns);
    m_columns.clear();
    endRemoveColumns();
}

// Returns the index that setColumnDef takes. The new column has no sort key or resolved reference
// until endUpdateColumns.
int TableModel::addColumnDef()
{
    const int id = int(m_columns.size());
    beginInsertColumns(QModelIndex(), id, id);
    m_columns.push_back(new TableColumn());
    endInsertColumns();
    return id;
}

// Keys present in colDef are applied. Absent ones keep their value, or return to the default when
// withDefaults is set: {width: 80} changes only the width without it, and resets every other
// setting with it. Changes to sort, role and dataRef1 take effect in endUpdateColumns.
void TableModel::setColumnDef(int columnId, bool withDefaults, QVariantMap colDef)
{
    if (columnId < 0 || columnId >= int(m_columns.size()))
        return;
    TableColumn* col = m_columns[size_t(columnId)];
    const auto setInt = [&](const char* key, int& field, int def) {
        const auto it = colDef.constFind(QLatin1String(key));
        if (it != colDef.constEnd())
            field = it.value().toInt();
        else if (withDefaults)
            field = def;
    };
    const auto setText = [&](const char* key, QString& field) {
        const auto it = colDef.constFind(QLatin1String(key));
        if (it != colDef.constEnd())
            field = it.value().toString();
        else if (withDefaults)
            field.clear();
    };
    setInt("width", col->width, kDefaultWidth);
    setInt("minWidth", col->minWidth, 0);
    setText("title", col->title);
    setInt("sort", col->sort, 0);
    setInt("dataType", col->dataType, TableColumn::Str);
    setInt("view", col->view, 0);
    setInt("command", col->command, 0);
    setText("role", col->role);
    const auto vis = colDef.constFind(QStringLiteral("visible"));
    if (vis != colDef.constEnd())
        col->visible = vis.value().toBool();
    else if (withDefaults)
        col->visible = true;
    setText("dataRef1", col->dataRef1);
    // A width of 0 means "not given"; a column is hidden through visible instead.
    if (col->width == 0)
        col->width = kDefaultWidth;
}

// Ends a round of column changes. It rebuilds everything that is stored as a column index, then
// sorts, so it must follow the last setColumnDef.
void TableModel::endUpdateColumns()
{
    for (TableColumn* col : m_columns) {
        col->dataRefColumn = -1;
        if (col->dataRef1.isEmpty())
            continue;
        for (size_t j = 0; j < m_columns.size(); ++j) {
            const QString& role = m_columns[j]->role;
            // Columns without a role cannot be referred to; of several with the same role the
            // first one wins.
            if (!role.isEmpty() && role == col->dataRef1) {
                col->dataRefColumn = int(j);
                break;
            }
        }
    }
    m_sortKeys.clear();
    m_sorted = false;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        // 1 is ascending and 2 descending. Priority follows column order: sort 1 on index 0 and
        // sort 2 on index 2 give the keys {1, -3}.
        if (m_columns[i]->sort == 1)
            m_sortKeys.push_back(int(i) + 1);
        else if (m_columns[i]->sort == 2)
            m_sortKeys.push_back(-(int(i) + 1));
    }
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    sortData();
}

// A row out of range copies "{}" and still returns true.
bool TableModel::copyRowToClipboard(int row)
{
    const QString text = getRowString(row);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text, QClipboard::Clipboard);
        // Some platforms have a second clipboard, filled by selecting text and pasted with the
        // middle button.
        if (clipboard->supportsSelection())
            clipboard->setText(text, QClipboard::Selection);
    }
    return true;
}

// Takes a display row, so the text matches what the grid shows there. A text column "Name" and an
// integer column "Qty" give {"Name": "Bolt", "Qty": 5}. Hidden columns are included.
QString TableModel::getRowString(int row) const
{
    QString out = QStringLiteral("{");
    if (row < 0 || row >= int(m_rows.size()))
        return out + QLatin1Char('}');
    const int stored = storedRow(row);
    bool first = true;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const TableColumn* col = m_columns[i];
        // Columns with a command are left out. The separator depends on first rather than on i, so
        // a skipped leading column leaves no stray comma.
        if (col->command != 0)
            continue;
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        // Untitled columns are named by position from 1, counting skipped ones too: index 2
        // becomes "column_3".
        out += col->title.isEmpty() ? QStringLiteral("\"column_%1\": ").arg(i + 1)
                                    : QStringLiteral("\"%1\": ").arg(col->title);
        const QString value = cell(stored, int(i)).toString();
        const bool quoted = col->dataType == TableColumn::Str || col->dataType == TableColumn::Date
            || col->dataType == TableColumn::DateTime;
        out += quoted ? QLatin1Char('"') + value + QLatin1Char('"') : value;
    }
    return out + QLatin1Char('}');
}

} // namespace vyk
