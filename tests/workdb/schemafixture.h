#pragma once
// A model on a private work database in a temporary folder, optionally with the schema.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include "edimodel.h"

struct SchemaFixture
{
    QTemporaryDir dir;
    EdiModel model{QStringLiteral("KVCOLL")};

    explicit SchemaFixture(bool withSchema = true)
    {
        QSqlDatabase* db = model.getDb();
        db->setDatabaseName(dir.filePath(QStringLiteral("main.db")));
        QVERIFY(db->open());
        // Each schema statement commits on its own: spare the disk syncs in tests.
        QSqlQuery(*db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
        if (withSchema)
            QVERIFY(model.createDbStructure());
    }

    QSqlDatabase& db() { return *model.getDb(); }

    // Runs statements in order; the test fails on the first one that fails.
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

    QVariant value(const QString& sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql) || !q.next())
            return QVariant();
        return q.value(0);
    }

    int totalChanges() { return value(QStringLiteral("select total_changes()")).toInt(); }
};
