/*
 * Base class for the object that answers network replies. Each reply call hands over the
 * QNetworkReply with an attribute name and id, and the tile calls add a raster id and the tile's
 * x, y and z. The default bodies ignore their arguments: the four reply operations return false,
 * while authentication and progress simply return, so a subclass overrides just what it handles.
 */
#pragma once

#include <QString>

class QAuthenticator;
class QNetworkReply;

namespace vyk {

// Receiver of the replies of a DownloadManager. Every operation has a default body;
// a receiver overrides those it answers.
class NetworkNotifications
{
public:
    // Virtual, so that deleting a receiver through a pointer to this base also runs the destructor
    // of the derived class.
    virtual ~NetworkNotifications() = default;

    virtual void authenticationRequired(QNetworkReply* reply, QString attrName, int attrId,
                                        QAuthenticator* authenticator)
    {
        Q_UNUSED(reply) Q_UNUSED(attrName) Q_UNUSED(attrId) Q_UNUSED(authenticator)
    }
    virtual bool tiledImageReply(QNetworkReply* reply, QString attrName, int attrId, int rasterId,
                                 int tileX, int tileY, int tileZ)
    {
        Q_UNUSED(reply) Q_UNUSED(attrName) Q_UNUSED(attrId) Q_UNUSED(rasterId)
        Q_UNUSED(tileX) Q_UNUSED(tileY) Q_UNUSED(tileZ)
        return false;
    }
    virtual bool dataReply(QNetworkReply* reply, QString attrName, int attrId)
    {
        Q_UNUSED(reply) Q_UNUSED(attrName) Q_UNUSED(attrId)
        return false;
    }
    virtual bool mapTiledImageReply(QNetworkReply* reply, QString attrName, int attrId, int rasterId,
                                    int tileX, int tileY, int tileZ)
    {
        Q_UNUSED(reply) Q_UNUSED(attrName) Q_UNUSED(attrId) Q_UNUSED(rasterId)
        Q_UNUSED(tileX) Q_UNUSED(tileY) Q_UNUSED(tileZ)
        return false;
    }
    virtual bool mapDataReply(QNetworkReply* reply, QString attrName, int attrId)
    {
        Q_UNUSED(reply) Q_UNUSED(attrName) Q_UNUSED(attrId)
        return false;
    }
    virtual void downloadProgress(qint64 received, qint64 total)
    {
        Q_UNUSED(received) Q_UNUSED(total)
    }
};

} // namespace vyk
