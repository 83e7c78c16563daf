#include "ediservices.h"

#include <QDebug>
#include <QStandardPaths>

#include <curl/curl.h>

#include "edimodel.h"

namespace {
const char* const kNotAvailable = "Servizio non ancora disponibile in questa versione";
}

EdiServices::EdiServices(EdiModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_apiUser(model->apiUser())
    , m_apiPassword(model->apiPassword())
{
}

void EdiServices::initHttpLibrary()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

void EdiServices::cleanupHttpLibrary()
{
    curl_global_cleanup();
}

bool EdiServices::isSeedOk()
{
    return !m_model->getSeed().isEmpty();
}

QString EdiServices::notAvailableMessage() const
{
    return QString::fromUtf8(kNotAvailable);
}

bool EdiServices::fetchAPIServer()
{
    qDebug() << "EdiServices::fetchAPIServer:" << kNotAvailable;
    return false;
}

bool EdiServices::prepareSeed()
{
    qDebug() << "EdiServices::prepareSeed:" << kNotAvailable;
    return false;
}

bool EdiServices::syncDecodes(bool checkDataUpdates, QString startingEvent)
{
    Q_UNUSED(checkDataUpdates) Q_UNUSED(startingEvent)
    qDebug() << "EdiServices::syncDecodes:" << kNotAvailable;
    return false;
}

QVariantMap EdiServices::getProjectUpdate()
{
    return {{QStringLiteral("allok"), false}};
}

QString EdiServices::startEdit()
{
    return QString();
}

bool EdiServices::doLoginProject(QString userName, QString userPass, QString reqRole, int reqProject)
{
    Q_UNUSED(userName) Q_UNUSED(userPass) Q_UNUSED(reqRole) Q_UNUSED(reqProject)
    qDebug() << "EdiServices::doLoginProject:" << kNotAvailable;
    return false;
}

bool EdiServices::downloadUpdate()
{
    qDebug() << "EdiServices::downloadUpdate:" << kNotAvailable;
    return false;
}

QString EdiServices::getDownloadedUpdatePath() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder + QLatin1Char('/') + m_model->getWorkApp() + QStringLiteral("_update.zip");
}
