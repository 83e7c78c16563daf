#pragma once
// A model on a private work database with the real schema, and small helpers to feed it
// JSON rows and read tables back.

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include "edimodel.h"
#include "jsonrow.h"

struct PayloadFixture
{
    QTemporaryDir dir;
    EdiModel model{QStringLiteral("KVCOLL")};

    PayloadFixture()
    {
        QSqlDatabase* db = model.getDb();
        db->setDatabaseName(dir.filePath(QStringLiteral("main.db")));
        ok = db->open();
        QSqlQuery(*db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
        ok = ok && model.createDbStructure();
    }

    QSqlDatabase& db() { return *model.getDb(); }

    bool exec(std::initializer_list<const char*> statements)
    {
        QSqlQuery q(db());
        for (const char* sql : statements) {
            if (!q.exec(QString::fromUtf8(sql))) {
                qWarning() << sql << q.lastError().text();
                return false;
            }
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

    static QJsonArray rows(const char* json) { return QJsonDocument::fromJson(json).array(); }

    bool ok = false;
};
