// Exports: folder rules, the file prefix, the network-file run and the change report; the
// entry points, which also run the pricing workbooks, are in pricing/.
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "dataexporter.h"
#include "datadiff.h"
#include "edimodel.h"
#include "exportfolder.h"
#include "fileurl.h"
#include "notesstylecache.h"
#include "recordsmodel.h"
#include "vykproj.h"
#include "stagedfile.h"
#include "vykexception.h"

namespace {

const QString kOutNotExist = QStringLiteral("OUT_NOT_EXIST");
const QString kCreateSubdir = QStringLiteral("CREATE_SUBDIR");
const QString kErr = QStringLiteral("ERR");

// Whether the code is one the projection service knows (asked before any file is written).
bool knownEpsg(vyk::Proj& proj, int epsg)
{
    try {
        proj.getProjection(epsg);
        return !vyk::Proj::getWKT(epsg).isEmpty();
    } catch (const std::exception& e) {
        qDebug() << "exportData:" << e.what();
        return false;
    }
}

// The files an export writes into its folder, and the photos it copies into "DCIM" (named
// "<group>_<parent>_<code>.<ext>"): what a killed export may have left half written.
const QRegularExpression& exportFileNames()
{
    static const QRegularExpression names(QStringLiteral(R"(\.(shp|shx|dbf|prj|cpg|csv|xlsx)$)"));
    return names;
}

const QRegularExpression& photoFileNames()
{
    static const QRegularExpression names(QStringLiteral(R"(^(nodi|tratte|edifici|scale)?_.+\.[^.]+$)"));
    return names;
}

} // namespace

bool EdiModel::resolveExportFolder(const QString& folderName, bool subfolder, QDir& dir, bool& subfolderFailed)
{
    dir = QDir(localPathFromFileUrl(folderName));
    subfolderFailed = false;
    if (folderName.isEmpty() || !dir.exists())
        return false;
    if (!subfolder)
        return true;
    const QString name = exportfolder::subfolderName(describeCurrentProject().value(QStringLiteral("descr")).toString());
    if (name.isEmpty() || (!dir.exists(name) && !dir.mkdir(name)) || !QFileInfo(dir.filePath(name)).isDir()) {
        subfolderFailed = true;
        return true;
    }
    dir.cd(name);
    return true;
}

QString EdiModel::nt2Prefix(QString folderName)
{
    QDir dir;
    bool subfolderFailed = false;
    if (!resolveExportFolder(folderName, true, dir, subfolderFailed))
        return QString();
    const QString descr = describeCurrentProject().value(QStringLiteral("descr")).toString();
    const QDate today = QDate::currentDate();
    for (int i = 1;; ++i) {
        const QString candidate = exportfolder::prefixCandidate(descr, i, today);
        if (!dir.exists(candidate + QStringLiteral("_tratte_ln.shp"))
            && !dir.exists(candidate + QStringLiteral("_building.shp")))
            return candidate;
    }
}

QString EdiModel::lastExportError() const
{
    return m_lastExportError;
}

QString EdiModel::prepareExport(int formato, const QString& folderName, bool createSubfolder,
                                const QString& prefixStr, QDir& dir, QString& basePath)
{
    bool subfolderFailed = false;
    if (!resolveExportFolder(folderName, createSubfolder, dir, subfolderFailed))
        return kOutNotExist;
    if (subfolderFailed)
        return kCreateSubdir;
    const QString base = prefixStr.isEmpty()
        ? QStringLiteral("kv-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))
        : exportfolder::safeComponent(prefixStr);
    basePath = dir.absoluteFilePath(base);
    if (formato == 1 || (formato >= 5 && formato <= 9))
        stagedfile::removeLeftovers(dir.absolutePath(), exportFileNames());
    return QString();
}

QString EdiModel::exportReportFormat(int formato, int filtro, const QDir& dir, const QString& basePath, int epsg)
{
    switch (formato) {
    case 1:
        if (!knownEpsg(m_proj, epsg))
            return kErr;
        return exportDataFormato(basePath, filtro, epsg);
    case 2: {
        const QString dcim = QStringLiteral("DCIM");
        if (!dir.exists(dcim))
            dir.mkdir(dcim);
        if (!QFileInfo(dir.filePath(dcim)).isDir())
            return kCreateSubdir;
        setExportPhotoPath(QFileInfo(dir.filePath(dcim)).absoluteFilePath());
        stagedfile::removeLeftovers(exportPhotoPath(), photoFileNames());
        return QString();
    }
    case 6:
    case 7: {
        const int mode = formato == 6 ? DataDiff::Differences : (filtro == 1 ? DataDiff::InspectionList : DataDiff::FullList);
        DbLocker locker(this);
        DataDiff diff(&m_db, m_geomFactory, &m_spatialIndex, 0, mode, m_currentFormat);
        // The photo sheets show each photo with the notes drawn on it on the photo-notes page.
        NotesStyleCache notes;
        diff.setNotesPainter([&notes](QImage& image, const QString& text) { return notes.paintNotes(&image, text); });
        return diff.exportReport(basePath);
    }
    default:
        return QString();
    }
}

QString EdiModel::exportDataFormato(const QString& basePath, int filtro, int epsg)
{
    DataExporter exporter(*this, m_proj, m_geomFactory);
    try {
        if (m_currentFormat != 0) {
            QString result;
            for (int layer = 0; layer <= 5 && result.isEmpty(); ++layer)
                result = exporter.exportAbNodes(basePath, epsg, layer);
            for (int layer = 0; layer <= 1 && result.isEmpty(); ++layer)
                result = exporter.exportAbTratte(basePath, epsg, layer);
            for (int layer = 0; layer <= 1 && result.isEmpty(); ++layer)
                result = exporter.exportAbNodiRete(basePath, epsg, layer);
            if (result.isEmpty())
                result = exporter.exportAbSheath(basePath, epsg);
            return result;
        }

        // A recount marks routes changed and prunes sub-route rows: in a project that can
        // only be read those changes could never be sent, so the files take the same
        // figures from the infrastructure rows without writing anything.
        if (m_currentEditMode == 1) {
            exporter.setLengthsFromInfrastructure(true);
        } else {
            DbLocker locker(this);
            if (!records().recalcAllRouteLengths())
                return DataExporter::kDb;
        }
        if (!exporter.loadTipiProgettazione())
            return DataExporter::kDb;
        // A table that cannot be read fails at its own file, after the files before it.
        exporter.reserveNumericIds();
        const std::function<QString()> steps[] = {
            [&] { return exporter.exportNodes(basePath, epsg, filtro); },
            [&] { return exporter.exportRoutes(basePath, epsg); },
            [&] { return exporter.exportNodiInf(basePath); },
            [&] { return exporter.exportNodiRete(basePath); },
            [&] { return exporter.exportTratteInf(basePath); },
            [&] { return exporter.exportTubiInTratte(basePath); },
            [&] { return exporter.exportTratteTubi(basePath); },
            [&] { return exporter.exportTratteCavo(basePath); },
            [&] { return exporter.exportCollCavo(basePath); },
            [&] { return exporter.exportCollFo(basePath); },
            [&] { return exporter.exportTerminazioneCivico(basePath); },
            [&] { return exporter.exportTratteFo(basePath); },
        };
        for (const auto& step : steps) {
            const QString result = step();
            if (!result.isEmpty())
                return result;
        }
        return QString();
    } catch (const std::exception& e) {
        qWarning() << "EdiModel::exportDataFormato:" << e.what();
        return kErr;
    }
}
