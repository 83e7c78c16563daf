// Groups and zones: creating a group from a title.
#include "edimodel.h"

#include <QVariant>

namespace {

// The group that collects the current session's work: fixed code, never sent.
constexpr auto kSessionTitle = "SESSIONE CORRENTE";
constexpr auto kSessionCode = "TMP";
constexpr int kNeverSent = -1;

} // namespace

QString EdiModel::createGruppo(QString titolo)
{
    DbLocker locker(this);
    return createGruppoNoLock(titolo);
}

QString EdiModel::createGruppoNoLock(const QString& titolo)
{
    const bool session = titolo == QLatin1String(kSessionTitle);
    const QString code = session ? QString::fromLatin1(kSessionCode)
                                 : suggestNewCode(QStringLiteral("ntt_gr_master"), QStringLiteral("G"));
    if (code.isEmpty())
        return QString();
    const QVariant idMaster = session ? QVariant(kNeverSent) : QVariant(QVariant::Int);
    const bool ok = addRecord(QStringLiteral("insert into ntt_gr_master (dt_local,code,source,created,id_master,titolo) "
                                             "values (datetime('now'),?,?,?,?,?)"),
                              QStringLiteral("ntt_gr_master"), NttSpatialIndex::noTree, code,
                              {idMaster, titolo.toUpper()});
    return ok ? code : QString();
}
