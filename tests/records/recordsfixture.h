#pragma once
// A model on a private work database with the real schema and a device seed, and small
// helpers to write rows, read them back and make a statement fail on purpose.

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include "edimodel.h"

struct RecordsFixture
{
    QTemporaryDir dir;
    EdiModel model{QStringLiteral("KVCOLL")};
    bool ok = false;

    RecordsFixture()
    {
        QSqlDatabase* db = model.getDb();
        db->setDatabaseName(dir.filePath(QStringLiteral("main.db")));
        ok = db->open();
        QSqlQuery(*db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
        ok = ok && model.createDbStructure() && model.setSeed(QStringLiteral("T1"));
    }

    QSqlDatabase& db() { return *model.getDb(); }

    bool exec(const QString& sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
        return true;
    }

    // Rows of a query: columns joined with "|" (NULL as "~"), rows with ";".
    QString dump(const QString& sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql))
            return QStringLiteral("ERROR ") + q.lastError().text();
        QStringList rows;
        while (q.next()) {
            QStringList cols;
            for (int i = 0; i < q.record().count(); ++i)
                cols << (q.isNull(i) ? QStringLiteral("~") : q.value(i).toString());
            rows << cols.join(QLatin1Char('|'));
        }
        return rows.join(QLatin1Char(';'));
    }

    // A photo row as the server or this device left it.
    bool addPhoto(const QString& table, const QString& code, const QString& parent, int source, int created,
                  const QString& idMaster = QStringLiteral("NULL"), const QString& path = QStringLiteral("NULL"),
                  int binSent = 0, const QString& dtExec = QStringLiteral("2020-01-01 10:00:00"))
    {
        const QString parentColumn = table == QLatin1String("node_photos") ? QStringLiteral("code_node")
                                                                           : QStringLiteral("code_segment");
        return exec(QStringLiteral("insert into %1 (code,%2,dt_exec,dt_local,geom,source,created,id_master,"
                                   "photo_path,bin_sent) values ('%3','%4','%5','2000-01-01 00:00:00',"
                                   "'{\"type\":\"Point\",\"coordinates\":[1.5,2.5]}',%6,%7,%8,%9,")
                        .arg(table, parentColumn, code, parent, dtExec)
                        .arg(source)
                        .arg(created)
                        .arg(idMaster, path)
                    + QString::number(binSent) + QLatin1Char(')'));
    }

    // Every later statement of that kind on the table fails until the trigger is dropped.
    bool failOn(const QString& table, const QString& event, const QString& when = QString())
    {
        return exec(QStringLiteral("create temp trigger fail_%1_%2 before %2 on %1 %3 begin "
                                   "select raise(abort, 'injected failure'); end")
                        .arg(table, event, when.isEmpty() ? QString() : QStringLiteral("when ") + when));
    }
    bool stopFailing(const QString& table, const QString& event)
    {
        return exec(QStringLiteral("drop trigger fail_%1_%2").arg(table, event));
    }
};
