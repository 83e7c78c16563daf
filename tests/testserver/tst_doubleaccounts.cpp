// Accounts of the project-server double: the two-request login with its refusals and
// privileges, and the user and group administration that keeps what is saved.
#include "doubleclient.h"
#include "kvtestmain.h"
#include "loopbackserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

using kvtest::Client;
using kvtest::LoopbackServer;
using kvtest::Reply;

namespace {

// Gives lower-case hex text, 32 characters for input of whatever length; proof() hashes this text
// again, not the 16 raw bytes of the digest.
QByteArray md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The client's proof: MD5 of (MD5 of the Latin-1 password, hex) followed by the seed.
QByteArray proof(const QString& password, qint64 seed)
{
    // The seed is joined as decimal digits with its sign: for seed -5 the outer hash covers the 32
    // hex characters followed by "-5". Characters outside Latin-1, such as the euro sign in
    // savedUsersAreKeptAndCanLogIn, are already lost in toLatin1, before the hashing.
    return md5Hex(md5Hex(password.toLatin1()) + QByteArray::number(seed));
}

// An element that is not a string becomes an empty string instead of being dropped, so the list
// keeps the length and order of the array and can be compared with a QStringList.
QStringList texts(const QJsonArray& a)
{
    QStringList out;
    for (const QJsonValue& v : a)
        out.append(v.toString());
    return out;
}

} // namespace

// Qt Test runs the slots in the order they are declared, against the one double started in
// initTestCase, and what a slot saves stays there for the later ones. The list of everybody is
// therefore checked before nuovo.utente is saved; a new slot that saves a user belongs after it,
// or the expected ids change.
class TestDoubleAccounts : public QObject
{
    Q_OBJECT

    LoopbackServer m_server;
    Client m_client;

    // Nothing is escaped here: the query goes on as the caller wrote it, which is why login()
    // percent-encodes the user id first.
    QString s(const QString& pathAndQuery) const { return m_server.serviceBase() + pathAndQuery; }

    // initLogin then doLogin, as the client does them; the doLogin reply.
    QJsonObject login(const QString& user, const QString& password, const QString& role = QString(),
                      qint64 pkid = 0)
    {
        // A new seed is fetched for each call, because a seed is good for one doLogin only, as
        // aSeedServesOneLogin shows. An unknown user gets a seed too.
        const QJsonValue seed = m_client.get(s("/initLogin?userid=" + QUrl::toPercentEncoding(user))).json().value("seed");
        // Without a numeric seed no proof can be made; the empty object makes a caller that
        // compares the status see an empty text.
        if (!seed.isDouble())
            return QJsonObject();
        // JSON numbers arrive as doubles, which hold a 32-bit seed exactly, so the cast gives back
        // the very digits the proof must contain.
        QString query = "/doLogin?userid=" + QUrl::toPercentEncoding(user) + "&pass="
            + proof(password, qint64(seed.toDouble()));
        // With no role asked for, the parameter is left out altogether instead of being sent
        // empty.
        if (!role.isEmpty())
            query += "&role=" + role;
        return m_client.get(s(query + "&pkid=" + QString::number(pkid))).json();
    }

    // Each element is itself an array: user id, role, groups, enabled flag and functions, at
    // positions 0 to 4.
    QJsonArray users(const QString& query = QString())
    {
        return m_client.get(s("/users" + query)).json().value("users").toArray();
    }

    QJsonArray userRow(const QString& user)
    {
        const QJsonArray rows = users("?user=" + user);
        // No match and several matches both give an empty array, so a caller can read a row with
        // this and can also show that a user does not exist.
        return rows.size() == 1 ? rows.first().toArray() : QJsonArray();
    }

private slots:
    void initTestCase()
    {
        // When this check fails, Qt Test runs none of the test slots, so they can count on a
        // running double.
        QVERIFY2(m_server.start({"--project-server", "--projects", "6"}), qPrintable(m_server.errorString()));
        // These are the seven whose ids userQueriesFilterAndLeaveOut_data lists for everybody.
        QCOMPARE(m_server.seededAccounts().size(), 7);
    }

    // "role" and "active" pick the seeded account and "asked" is the role sent. "userCase" changes
    // the id: empty leaves it as stored, "upper" puts it in capitals, "unknown" replaces it. An
    // empty "password" stands for the account's own.
    void loginOutcomes_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("userCase");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("status");
        QTest::newRow("administrator") << "ADMIN" << true << "" << "" << "ADMIN" << "ok";
        QTest::newRow("no role asked") << "VIEW" << true << "" << "" << "" << "ok";
        QTest::newRow("user id in capitals") << "EDIT" << true << "upper" << "" << "" << "ok";
        // Asking for less than one holds is accepted, and the reply then names REV, the role of
        // the account, not the EDIT that was asked for.
        QTest::newRow("a higher role than asked") << "REV" << true << "" << "" << "EDIT" << "ok";
        QTest::newRow("a lower role than asked") << "VIEW" << true << "" << "" << "ADMIN" << "ROLE";
        QTest::newRow("a role that does not exist") << "ADMIN" << true << "" << "" << "SUPER" << "ROLE";
        QTest::newRow("wrong password") << "ADMIN" << true << "" << "wrong" << "" << "PASS";
        // Answered just like a wrong password, so the status does not tell whether the user
        // exists.
        QTest::newRow("unknown user") << "ADMIN" << true << "unknown" << "" << "" << "PASS";
        QTest::newRow("inactive user") << "EDIT" << false << "" << "" << "" << "INACTIVE";
        // The proof is judged before the state of the account: INACTIVE is only told to someone
        // who knows the password. savedUsersAreKeptAndCanLogIn relies on this order.
        QTest::newRow("inactive user, wrong password") << "EDIT" << false << "" << "wrong" << "" << "PASS";
    }

    void loginOutcomes()
    {
        QFETCH(QString, role);
        QFETCH(bool, active);
        QFETCH(QString, userCase);
        QFETCH(QString, password);
        QFETCH(QString, asked);
        QFETCH(QString, status);
        const LoopbackServer::Account a = m_server.account(role, active);
        // Stops when no seeded account has this role and state, before a login with an empty id
        // could give a misleading status.
        QVERIFY(!a.user.isEmpty());
        const QString user = userCase == "upper" ? a.user.toUpper() : userCase == "unknown" ? "nessuno" : a.user;
        const QJsonObject reply = login(user, password.isEmpty() ? a.password : password, asked);
        QCOMPARE(reply.value("status").toString(), status);
        // A refusal must not carry the keys at all; comparing their values with 0 or an empty text
        // would not notice that they are there.
        if (status == "ok")
            QCOMPARE(reply.value("role").toString(), role);
        else
            QVERIFY(!reply.contains("role") && !reply.contains("priv"));
    }

    void loginGrantsFunctionsAndProjectPrivileges()
    {
        const LoopbackServer::Account admin = m_server.account("ADMIN");
        const QJsonObject a = login(admin.user, admin.password);
        QCOMPARE(a.value("priv").toInt(), 128);
        // The order counts as well, since the lists are compared element by element.
        QCOMPARE(texts(a.value("fun").toArray()), (QStringList{"LISTINO", "REPORT", "IMPORT"}));

        // Designer of every project; works supervisor of the even ones (and of their
        // variants); contractor of some: one bit per role held in the project asked for.
        const LoopbackServer::Account editor = m_server.account("EDIT");
        const LoopbackServer::Account reviewer = m_server.account("REV");
        const LoopbackServer::Account viewer = m_server.account("VIEW");
        QCOMPARE(login(editor.user, editor.password, QString(), 0).value("priv").toInt(), 1);
        QCOMPARE(login(reviewer.user, reviewer.password, QString(), 0).value("priv").toInt(), 2);
        // "Even" does not refer to the pkid: project 101 gives the reviewer his bit, 2, and 102
        // gives 0.
        QCOMPARE(login(reviewer.user, reviewer.password, QString(), 101).value("priv").toInt(), 2);
        QCOMPARE(login(reviewer.user, reviewer.password, QString(), 102).value("priv").toInt(), 0);
        QCOMPARE(login(viewer.user, viewer.password, QString(), 101).value("priv").toInt(), 4);
        QCOMPARE(login(viewer.user, viewer.password, QString(), 102).value("priv").toInt(), 0);
        QVERIFY(login(viewer.user, viewer.password).value("fun").toArray().isEmpty());
    }

    void aSeedServesOneLogin()
    {
        const LoopbackServer::Account a = m_server.account("ADMIN");
        const qint64 seed = qint64(m_client.get(s("/initLogin?userid=" + a.user)).json().value("seed").toDouble());
        // Built by hand and sent twice unchanged, because login() would fetch another seed and the
        // second use of this one would never be tried.
        const QString query = "/doLogin?userid=" + a.user + "&pass=" + proof(a.password, seed) + "&pkid=0";
        QCOMPARE(m_client.get(s(query)).json().value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(m_client.get(s(query)).json().value("status").toString(), QStringLiteral("PASS"));
        // This query has no pkid and is answered with HTTP status 400, whereas a refused proof is
        // a normal reply with a status in its JSON.
        QCOMPARE(m_client.get(s("/doLogin?userid=x&pass=y")).status, 400);

        // Seeds are signed 32-bit values and change every time.
        QSet<qint64> seeds;
        bool negative = false;
        // If the values are spread evenly over the signed range, 64 draws without a negative one
        // have a chance of 1 in 2^64. Asking for more than 60 different values leaves room for
        // three repeats, so chance does not fail the test.
        for (int i = 0; i < 64; ++i) {
            const QJsonValue v = m_client.get(s("/initLogin?userid=nessuno")).json().value("seed");
            QVERIFY(v.isDouble());
            // Kept in 64 bits, so that a seed beyond the 32-bit range fails the next check instead
            // of wrapping into it.
            const qint64 n = qint64(v.toDouble());
            QVERIFY(n >= INT32_MIN && n <= INT32_MAX);
            negative = negative || n < 0;
            seeds.insert(n);
        }
        QVERIFY(negative);
        QVERIFY(seeds.size() > 60);
    }

    void userQueriesFilterAndLeaveOut_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("withGroups");
        QTest::newRow("everybody") << QString()
                                   << QStringList{"amministratore", "cessato", "dimostrazione", "esterno",
                                                  "osservatore", "progettista", "revisore"}
                                   << true;
        QTest::newRow("one user, any case") << "?user=PROGETTISTA" << QStringList{"progettista"} << true;
        // "gexclude" leaves out the members of the groups it names: progettista belongs to both
        // MRV and VM and is gone from the expected ids.
        QTest::newRow("enabled, no groups or functions, not VM or MRV")
            << "?enabled=1&groups=0&fun=0&gexclude=VM,MRV" << QStringList{"esterno", "osservatore"} << false;
    }

    void userQueriesFilterAndLeaveOut()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        QFETCH(bool, withGroups);
        QStringList got;
        for (const QJsonValue& v : users(query)) {
            const QJsonArray row = v.toArray();
            // groups=0 and fun=0 empty their columns but do not remove them, so the later
            // positions do not shift and a row has five values either way.
            QCOMPARE(row.size(), 5);
            got.append(row.at(0).toString());
            if (!withGroups) {
                QVERIFY(row.at(2).toArray().isEmpty());
                QVERIFY(row.at(4).toArray().isEmpty());
            }
        }
        QCOMPARE(got, ids);
        if (withGroups)
            QCOMPARE(texts(userRow("progettista").at(2).toArray()), (QStringList{"MRV", "VM"}));
    }

    void savedUsersAreKeptAndCanLogIn()
    {
        // Query values are only percent-decoded: the "+" of the password stays a "+".
        const QString password = QStringLiteral("a+b c€");
        // %20 is the blank and %E2%82%AC the UTF-8 form of the euro sign. Reading "+" as a blank,
        // as form data does, would store "a b c€", the very password that is refused below.
        const QString save = "/users?user=nuovo.utente&role=EDIT&pass=" + QString("a+b%20c%E2%82%AC")
            + "&groups=VM;&is_enabled=1&fun=CLEAR&work_app=KVCOLL";
        QCOMPARE(m_client.post(s(save), QByteArray()).json().value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(login("NUOVO.UTENTE", password).value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(login("nuovo.utente", "a b c€").value("status").toString(), QStringLiteral("PASS"));
        QJsonArray row = userRow("nuovo.utente");
        QCOMPARE(row.at(1).toString(), QStringLiteral("EDIT"));
        QCOMPARE(texts(row.at(2).toArray()), QStringList{"VM"});
        // CLEAR stands for no functions; it is not looked up as the name of one, or the save would
        // be refused like XX in refusedSaves.
        QVERIFY(row.at(4).toArray().isEmpty());

        // Without "pass" the password stays; without "groups" the groups stay.
        QCOMPARE(m_client.post(s("/users?user=NUOVO.UTENTE&role=REV&is_enabled=0&fun=REPORT;&work_app=KVCOLL"),
                               QByteArray()).json().value("status").toString(),
                 QStringLiteral("ok"));
        // The save above wrote the id in capitals. Had it made a second user, the query would
        // match two rows and userRow() would return an empty array.
        row = userRow("nuovo.utente");
        QCOMPARE(row.at(1).toString(), QStringLiteral("REV"));
        QCOMPARE(row.at(3).toInt(), 0);
        QCOMPARE(texts(row.at(2).toArray()), QStringList{"VM"});
        QCOMPARE(texts(row.at(4).toArray()), QStringList{"REPORT"});
        // INACTIVE instead of PASS proves that the old password is still held, since a wrong proof
        // would be reported first.
        QCOMPARE(login("nuovo.utente", password).value("status").toString(), QStringLiteral("INACTIVE"));
    }

    void refusedSaves_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("status");
        QTest::newRow("user id with a dash") << "/users?user=a-b&role=EDIT&pass=x&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("user id with a blank") << "/users?user=a%20b&role=EDIT&pass=x&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("unknown role") << "/users?user=ab&role=Review&pass=x&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("new user without password") << "/users?user=ab&role=EDIT&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("unknown group") << "/users?user=ab&role=EDIT&pass=x&groups=XX;&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("unknown function") << "/users?user=ab&role=EDIT&pass=x&fun=XX;&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("group id with a dash") << "/groups?group=G-1&desc=x&is_enabled=1&work_app=KVCOLL" << "KO";
        QTest::newRow("group without description") << "/groups?group=G1&desc=&is_enabled=1&work_app=KVCOLL" << "KO";
    }

    void refusedSaves()
    {
        QFETCH(QString, path);
        QFETCH(QString, status);
        QCOMPARE(m_client.post(s(path), QByteArray()).json().value("status").toString(), status);
        // A refusal must come before anything is stored, or one of the rows for user ab would
        // leave that user behind.
        QVERIFY(userRow("ab").isEmpty());
    }

    void groupsAreListedThenFunctionsAndKeepWhatIsSaved()
    {
        QCOMPARE(m_client.post(s("/groups?group=SQUADRA_1&desc=Squadra%20più%20veloce&is_enabled=0&work_app=KVCOLL"),
                               QByteArray()).json().value("status").toString(),
                 QStringLiteral("ok"));
        QJsonObject reply = m_client.get(s("/groups?work_app=KVCOLL")).json();
        QStringList ids;
        for (const QJsonValue& v : reply.value("groups").toArray())
            ids.append(v.toArray().at(0).toString());
        // The new group stands in its alphabetical place, not at the end, and is_enabled=0 does
        // not take it off the list.
        QCOMPARE(ids, (QStringList{"MRV", "OPS", "SQUADRA_1", "VM"}));
        QCOMPARE(reply.value("functions").toArray().size(), 3);

        reply = m_client.get(s("/groups?group=SQUADRA_1&work_app=KVCOLL")).json();
        const QJsonArray group = reply.value("groups").toArray().first().toArray();
        // Whole rows are compared, so the type matters too: the flag has to be the number 0, not
        // false or the text "0".
        QCOMPARE(group, (QJsonArray{"SQUADRA_1", QStringLiteral("Squadra più veloce"), 0}));
        // Without work_app the request is refused, though the same path answers above.
        QCOMPARE(m_client.get(s("/groups")).status, 400);
    }
};

KV_TEST_GUILESS_MAIN(TestDoubleAccounts)
#include "tst_doubleaccounts.moc"
