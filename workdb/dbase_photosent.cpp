// The local file state of an attachment or document row, kept when the server's row
// replaces it.
#include "dbase.h"

#include <QDebug>
#include <QSqlQuery>
#include <QVariant>

// Reads the local file state of one row by its code: the public call takes the DbLocker, and the
// NoLock variant expects it to be held already.
DBase::PhotoSent DBase::getPhotoSent(const QString& code, const QString& tableName)
{
    DbLocker locker(this);
    return getPhotoSentNoLock(code, tableName);
}

DBase::PhotoSent DBase::getPhotoSentNoLock(const QString& code, const QString& tableName)
{
    PhotoSent result;
    // The name goes into the SQL text, so a table outside the schema gets the default result.
    if (!isSchemaTable(tableName)) {
        qDebug() << "DBase::getPhotoSent unknown table" << tableName;
        return result;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select bin_sent,photo_path from %1 WHERE code = :1").arg(tableName));
    q.bindValue(0, code);
    // A code without a row leaves the defaults of PhotoSent.
    if (q.exec() && q.next()) {
        result.binSent = q.value(0).toInt();
        result.photoPath = q.value(1).toString();
    }
    checkQueryError(QStringLiteral("DBase::getPhotoSent"), q, true);
    return result;
}
