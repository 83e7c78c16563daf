// Map themes: legend rows, label tables, the permit and variant precomputations and the
// work-zone slots. The variant themes colour each object by how it differs from the original
// copy, which the comparison (datadiff.h, also the change report's) gives.
#include "edimodel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

#include "datadiff.h"
#include "networkstylecache.h"

namespace {

// One theme value with its two texts: format0 is used when the format is 0, format1 for any other
// format.
struct Label
{
    int value;
    const char* format0;
    const char* format1;
};

// Looked up by value, so gaps are allowed and an unlisted number such as 2 reads "Altro". The same
// number can mean different things by format: 50 is "CAB9" in format 0 and "Edificio" otherwise.
const Label kNodeTypeLabels[] = {
    {0, "Altro", "Altro"},
    {1, "Palo", "Palo"},
    {3, "Pozzetto 125x80", "Pozzetto 125x80"},
    {4, "Cameretta", "Cameretta"},
    {5, "Maxipozzetto", "Maxipozzetto"},
    {6, "Shelter", "POP"},
    {7, "Pozzetto 76x40 e 90x70", "Pozzetto 76x40"},
    {8, "Pozzetto 20x20 e 40x40", "Pozzetto 20x20 e 40x40"},
    {11, "Cno", "Pfs"},
    {13, "Edificio", "Altro"},
    {14, "Minishelter", "Altro"},
    {16, "Roe esterno", "Pta facciata"},
    {18, "Roe interrato", "Pta pozzetto"},
    {20, "Pac - pal", "Altro"},
    {21, "Bts", "Altro"},
    {22, "Pozzetto", "Pozzetto"},
    {23, "Pcn", "Altro"},
    {25, "Armadio", "Altro"},
    {26, "Centrale", "Altro"},
    {27, "Edificio", "Altro"},
    {33, "Traliccio", "Altro"},
    {40, "CAB16", "Altro"},
    {41, "CAB24", "Altro"},
    {42, "SH30", "Altro"},
    {43, "SH65", "Altro"},
    {44, "Pozzetto altro operatore", "Altro"},
    {49, "Pozzetto 45x45", "Altro"},
    {50, "CAB9", "Edificio"},
    {51, "Roe Armadietto", "Edificio 1-3 UI"},
    {52, "Roe Interno", "Edificio 4-7 UI"},
    {53, "Altro", "Edificio 8-11 UI"},
    {54, "Altro", "Edificio 12+ UI"},
    {60, "Altro", "Pozzetto virtuale"},
    {61, "Delivery point", "Delivery point"},
    {62, "Access point", "Access point"},
    {63, "Altro", "Pozzetto 90x70"},
};

// The two columns are numbered independently: 5 is "Microtunneling" in format 0 and "Minitrincea"
// otherwise, so a value cannot be read without its format.
const Label kRouteTypeLabels[] = {
    {0, "Altro", "Altro"},
    {1, "Trincea", "Trincea Footway"},
    {2, "Trincea sterrato", "Trincea Asphalt"},
    {3, "Trincea pregiato", "Trincea Grass"},
    {4, "Minitrincea", "Trincea Pregiata"},
    {5, "Microtunneling", "Minitrincea"},
    {6, "Trincea ENEL", "Microtunneling"},
    {7, "TIM INTERRATA", "Microntrincea"},
    {8, "ULTRANET", "Tricea Enel"},
    {9, "MARVESTA interrata", "Tricea TIM"},
    {10, "ILLUMINAZIONE interrata", "Tricea Comune"},
    {11, "ENEL aerea", "Tricea Enel X"},
    {12, "TIM aerea", "Trincea altri operatori"},
    {13, "IMARVESTA aerea", "Enel Area"},
    {14, "ILLUMINAZIONE aerea", "TIM Aerea"},
    {15, "Facciata nuova", "Comune Aerea"},
    {16, "Canaletta FeZn o VTR", "Enel X Aerea"},
    {17, "Adduzione Pac-Pal", "Facciata nuova"},
    {18, "Cat. Altro", "Canaletta"},
    {19, "Altro", "Virtuale"},
};

// The array is taken by reference, so its length comes from the type and a table can grow without
// a count to update. The first matching row wins.
template <std::size_t N>
QString typeLabel(const Label (&table)[N], int format, int value)
{
    for (const Label& label : table)
        if (label.value == value)
            return QString::fromUtf8(format == 0 ? label.format0 : label.format1);
    return QStringLiteral("Altro");
}

// Labels shared by both layers and formats.
QString sharedLabel(int themeKind, int value)
{
    // In these three lists the position is the theme value, so the order must not change and new
    // texts go at the end.
    static const QStringList modified = {"Non modificato", "Variante", "Da salvare"};
    static const QStringList inspection = {"Non collaudato", "Da collaudare", "Collaudato", "Anomalie"};
    static const QStringList permits = {"Non necessario", "Richiesto", "Ottenuto", "Negato", "Non richiesto"};
    const QStringList* list = themeKind == 1 ? &modified : themeKind == 3 ? &inspection : themeKind == 4 ? &permits : nullptr;
    // A value outside the list reads "Altro" instead of indexing past its end.
    if (list)
        return value >= 0 && value < list->size() ? list->at(value) : QStringLiteral("Altro");
    if (themeKind == 6)
        return value == 0 ? QStringLiteral("Variate") : value == 3 ? QStringLiteral("Non necessario") : QStringLiteral("Altro");
    return QStringLiteral("Altro");
}

// Theme 5 uses the texts of 4, and 7 those of 6. This mirrors precalcTheme, which computes both
// themes of a pair in the same way.
int labelKind(int theme)
{
    return theme == 5 ? 4 : theme == 7 ? 6 : theme;
}

// The worse of two permit states: 4 not requested, 3 denied, 1 requested, 2 obtained.
int worsePermit(int stored, int state)
{
    static const int rank[] = {0, 2, 3, 1, 0}; // by state: lower is worse
    // Both states must lie between 0 and 4, as they index the table. Stored 2 has rank 3 and new
    // state 1 has rank 2, so 1 replaces it; with equal ranks the stored state stays.
    return rank[state] < rank[stored] ? state : stored;
}

// A legend row, when the style cache holds its picture.
void appendLegendEntry(QVariantList& legend, const QString& folder, int id, const QString& key, const QString& descr)
{
    const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".png");
    if (QFile::exists(path))
        legend.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("src"), path},
                                  {QStringLiteral("descr"), descr}});
}

// The work zones' legend: one row per zone with a colour slot, titled as the zone.
void appendZoneLegend(QSqlDatabase& db, const QMap<QString, int>& zones, int layerId, const QString& folder,
                      QVariantList& legend)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select titolo from ntt_gr_master where code=:1"));
    int j = 0;
    // The map is walked in the order of the zone codes, not of the slots, so the legend is sorted
    // by code. A code without a group row gets no entry.
    for (auto it = zones.cbegin(); it != zones.cend(); ++it) {
        q.bindValue(0, it.key());
        if (!q.exec() || !q.next())
            continue;
        // The id advances even when the picture is missing and no row is added, so ids can have
        // gaps.
        appendLegendEntry(legend, folder, j++, NetworkStyleCache::styleKey(layerId, 8, it.value(), 0),
                          q.value(0).toString());
    }
    DBase::checkQueryError(QStringLiteral("EdiModel::getTheme"), q, true);
}

// What a node legend row of the type themes adds to its type: the sub-theme (joints, missing
// owner list), then the owner carried in the value's thousands.
QString nodeLegendSuffix(int v, int s)
{
    QString suffix;
    // Sub-themes not listed here, 0 among them, add no text.
    switch (s) {
    case 1: case 6: case 8: suffix += QStringLiteral(" - Giunto"); break;
    case 2: suffix += QStringLiteral(" - Giunto comunale"); break;
    case 3: suffix += QStringLiteral(" - Roe"); break;
    case 4: suffix += QStringLiteral(" - No anagrafica"); break;
    case 7: suffix += QStringLiteral(" - Giunto - No anagrafica"); break;
    default: break;
    }
    // The value 3011 carries owner 3 and adds " - TIM". Values below 2000 and from 6000 up add no
    // owner.
    switch (v >= 1000 ? v / 1000 : 0) {
    case 2: suffix += QStringLiteral(" - Enel"); break;
    case 3: suffix += QStringLiteral(" - TIM"); break;
    case 4: suffix += QStringLiteral(" - Comune"); break;
    case 5: suffix += QStringLiteral(" - Enel X"); break;
    default: break;
    }
    return suffix;
}

} // namespace

QString EdiModel::themeLabelNodi(int format, int themeKind, int value)
{
    // Kind 0 is the object type, with a table per layer. sharedLabel knows the kinds 1, 3, 4 and
    // 6, so 5 and 7 must go through labelKind first or they read "Altro".
    return themeKind == 0 ? typeLabel(kNodeTypeLabels, format, value) : sharedLabel(themeKind, value);
}

QString EdiModel::themeLabelTratte(int format, int themeKind, int value)
{
    return themeKind == 0 ? typeLabel(kRouteTypeLabels, format, value) : sharedLabel(themeKind, value);
}

// Builds the legend from the values held in the loader state, one row per value whose picture
// exists. Layer 0 is the nodes and layer 1 the routes; another layer or a theme above 8 gives an
// empty legend.
QVariantList EdiModel::getTheme(int layerId, int nttTheme)
{
    QVariantList legend;
    const QString folder = NetworkStyleCache::legendFolder();
    QDir().mkpath(folder);
    if ((layerId != 0 && layerId != 1) || nttTheme > 8)
        return legend;
    DbLocker locker(this);
    if (nttTheme == 8) {
        QMap<QString, int> zones;
        {
            // The state mutex is taken inside the database lock and held just for the copy, so the
            // queries and file checks that follow do not hold up its other users.
            QMutexLocker state(&loaderStateMutex);
            zones = m_workSiteColorSlots;
        }
        appendZoneLegend(m_db, zones, layerId, folder, legend);
        return legend;
    }

    QList<QPair<int, int>> pairs;
    {
        QMutexLocker state(&loaderStateMutex);
        const auto& values = layerId == 0 ? m_legendValuesNodi : m_legendValuesTratte;
        pairs = QList<QPair<int, int>>(values.cbegin(), values.cend());
    }
    // Sorted by value and then by sub-theme, so that the legend keeps the same order however the
    // values were collected.
    std::sort(pairs.begin(), pairs.end());
    const int format = m_currentFormat;
    int i = 0;
    for (const auto& [v, s] : pairs) {
        QString label;
        if (nttTheme <= 1 && layerId == 0) {
            // The thousands are cut off for the type and read again for the suffix: in format 0,
            // value 3011 with sub-theme 1 gives "Cno - Giunto - TIM".
            label = themeLabelNodi(format, nttTheme, v < 1000 ? v : v % 1000) + nodeLegendSuffix(v, s);
        } else if (nttTheme <= 1) {
            label = themeLabelTratte(format, nttTheme, v);
        } else if (nttTheme == 2) {
            // Outside format 0 the pair holds two separate facts, decoded from two tables, and a
            // second part of 0 is left out.
            if (format != 0) {
                label = decoValue(QStringLiteral("IDAVANZA"), v, QString(), false);
                if (s != 0)
                    label += QStringLiteral(" - ") + decoValue(QStringLiteral("IDCANTIERE"), s, QString(), false);
            } else {
                // The theme value is one below the key in IDSTATO: value 0 reads entry 1.
                label = decoValue(QStringLiteral("IDSTATO"), v + 1, QString(), false);
            }
        } else {
            label = sharedLabel(labelKind(nttTheme), v);
        }
        appendLegendEntry(legend, folder, i++, NetworkStyleCache::styleKey(layerId, nttTheme, v, s), label);
    }
    return legend;
}

// Prepares the per-object values of the themes that need a pass over the whole project; for themes
// other than 4 to 7 it does nothing.
void EdiModel::precalcTheme(int layer, int theme)
{
    if (theme == 4 || theme == 5) {
        precalcThemePermessi(layer);
    } else if ((theme == 6 || theme == 7) && (layer == 0 || layer == 1)) {
        QMap<int, int> values;
        {
            // The block ends the database lock before setPrecalcTheme is called with the finished
            // map.
            DbLocker locker(this);
            DataDiff diff(&m_db, m_geomFactory, &m_spatialIndex, 0, 2, m_currentFormat);
            if (layer == 0)
                diff.fillThemeNodi(values);
            else
                diff.fillThemeTratte(values);
        }
        setPrecalcTheme(layer, values);
    }
}

// Gives each object that has a necessary permit one state, the worst among its groups. A layer
// other than 0 is treated as the routes.
void EdiModel::precalcThemePermessi(int layer)
{
    const bool nodes = layer == 0;
    QMap<int, int> states;
    {
        DbLocker locker(this);
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // The inner joins return one row per object, group and permit. An object without a
        // necessary permit returns none and so has no entry in the map.
        const QString sql = QStringLiteral(
            "select o.pkid,length(p.dt_richiesta),p.fl_ottenuto from %1 o "
            "inner join %2 g on g.code_ntt=o.code and g.source!=3 "
            "inner join ntt_gr_permesso p on p.code_gr_master=g.code_gr_master and p.source!=3 and p.fl_necessari=1 "
            "where o.source!=3")
                                .arg(nodes ? QStringLiteral("nodi_pt") : QStringLiteral("tratte_ln"),
                                     nodes ? QStringLiteral("ntt_gr_nodi") : QStringLiteral("ntt_gr_tratte"));
        if (q.exec(sql)) {
            while (q.next()) {
                const int obtained = q.value(2).toInt();
                const bool requested = q.value(1).toInt() > 0;
                // An obtained flag of 1 gives 2 and a larger one gives 3. A flag of 0 or null
                // gives 1 with a request date and 4 without; a negative flag gives 3 with a date
                // and 4 without.
                const int state = obtained == 1 ? 2 : obtained > 1 ? 3 : requested ? (obtained == 0 ? 1 : 3) : 4;
                const int id = q.value(0).toInt();
                const auto found = states.find(id);
                // The first state is inserted as it is. Starting from a default 0 would hide the
                // later ones, since 0 already has the lowest rank. For an object with states 2 and
                // then 4, the result is 4.
                if (found == states.end())
                    states.insert(id, state);
                else
                    *found = worsePermit(*found, state);
            }
        }
        // An error is logged and whatever was read is still handed on; after a failed exec that is
        // an empty map.
        if (q.lastError().isValid())
            qDebug() << QStringLiteral("Error on %1: %2").arg(QStringLiteral("EdiModel::precalcThemePermessi"),
                                                               q.lastError().text());
    }
    setPrecalcTheme(nodes ? 0 : 1, states);
}

void EdiModel::resetThemeCache()
{
    // Map and counter change under one lock, so a thread that takes it cannot find an empty map
    // beside the old counter. After this, slots are numbered from 1 again.
    QMutexLocker locker(&loaderStateMutex);
    m_workSiteColorSlots.clear();
    m_nextWorkSiteColorSlot = 1;
}
