// Price-list replies of the interactive server requests.
#include "edimodel.h"

#include <QDebug>

namespace {
const char* const kNotAvailable = "Funzione non ancora disponibile";
}

bool EdiModel::onOtherNetworkReply(QNetworkReply* reply, QString tag, int requestId)
{
    Q_UNUSED(reply) Q_UNUSED(requestId)
    // The price-list handlers are not built yet: answer the page honestly.
    const QString msg = QString::fromUtf8(kNotAvailable);
    if (tag == QLatin1String("getLotti")) emit lottiReady(false, msg);
    else if (tag == QLatin1String("setLotti")) emit setLottiReady(false, msg);
    else if (tag == QLatin1String("getVoci")) emit vociReady(false, msg);
    else if (tag == QLatin1String("setVoci")) emit setVociReady(false, msg);
    else if (tag == QLatin1String("delVoci")) emit delVociReady(false, msg);
    else if (tag == QLatin1String("delLotti")) emit delLottiReady(false, msg);
    else return false;
    return true;
}
