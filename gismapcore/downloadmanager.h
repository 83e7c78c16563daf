#pragma once
// Stand-in: holds its receiver and issues nothing yet. Replaced by the real request
// queue together with the tile cache.

#include <QObject>

#include "networknotifications.h"

namespace vyk {

class DownloadManager : public QObject
{
    Q_OBJECT
public:
    DownloadManager(QObject* parent, NetworkNotifications* receiver)
        : QObject(parent), m_receiver(receiver) {}

private:
    NetworkNotifications* m_receiver; // not owned
};

} // namespace vyk
