// A generated project through the appliers into main.db and back out through every upload
// payload: exactly the project's unsent rows go out, each as the server would expect it.
#include <QtTest>
#include "kvtestmain.h"

#include <QJsonObject>
#include <QRegularExpression>

#include "payloadfixture.h"
#include "sampleproject.h"
#include "sampleprojectdb.h"
#include "uploadlayout.h"

namespace {

// The WKT writer's form of a WKT text: every ordinate with 16 fixed decimals.
QString serverWkt(const QString& wkt)
{
    // The pattern knows an optional sign and decimals but no exponent, so 1e5 would be taken as
    // two numbers.
    static const QRegularExpression number(QStringLiteral("-?[0-9]+(\\.[0-9]+)?"));
    QString out;
    int last = 0;
    auto it = number.globalMatch(wkt);
    while (it.hasNext()) {
        // The text between two numbers is copied as it stands and the number rewritten. For "POINT
        // (1.5 2)" the first pass copies "POINT (", writes 1.5000000000000000 and moves last to
        // 10; the second copies the space and writes 2.0000000000000000. The closing bracket is
        // added by the return.
        const auto m = it.next();
        out += wkt.mid(last, m.capturedStart() - last);
        out += QString::number(m.captured(0).toDouble(), 'f', 16);
        last = m.capturedEnd();
    }
    return out + wkt.mid(last);
}

// A downloaded value as it comes back in an upload column of the given encoding.
QJsonValue uploaded(const QJsonValue& v, const QString& enc)
{
    // A field past the end of a short row is undefined, and counts as missing along with null and
    // the empty string. What a missing value becomes depends on the encoding: an empty string for
    // t*, 0 for i, null for the others.
    const bool missing = v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty());
    if (enc == QLatin1String("t"))
        return missing ? QJsonValue() : v;
    if (enc == QLatin1String("t*"))
        return missing ? QJsonValue(QString(QLatin1String(""))) : v;
    if (enc == QLatin1String("i"))
        return missing ? QJsonValue(0) : v;
    if (enc == QLatin1String("i?") || enc == QLatin1String("d"))
        return missing ? QJsonValue() : v;
    return missing ? QJsonValue() : QJsonValue(serverWkt(v.toString())); // g
}

} // namespace

// Both tests generate a project, apply it to a fresh fixture and look at what was stored. The
// first reads it back through the upload payloads and compares it with expectations built from the
// generated replies; the second compares table dumps of two layouts of the same project.
class TestPayloadRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    // Points QStandardPaths at its separate test locations, so a run does not touch the user's own
    // files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void unsentRowsGoBackOutAsTheServerReadsThem_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("MRV") << 0;
        QTest::newRow("VM") << 1;
    }
    void unsentRowsGoBackOutAsTheServerReadsThem()
    {
        QFETCH(int, format);
        sampleproject::Options options;
        options.format = format;
        options.nodes = 120;
        options.seed = 11;
        options.unsentShare = 0.3;
        const sampleproject::Project project = sampleproject::generate(options);
        PayloadFixture f;
        QVERIFY(f.ok);
        // The codes sent are compared exactly with the project's, so a row already in this table
        // could go out as one too many.
        QVERIFY(f.exec({"delete from ntt_gr_master"}));
        QVERIFY(kvtest::applySampleProject(*f.model, project));

        int servicesChecked = 0;
        int rowsChecked = 0;
        for (const UploadService& up : uploadServices()) {
            // Upload and download names differ in their first three letters, so swapping these
            // finds the reply the rows came from.
            const QString download = QString::fromLatin1(up.service).replace(0, 3, QStringLiteral("get"));
            const sampleproject::Reply* reply = project.find(download);
            if (!reply)
                continue; // a service of the other format
            // What the generator marked unsent, mapped into the upload layout.
            QMap<QString, QString> expected;
            const QJsonArray rows = QJsonDocument::fromJson(reply->json).object().value("data").toArray();
            for (const QJsonValue& value : rows) {
                const QJsonArray row = value.toArray();
                // An id of 0 marks a row the server does not have yet; toInt() reads a null id as
                // 0 too.
                if (row.at(0).toInt() != 0)
                    continue;
                // An upload row opens with the code, then an empty string or null as the service's
                // dtLocalEmpty says, then the row's third field.
                QJsonArray out{row.at(1), up.dtLocalEmpty ? QJsonValue(QString(QLatin1String(""))) : QJsonValue(),
                               row.at(2)};
                for (const QString& spec : up.columns) {
                    // A spec reads name:encoding. The reply's column list starts after the three
                    // leading fields, so the column at index 0 is element 3 of the row.
                    const int at = reply->columns.indexOf(spec.section(':', 0, 0));
                    QVERIFY2(at >= 0, qPrintable(spec));
                    out.append(uploaded(row.at(3 + at), spec.section(':', 1)));
                }
                expected.insert(row.at(1).toString(), QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
            }
            // Checks the expectations before they are used: two unsent rows with one code would
            // collapse into a single map entry and show here as a smaller count.
            QCOMPARE(expected.size(), reply->unsent);

            QJsonObject payload;
            QVERIFY2(up.send(f.model->exchange(), payload), up.service);
            QMap<QString, QString> sent;
            for (const QJsonValue& value : payload.value("data").toArray())
                sent.insert(value.toArray().at(0).toString(),
                            QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
            // Both maps are sorted by code, so the order of the payload does not matter. Missing
            // and extra rows fail here; the loop then compares compact JSON, in which 0, null and
            // an empty string stay distinct.
            QCOMPARE(sent.keys(), expected.keys());
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QCOMPARE(sent.value(it.key()), it.value());
            ++servicesChecked;
            rowsChecked += expected.size();
        }
        // Services without a reply are skipped above, so these counts keep the test from passing
        // when lookups silently find nothing.
        QCOMPARE(servicesChecked, format == 0 ? 21 : 22);
        QVERIFY(rowsChecked > 100);
    }

    // Older row layouts store what the current one stores, but for the columns they lack.
    void olderLayoutsStoreTheSameRows_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("layout");
        for (const int format : {0, 1}) {
            for (const int layout : {-1, 99, 100, 101, 103}) {
                QTest::addRow("format %d, srv %d", format, layout) << format << layout;
            }
        }
    }
    void olderLayoutsStoreTheSameRows()
    {
        QFETCH(int, format);
        QFETCH(int, layout);
        const QStringList tables = format == 0
            ? QStringList{"nodi_pt", "tratte_ln", "nodi_inf", "tratte_inf", "terminazione", "roe_civici", "collcavo",
                          "ntt_gr_permesso", "doc_storage"}
            : QStringList{"nodi_pt", "tratte_ln", "nodi_inf_ab", "tratte_inf_ab", "nodi_rete_ab", "sheath",
                          "terminazione_nodi", "anagrafica_nodi"};
        QStringList dumps[2];
        for (int pass = 0; pass < 2; ++pass) {
            sampleproject::Options options;
            options.format = format;
            options.nodes = 40;
            options.seed = 3;
            // The first pass stores layout 104 as the reference and the second the layout under
            // test. Seed, format and node count are the same, so the dumps may differ through the
            // layout alone.
            options.layout = pass == 0 ? 104 : layout;
            PayloadFixture f;
            QVERIFY(kvtest::applySampleProject(*f.model, sampleproject::generate(options)));
            for (const QString& table : tables)
                dumps[pass] << f.dump(QStringLiteral("select * from %1 order by code").arg(table));
            // These two tables are dumped by named columns, without gr_type and code_rete, whose
            // content depends on the layout and is checked separately below.
            dumps[pass] << f.dump("select code,titolo,id_master,source from ntt_gr_master order by code")
                        << f.dump("select code,nome,fk_impianto from terminazione_drop order by code");
            const int groups = f.dump("select count(*) from ntt_gr_master where gr_type=1").toInt();
            // Groups are expected from layout 101 on, and in the reference pass. With layout 100
            // the first pass must find some and the second none; the next check does the same for
            // code_rete, from layout 100 and in format 1 alone.
            QCOMPARE(groups > 0, layout >= 101 || pass == 0);
            const int dropsWithItem = f.dump("select count(*) from terminazione_drop where code_rete is not null").toInt();
            QCOMPARE(dropsWithItem > 0, format == 1 && (layout >= 100 || pass == 0));
        }
        QCOMPARE(dumps[1], dumps[0]);
    }
};

KV_TEST_GUILESS_MAIN(TestPayloadRoundTrip)
#include "tst_payloadroundtrip.moc"
