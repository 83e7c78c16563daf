#pragma once
// Stand-in for the bill-of-quantities calculator: the class-wide model pointer that
// start-up sets before QML is loaded, and the cable rows that the cable form asks for.
// The route walk is not built yet, so no cable row is ever found.

#include <QMap>
#include <QString>

class EdiModel;

class CalcComputo
{
public:
    // The fields of a cable row that the cable form reads: the two ends of its path.
    struct CableRow
    {
        QString startNode;
        QString endNode;
    };

    // Takes no lock: the caller holds the work-database lock while it uses the calculator.
    explicit CalcComputo(EdiModel* workDb) : m_workDb(workDb) {}

    // Loads the routes and cable rows of one cable (or of all with an empty code); mode 0
    // sets the end nodes of each cable row. false while the calculator is not built.
    bool fillTratte(const QString& cableCode, int mode);

    // Keyed by cable code.
    const QMap<QString, CableRow>& cableRows() const { return m_cables; }

    static EdiModel* model;

private:
    EdiModel* m_workDb; // not owned
    QMap<QString, CableRow> m_cables;
};
