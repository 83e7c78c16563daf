#pragma once
// Quantities of a format-1 project by kind of work, without prices. Nine fixed queries map
// their rows to bill lines by a key of the row's attributes, so that equal rows add up on
// one line, in one of four progress columns chosen by the row's progress state.
//
// It takes no lock: its owner holds the work-database lock around the fills.

#include <QMap>
#include <functional>
#include <QString>

class QSqlDatabase;
class QSqlQuery;
class DecoCache;

struct BoqRow
{
    int id = 0;
    QString description;
    QString unit; // "numero" (records) or "mt" (centimetres)
    int asBuilt = 0;
    int underConstruction = 0;
    int designed = 0;
    int realised = 0;
};

class BoqController
{
public:
    explicit BoqController(QSqlDatabase* db); // not owned

    // Each is true when its statement was prepared and run.
    bool fillNodi();
    bool fillBuildings();
    bool fillGiunti();
    bool fillSnodi();
    bool fillTratteInterrate();
    bool fillTratteAeree();
    bool fillTratteProprietario();
    bool fillMinitubi();
    bool fillCavi();
    // The nine in order, stopping at the first failure.
    bool fillAll();

    int addRow(const QString& key, const QString& description, const QString& unit);
    void addQuantity(int lineId, int amount, int progressState);

    const QMap<int, BoqRow>& lines() const { return m_lines; }

    // Size class of a building by its housing units, and the class's text.
    static int buildingClass(int housingUnits);
    static QString buildingClassText(int sizeClass);

private:
    // Runs one statement with a decode cache of its own and hands every row to addLine.
    bool fill(const char* operation, const char* sql,
              const std::function<void(const QSqlQuery&, DecoCache&)>& addLine);
    // The line of the key; a new one, described now, when the key is new.
    int lineFor(const QString& key, const QString& unit, const std::function<QString()>& describe);

    QSqlDatabase* m_db;
    QMap<int, BoqRow> m_lines;
    QMap<QString, int> m_keys;
    int m_nextId = 1;
};
