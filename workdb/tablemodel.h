#pragma once
// Stand-ins for the grid table model and its column definitions: registered so that
// pages can create them; they hold no rows yet.

#include <QAbstractTableModel>

namespace vyk {

class TableColumn : public QObject
{
    Q_OBJECT
public:
    explicit TableColumn(QObject* parent = nullptr) : QObject(parent) {}
};

class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    int rowCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 0; }
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
};

} // namespace vyk
