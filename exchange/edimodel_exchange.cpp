#include "edimodel.h"
#include "exchangemodel.h"

ExchangeModel& EdiModel::exchange()
{
    // Made on first use, as the model's constructor (in workdb/) cannot see this class; the
    // first use may come from a download's worker thread.
    std::call_once(m_exchangeOnce, [this] {
        ExchangeModel::Services services{
            m_cacheHolder, m_geomFactory,
            [this](const QString& code, const QString& tableName) { return getPhotoSentNoLock(code, tableName); },
            [this] { return newVarianteJson(); },
            [this](const QString& name, const QString& value) { return setSettingNoLock(name, value); }};
        m_exchange = std::make_shared<ExchangeModel>(workDb(), std::move(services));
    });
    return *m_exchange;
}
