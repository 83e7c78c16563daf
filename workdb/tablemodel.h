#pragma once
// The table model behind every grid of the pages: typed rows from a read-only query,
// a list of maps or positional records; columns defined by the page; sorting through
// an index permutation, so rows never move.

#include <QAbstractTableModel>
#include <QVariant>
#include <QVector>

#include <vector>

#include "tabledatabase.h"

class QSqlQuery;

namespace vyk {

class TableColumn : public QObject
{
    Q_OBJECT
public:
    enum ColumnType { Str = 0, Dbl = 1, Int = 2, Date = 3, DateTime = 4 };
    Q_ENUM(ColumnType)

    explicit TableColumn(QObject* parent = nullptr) : QObject(parent) {}

    // A new column: texts empty, numbers 0 (width too, until a definition is applied).
    QString title;
    int dataType = Str;
    int view = 0;
    int sort = 0;
    int command = 0;
    int width = 0;
    int minWidth = 0;
    bool visible = true;
    QString role;
    QString dataRef1;
    int dataRefColumn = -1;
};

class TableModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int highlightRow READ getHighlightRow WRITE setHighlightRow NOTIFY highlightRowChanged)

public:
    enum Roles {
        DisplayRole = 0,
        DataTypeRole = 256,
        ViewRole,
        CommandRole,
        HighlightRole,
        VisibleRole,
        Ref1Role,
    };

    explicit TableModel(QObject* parent = nullptr);
    ~TableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void sortData();
    Q_INVOKABLE void beginReset();
    Q_INVOKABLE void endReset();
    Q_INVOKABLE void addRecord(QVariantList theData);
    Q_INVOKABLE bool addFromQuery(QString theSqlQuery, QVariantList parameters);
    Q_INVOKABLE bool addFromList(QVariantList values, bool resetList = true);
    Q_INVOKABLE void setFrontRecords(QVariantList values);
    Q_INVOKABLE void setHighlightRow(int rowNum);
    Q_INVOKABLE int getHighlightRow() const { return m_highlightRow; }
    Q_INVOKABLE void dataNeedSort() { m_sorted = false; }
    Q_INVOKABLE void updateLayout();
    Q_INVOKABLE void setDbRef(vyk::TableDatabase* value);
    Q_INVOKABLE int getColWidth(int columnId) const;
    Q_INVOKABLE void clearColumnsDef();
    Q_INVOKABLE int addColumnDef();
    Q_INVOKABLE void setColumnDef(int columnId, bool withDefaults, QVariantMap colDef);
    Q_INVOKABLE void endUpdateColumns();
    Q_INVOKABLE bool canHideColumns() const { return true; }
    Q_INVOKABLE bool copyRowToClipboard(int row);
    Q_INVOKABLE QString getRowString(int row) const;

signals:
    void highlightRowChanged();

private:
    using Row = QVector<QVariant>;
    enum class Origin { Query, Record };
    // NotRun leaves the rows as they were; FetchFailed shows the rows read so far.
    enum class QueryOutcome { Done, FetchFailed, NotRun };

    QVariant nullOf(int dataType) const;
    QVariant convert(const QVariant& value, int dataType, Origin origin) const;
    Row rowFromMap(const QVariantMap& map) const;
    int storedRow(int displayRow) const;
    void finishReset();
    // Appends rows, telling views outside a reset and keeping the display order in step.
    void appendRows(std::vector<Row>&& rows);
    QVariant cell(int storedRow, int column) const;
    QueryOutcome runQuery(QSqlQuery& query, const QString& sql, const QVariantList& parameters,
                  std::vector<Row>& fetched);

    TableDatabase m_ownDb;
    TableDatabase* m_dbRef; // not owned: the page's database object outlives the model
    bool m_sorted = false;
    bool m_resetting = false; // between beginResetModel and endResetModel
    std::vector<int> m_sortKeys;
    std::vector<TableColumn*> m_columns; // owned
    int m_highlightRow = -1;
    std::vector<Row> m_rows;
    std::vector<int> m_rowOrder;
    QVariantList m_frontRecords;
    const QVariant m_nullStr;
    const QVariant m_nullDbl;
    const QVariant m_nullInt;
    const QVariant m_nullDate;
    const QVariant m_nullDateTime;
};

} // namespace vyk
