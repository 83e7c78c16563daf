#pragma once
// A work database with the real schema for one test function: the schema pass runs once
// per test program into a template file, which each fixture copies into place.

#include <QtTest>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

#include "edimodel.h"

class WorkDbFixture
{
public:
    WorkDbFixture()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir().mkpath(folder);
        m_path = folder + QStringLiteral("/main.db");
        const QString tmpl = folder + QStringLiteral("/template.db");
        QFile::remove(m_path);
        static bool fresh = false; // a template left by an earlier run may hold an older schema
        if (!fresh)
            QFile::remove(tmpl);
        fresh = true;
        if (QFile::exists(tmpl))
            QFile::copy(tmpl, m_path);
        model = std::make_unique<EdiModel>(QStringLiteral("KVCOLL"));
        ok = model->openDb();
        if (!QFile::exists(tmpl)) {
            ok = ok && model->createDbStructure();
            ok = ok && QFile::copy(m_path, tmpl);
        }
    }
    ~WorkDbFixture()
    {
        model->closeDb();
        model.reset();
        QFile::remove(m_path);
    }

    QSqlDatabase& db() { return *model->getDb(); }

    // Runs statements in order; false (with a warning naming it) at the first failure.
    bool exec(std::initializer_list<const char*> statements)
    {
        for (const char* sql : statements) {
            QSqlQuery q(db());
            if (!q.exec(QString::fromUtf8(sql))) {
                qWarning() << sql << q.lastError().text();
                return false;
            }
        }
        return true;
    }

    // Runs in another database the statements that made the schema objects of this one
    // chosen by `where` (a condition on sqlite_master); false, with a warning naming the
    // statement, at the first failure.
    bool copySchemaTo(const QSqlDatabase& other, const QString& where)
    {
        QSqlQuery ddl(db());
        if (!ddl.exec(QStringLiteral("select sql from sqlite_master where sql is not null and (%1)").arg(where))) {
            qWarning() << where << ddl.lastError().text();
            return false;
        }
        while (ddl.next()) {
            QSqlQuery q(other);
            if (!q.exec(ddl.value(0).toString())) {
                qWarning() << ddl.value(0).toString() << q.lastError().text();
                return false;
            }
        }
        return true;
    }

    // The rows of a query, columns joined with "|" (NULL as "~"), rows with ";".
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

    int count(const QString& table) { return dump(QStringLiteral("select count(*) from %1").arg(table)).toInt(); }

    // Inserts one row with the given code, filling every NOT NULL column that has no default.
    bool addRow(const QString& table, const QString& code)
    {
        QSqlQuery info(db());
        info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
        QStringList cols, marks;
        QVariantList values;
        while (info.next()) {
            const QString name = info.value(1).toString();
            const bool notNull = info.value(3).toInt() != 0 && info.value(4).isNull() && info.value(5).toInt() == 0;
            if (name == QLatin1String("code"))
                values << code;
            else if (notNull)
                values << (info.value(2).toString().contains(QLatin1String("INT"), Qt::CaseInsensitive) ? QVariant(1)
                                                                                                       : QVariant("x"));
            else
                continue;
            cols << name;
            marks << QStringLiteral("?");
        }
        QSqlQuery q(db());
        q.prepare(QStringLiteral("insert into %1(%2) values(%3)").arg(table, cols.join(','), marks.join(',')));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec()) {
            qWarning() << table << q.lastError().text();
            return false;
        }
        return true;
    }

    std::unique_ptr<EdiModel> model;
    bool ok = false;

private:
    QString m_path;
};
