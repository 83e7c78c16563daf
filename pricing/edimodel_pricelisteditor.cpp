// The price-list editor's requests to the project server and their replies, the stored lots
// of the project's format, and the test run of one price item on invented data.
#include "edimodel.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <limits>

#include "calccomputo.h"
#include "repeatedkeys.h"

namespace {

// Normalises a key before it is sent: " a1 " becomes "A1". A missing entry gives an empty string.
QString code(const QVariantMap& m, const char* key)
{
    return m.value(QLatin1String(key)).toString().trimmed().toUpper();
}

QString trimmed(const QVariantMap& m, const char* key)
{
    return m.value(QLatin1String(key)).toString().trimmed();
}

// Sends an optional text as JSON null when nothing but blanks is left after trimming, so the
// server gets no empty strings for it.
QJsonValue trimmedOrNull(const QVariantMap& m, const char* key)
{
    const QString t = trimmed(m, key);
    return t.isEmpty() ? QJsonValue() : QJsonValue(t);
}

// Scripts keep their blanks.
QJsonValue asGivenOrNull(const QVariantMap& m, const char* key)
{
    // Only a truly empty text becomes null here. A script made of blanks alone is sent as it
    // stands, unlike in trimmedOrNull.
    const QString t = m.value(QLatin1String(key)).toString();
    return t.isEmpty() ? QJsonValue() : QJsonValue(t);
}

// The service takes a list of rows, so the single row is wrapped as a list of one. Deleting lot
// "A1" sends {"data":[["A1"]]}.
QByteArray body(const QJsonArray& row)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonArray{row}}}).toJson(QJsonDocument::Compact);
}

QString textAt(const QJsonArray& row, int i)
{
    // An index past the end gives an undefined value, which is no string, so a row cut short
    // yields empty texts for its last fields.
    const QJsonValue v = row.at(i);
    return v.isString() ? v.toString() : QString(QLatin1String(""));
}

qint64 integerAt(const QJsonArray& row, int i)
{
    const QJsonValue v = row.at(i);
    // JSON numbers are doubles, and the cast drops a fraction: 12.9 gives 12. Text, null and
    // absent fields give 0.
    return v.isDouble() ? qint64(v.toDouble()) : 0;
}

// Turns a lot from the server into the map the editor pages use. Position 4 holds a time and is
// passed over, which is why formato is read from 5. The indexes must stay in step with
// kLotPositions.
QVariantMap lotRow(const QJsonValue& v)
{
    const QJsonArray r = v.toArray();
    return {{"code", textAt(r, 0)},         {"intervento", textAt(r, 1)},  {"lotto", textAt(r, 2)},
            {"descrizione", textAt(r, 3)},  {"formato", integerAt(r, 5)},  {"sql_group_1", textAt(r, 6)},
            {"sql_group_2", textAt(r, 7)}};
}

// Reads the nine positions checked by kItemPositions. computoSaveVoce sends an item in the same
// order, so a new field has to be added in all three places.
QVariantMap itemRow(const QJsonValue& v)
{
    const QJsonArray r = v.toArray();
    return {{"code_lotto", textAt(r, 0)},  {"code", textAt(r, 1)},    {"descrizione", textAt(r, 2)},
            {"uom", textAt(r, 3)},         {"prezzo_cent", integerAt(r, 4)}, {"jsElig", textAt(r, 5)},
            {"jsValue", textAt(r, 6)},     {"testData", textAt(r, 7)}, {"total_formula", textAt(r, 8)}};
}

// Describes one input of the test run. name is the JSON key and label the text shown for it. With
// list set the value is text and defaultValue is not used; otherwise it is an integer.
struct TestVariable
{
    const char* name;
    const char* label;
    bool list;
    int defaultValue;
};

// The order here is the order of the rows in the editor. saveComputoTestData leaves out values
// equal to their default, so changing a default also changes how data already saved is loaded:
// without a t_lung key the length reads as 200.
const TestVariable kTestVariables[] = {
    {"t_gis", "Tratta disegnata", false, 1},
    {"t_cat", "Tratta ID Categoria", false, 0},
    {"t_tipo", "Tratta ID Tipologia", false, 0},
    {"t_sede", "Tratta ID Sede Posa", false, 0},
    {"t_sup", "Tratta ID Sup. Posa", false, 0},
    {"t_prop", "Tratta ID Proprietario", false, 0},
    {"t_lung", "Tratta Lunghezza (m)", false, 200},
    {"infrastruttura", "1 = Computo anche infrastruttura; 0 = Computo solo cavo", false, 1},
    {"id_cavo", "Cavo ID", false, 0},
    {"cavo_prop", "Cavo ID proprietario", false, 0},
    {"a_cat", "Nodo A ID Categoria", false, 0},
    {"b_cat", "Nodo B ID Categoria", false, 0},
    {"a_tipoc", "Nodo A ID Tipo chiusino", false, 0},
    {"b_tipoc", "Nodo B ID Tipo chiusino", false, 0},
    {"a_mat", "Nodo A ID Materiale", false, 0},
    {"b_mat", "Nodo B ID Materiale", false, 0},
    {"a_scorta", "Nodo A Scorta", false, 0},
    {"b_scorta", "Nodo B Scorta", false, 0},
    {"tubi", "Elenco ID Tubo", true, 0},
    {"cavi", "Elenco ID Cavo", true, 0},
    {"a_funz", "Nodo A elenco funzioni", true, 0},
    {"b_funz", "Nodo B elenco funzioni", true, 0},
};

int testDefault(const QString& name)
{
    for (const TestVariable& v : kTestVariables) {
        if (name == QLatin1String(v.name))
            return v.defaultValue;
    }
    // An unknown name counts as having default 0, so saveComputoTestData drops it at 0 and writes
    // it at any other value.
    return 0;
}

} // namespace

// ------------------------------------------------------------------ requests

bool EdiModel::computoAskLotti()
{
    // Only sends the request, so true does not mean success. The tag comes back with the reply and
    // leads onOtherNetworkReply to replyGetLotti, which emits lottiReady. The tag must match the
    // name in its parser table.
    sendServiceGet(QStringLiteral("/getLotti"), {}, QStringLiteral("getLotti"));
    return true;
}

bool EdiModel::computoAskVoci(QString code_lotto)
{
    sendServiceGet(QStringLiteral("/getVoci"), {{QStringLiteral("lotto"), code_lotto}}, QStringLiteral("getVoci"));
    return true;
}

bool EdiModel::computoSaveLotto(QVariantMap toSave)
{
    // The position of each value is its meaning. This row has no time field, so formato goes out
    // at position 4, while in the rows received from getLotti it is at 5.
    const QJsonArray row{code(toSave, "code"),
                         code(toSave, "intervento"),
                         code(toSave, "lotto"),
                         trimmed(toSave, "descrizione"),
                         toSave.value(QStringLiteral("formato")).toInt(),
                         trimmedOrNull(toSave, "sql_group_1"),
                         trimmedOrNull(toSave, "sql_group_2")};
    sendServicePostJson(QStringLiteral("/setLotti"), body(row), QStringLiteral("setLotti"));
    return true;
}

bool EdiModel::computoSaveVoce(QVariantMap toSave)
{
    // The price travels as whole cents. The last four fields are scripts or test data, so their
    // blanks are kept and only an empty one becomes null.
    const QJsonArray row{code(toSave, "code_lotto"),
                         code(toSave, "code"),
                         trimmed(toSave, "descrizione"),
                         trimmed(toSave, "uom"),
                         toSave.value(QStringLiteral("prezzo_cent")).toLongLong(),
                         asGivenOrNull(toSave, "jsElig"),
                         asGivenOrNull(toSave, "jsValue"),
                         asGivenOrNull(toSave, "testData"),
                         asGivenOrNull(toSave, "total_formula")};
    sendServicePostJson(QStringLiteral("/setVoci"), body(row), QStringLiteral("setVoci"));
    return true;
}

bool EdiModel::computoDelLotto(QString code_lotto)
{
    // The code is normalised as in computoSaveLotto. Otherwise a lot typed as " a1 " and saved as
    // "A1" would not be found for deletion.
    sendServicePostJson(QStringLiteral("/delLotti"), body({code_lotto.trimmed().toUpper()}),
                        QStringLiteral("delLotti"));
    return true;
}

bool EdiModel::computoDelVoce(QString code_lotto, QString code_voce)
{
    // An item code is sent together with its lot, both normalised as when the item was saved.
    sendServicePostJson(QStringLiteral("/delVoci"),
                        body({code_lotto.trimmed().toUpper(), code_voce.trimmed().toUpper()}),
                        QStringLiteral("delVoci"));
    return true;
}

// ------------------------------------------------------------------ replies

bool EdiModel::onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId)
{
    Q_UNUSED(requestId)
    using Parser = void (EdiModel::*)(QNetworkReply*);
    // Links each request tag to its parser. A new request needs an entry here under the tag it was
    // sent with, or its reply goes unrecognised.
    static const std::pair<const char*, Parser> parsers[] = {
        {"getLotti", &EdiModel::replyGetLotti}, {"setLotti", &EdiModel::replySetLotti},
        {"getVoci", &EdiModel::replyGetVoci},   {"setVoci", &EdiModel::replySetVoci},
        {"delVoci", &EdiModel::replyDelVoci},   {"delLotti", &EdiModel::replyDelLotti},
    };
    for (const auto& [name, parser] : parsers) {
        if (tag == QLatin1String(name)) {
            (this->*parser)(reply);
            return true;
        }
    }
    // False tells the caller that the tag belongs to none of these requests and that the reply was
    // not touched.
    return false;
}

// Shared by the four save and delete replies, which differ only in the signal they pass as a
// member pointer. A null reply is reported as a failure with an empty error text.
void EdiModel::emitStatusReply(QNetworkReply* reply, void (EdiModel::*signal)(bool, QString))
{
    QString error;
    const bool ok = reply && statusReplyOk(reply, error);
    emit(this->*signal)(ok, error);
}

void EdiModel::replySetLotti(QNetworkReply* reply)
{
    emitStatusReply(reply, &EdiModel::setLottiReady);
}

void EdiModel::replySetVoci(QNetworkReply* reply)
{
    emitStatusReply(reply, &EdiModel::setVociReady);
}

void EdiModel::replyDelLotti(QNetworkReply* reply)
{
    emitStatusReply(reply, &EdiModel::delLottiReady);
}

void EdiModel::replyDelVoci(QNetworkReply* reply)
{
    emitStatusReply(reply, &EdiModel::delVociReady);
}

namespace {

using replyfields::Kind;

// The rows of the lot and item lists, as the editor pages read them.
const std::vector<Kind> kLotPositions = {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::WireTimeOrEmpty,
                                         Kind::Int,  Kind::Text, Kind::Text};
// The expected type of each position of an item: all text but the price at 4. itemRow reads by the
// same positions.
const std::vector<Kind> kItemPositions = {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Int,
                                          Kind::Text, Kind::Text, Kind::Text, Kind::Text};

} // namespace

void EdiModel::replyGetLotti(QNetworkReply* reply)
{
    // Lots and items share m_serverList, so each list reply replaces whatever the other left
    // there. Clearing first means that a failed reply leaves an empty list and not old rows.
    m_serverList.clear();
    QJsonObject object;
    QString error;
    if (!reply || !readReply(reply, "data", object, error, rowsOf("data", kLotPositions, 4))) {
        emit lottiReady(false, error);
        return;
    }
    // The list is complete before lottiReady goes out, so a receiver may read it at once.
    for (const QJsonValue& v : object.value(QLatin1String("data")).toArray())
        m_serverList.append(lotRow(v));
    emit lottiReady(true, QString());
}

void EdiModel::replyGetVoci(QNetworkReply* reply)
{
    m_serverList.clear();
    QJsonObject object;
    QString error;
    // The null test comes first, as readReply is handed the reply itself. On failure its error
    // text goes on with vociReady and the list stays empty.
    if (!reply || !readReply(reply, "data", object, error, rowsOf("data", kItemPositions, 4))) {
        emit vociReady(false, error);
        return;
    }
    for (const QJsonValue& v : object.value(QLatin1String("data")).toArray())
        m_serverList.append(itemRow(v));
    emit vociReady(true, QString());
}

// ------------------------------------------------------------------ stored lots

QVariantList EdiModel::getLotti()
{
    // Reads the lots kept in the project database, without asking the server. A failed query gives
    // the same empty list as a format without lots; only the log tells them apart.
    QVariantList lots;
    DbLocker locker(this);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select code,intervento,lotto,descrizione from computo_lotti where formato=? "
                             "order by code,descrizione"));
    q.addBindValue(m_currentFormat);
    if (!q.exec()) {
        qDebug() << "EdiModel::getLotti" << "Db error:" << q.lastError().text();
        return lots;
    }
    // descrizione is made up for display from code and description, such as "L1 - Scavi". The bare
    // code is under its own key.
    while (q.next())
        lots.append(QVariantMap{{"code", q.value(0).toString()},
                                {"intervento", q.value(1).toString()},
                                {"lotto", q.value(2).toString()},
                                {"descrizione", q.value(0).toString() + QStringLiteral(" - ") + q.value(3).toString()}});
    return lots;
}

// Turns a typed price into cents, or -1 if it is not acceptable. The pattern allows no minus sign,
// so -1 can never be a real price. Thousands separators are refused as well: "1.234,50" gives -1.
int EdiModel::computoPriceCents(QString text) const
{
    // Read exactly: whole euros and at most two decimals, never through a binary fraction.
    static const QRegularExpression price(QStringLiteral(R"(^(\d{1,9})(?:[.,](\d{0,2}))?$)"));
    const QRegularExpressionMatch m = price.match(text.trimmed());
    if (!m.hasMatch())
        return -1;
    // Padding on the right gives each digit its proper weight. For "12,5" the captured "5" becomes
    // "500", then "50", and the result is 1250. "12" and "12," both give 1200.
    const QString cents = (m.captured(2) + QStringLiteral("00")).left(2);
    const qint64 value = m.captured(1).toLongLong() * 100 + cents.toInt();
    // Nine digits of euros fit easily in 64 bits but not always in an int. The largest price
    // accepted is 21474836.47.
    return value > std::numeric_limits<int>::max() ? -1 : int(value);
}

// ------------------------------------------------------------------ test run

QVariantList EdiModel::loadComputoTestData(QString testData)
{
    // The test data of a price item comes with the price list: a key named twice is refused.
    const QByteArray bytes = (testData.isEmpty() ? QStringLiteral("{}") : testData).toUtf8();
    QJsonDocument doc;
    // Unreadable data gives an empty list. Empty data is read as "{}" instead and gives a row for
    // each variable with its default.
    if (!vyk::parseOutsideJson(bytes, "EdiModel::loadComputoTestData", doc))
        return {};
    const QJsonObject o = doc.object();
    QVariantList list;
    // The table drives the loop, not the data. Each variable gets a row even if its key is absent,
    // and keys the table does not know are ignored.
    for (const TestVariable& v : kTestVariables) {
        const QJsonValue value = o.value(QLatin1String(v.name));
        int i = 0;
        QString s = QStringLiteral("");
        if (v.list) {
            if (value.isString())
                s = value.toString();
        } else if (value.isDouble()) {
            const double d = value.toDouble();
            // A number must be whole and within int range, otherwise it becomes 0 and not the
            // default: 2.5 gives 0. The range is tested before the cast, because converting a
            // double that does not fit is undefined.
            i = d == std::floor(d) && std::fabs(d) <= std::numeric_limits<int>::max() ? int(d) : 0;
        } else {
            // Reached when the key is absent or does not hold a number, so "t_lung":"50" written
            // as text loads as 200.
            i = v.defaultValue;
        }
        // Both value fields are filled in each row, the unused one with 0 or an empty string. type
        // says which one counts.
        list.append(QVariantMap{{"vari", QLatin1String(v.name)},
                                {"des", QString::fromUtf8(v.label)},
                                {"type", v.list ? QStringLiteral("s") : QStringLiteral("i")},
                                {"value_i", i},
                                {"value_s", s}});
    }
    return list;
}

// The reverse of loadComputoTestData, writing only what differs from the defaults. If nothing
// does, the result is "{}".
QString EdiModel::saveComputoTestData(QVariantList testData)
{
    QJsonObject o;
    for (const QVariant& entry : testData) {
        const QVariantMap m = entry.toMap();
        const QString name = m.value(QStringLiteral("vari")).toString();
        const QString type = m.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("s")) {
            const QString s = m.value(QStringLiteral("value_s")).toString();
            if (!s.isEmpty())
                o.insert(name, s);
        } else if (type == QLatin1String("i")) {
            const int i = m.value(QStringLiteral("value_i")).toInt();
            // Compared with the variable's own default and not with 0. A t_lung of 0 has to be
            // written, since leaving it out would bring back 200.
            if (i != testDefault(name))
                o.insert(name, i);
        }
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Runs the two scripts of a price item on test data instead of a real route. It works on local
// objects only and touches no member of the model, which matters because executeComputoTestStart
// hands it to a background thread.
QVariantMap EdiModel::executeComputoTest(QString testData, QString jsElig, QString jsValue)
{
    CalcComputo calc(nullptr);
    const bool read = calc.fillTrattaByTestData(testData);
    // status says whether the run itself worked, elig whether the item applies. An item that does
    // not apply still has status true if no error came up.
    QVariantMap outcome{{"status", read}, {"elig", false}, {"value", 0.0}};
    if (!read) {
        outcome.insert(QStringLiteral("error"), QStringLiteral("Error parsing test data"));
        return outcome;
    }
    double value = 0;
    QString error;
    const bool elig = calc.evaluateVoce(0, value, jsElig, jsValue, error, false, false);
    outcome.insert(QStringLiteral("elig"), elig);
    outcome.insert(QStringLiteral("value"), value);
    outcome.insert(QStringLiteral("error"), error);
    // A script error turns status to false, but elig and value keep what evaluateVoce gave.
    if (!error.isEmpty())
        outcome.insert(QStringLiteral("status"), false);
    return outcome;
}

bool EdiModel::executeComputoTestStart(QString testData, QString jsElig, QString jsValue)
{
    // The work function writes the result and the finishing one reads it after this method has
    // returned, so both hold a shared pointer to it. The three texts are captured by value for the
    // same reason.
    auto outcome = std::make_shared<QVariantMap>();
    return startBackground(
        m_testThread, [this, outcome, testData, jsElig, jsValue] { *outcome = executeComputoTest(testData, jsElig, jsValue); },
        [this, outcome] { emit computoTestFinished(*outcome); });
}
