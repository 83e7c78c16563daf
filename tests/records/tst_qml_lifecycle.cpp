// The inspection row and the clipboard menu in Qt Quick Test, on the real model over a
// private work database.
#include <QtQuickTest>
#include "kvtestmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "edimodel.h"
#include "quicksetup.h"

namespace {

class TestSupport : public QObject
{
    Q_OBJECT
public:
    explicit TestSupport(EdiModel* model) : m_model(model) {}

    // A fresh project of the format (and variant) with empty tables but the live node N1
    // that the scene's inspection belongs to.
    Q_INVOKABLE bool reset(int format, QString variant = QString())
    {
        return m_model->newProject(3, QStringLiteral("P3"), QStringLiteral("Prova"), QDateTime::currentDateTime(), 0, 0,
                                   0, 0, 0, QString(), format, variant)
            && exec(QStringLiteral("insert into nodi_pt(code,source,created) values('N1',0,0)"));
    }
    Q_INVOKABLE bool exec(QString sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
        return true;
    }
    Q_INVOKABLE QString dump(QString sql)
    {
        DbLocker locker(m_model);
        QSqlQuery q(*m_model->getDb());
        QStringList rows;
        if (q.exec(sql)) {
            while (q.next()) {
                QStringList cols;
                for (int i = 0; i < q.record().count(); ++i)
                    cols << q.value(i).toString();
                rows << cols.join(QLatin1Char('|'));
            }
        }
        return rows.join(QLatin1Char(';'));
    }

private:
    EdiModel* m_model;
};

} // namespace

class Setup : public kvtest::QuickSetup
{
    void createObjects() override
    {
        EdiModel* model = publishWorkDb(std::make_unique<EdiModel>(QStringLiteral("KVCOLL")));
        publish(QStringLiteral("testSupport"), keep(std::make_unique<TestSupport>(model)));
    }
};

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_lifecycle, Setup)

#include "tst_qml_lifecycle.moc"
