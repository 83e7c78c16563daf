// The export entry points: the pricing workbooks (formats 5, 8 and 9) are written here, the
// other formats by reports/, which also prepares the folder for all of them.
#include "edimodel.h"
#include "stagedfile.h"

#include <QDir>
#include <QMetaObject>

#include <memory>

QString EdiModel::exportData(int formato, int filtro, QString folderName, bool createSubfolder, int epsg,
                             QString prefixStr)
{
    stagedfile::clearFailure();
    const QString result = exportInto(formato, filtro, folderName, createSubfolder, epsg, prefixStr);
    m_lastExportError = result.isEmpty() ? QString() : stagedfile::lastFailure();
    return result;
}

bool EdiModel::exportDataStart(int formato, int filtro, QString folderName, bool createSubfolder, int epsg,
                               QString prefixStr)
{
    if (m_exportThread)
        return false;
    // The other formats use objects of the model that are not shared between threads (its
    // projection service, say), and run no script: at once, their result queued like the others'.
    if (formato != 5 && formato != 8 && formato != 9) {
        const QString result = exportData(formato, filtro, folderName, createSubfolder, epsg, prefixStr);
        QMetaObject::invokeMethod(this, [this, result] { emit exportDataFinished(result); }, Qt::QueuedConnection);
        return true;
    }
    auto result = std::make_shared<QString>();
    return startBackground(
        m_exportThread,
        [this, result, formato, filtro, folderName, createSubfolder, epsg, prefixStr] {
            *result = exportData(formato, filtro, folderName, createSubfolder, epsg, prefixStr);
        },
        [this, result] { emit exportDataFinished(*result); });
}

QString EdiModel::exportInto(int formato, int filtro, const QString& folderName, bool createSubfolder, int epsg,
                             const QString& prefixStr)
{
    QDir dir;
    QString basePath;
    const QString failed = prepareExport(formato, folderName, createSubfolder, prefixStr, dir, basePath);
    if (!failed.isEmpty())
        return failed;
    switch (formato) {
    case 5:
        if (filtro == 1)
            return exportDataComputoTotale(basePath, filtro);
        if (filtro == 2)
            return exportDataComputoCno(basePath, filtro);
        return exportDataComputo(basePath, filtro);
    case 8:
        return exportBoq(basePath);
    case 9:
        return exportCme(basePath);
    default:
        return exportReportFormat(formato, filtro, dir, basePath, epsg);
    }
}
