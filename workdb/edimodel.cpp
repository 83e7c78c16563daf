#include "edimodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <geos/geom/PrecisionModel.h>

namespace {

// GEOS counts the geometries of a factory in a plain int. Loader threads, synchronisation
// steps and the GUI thread all build geometries with the model's factory, so that count can
// end wrong, and a factory destroyed with a wrong count is either leaked or freed under a live
// geometry. The model's factory is therefore never destroyed before the process ends, like
// GEOS's own default factory: floating precision, no SRID.
class ModelGeometryFactory : public geos::geom::GeometryFactory
{
public:
    ModelGeometryFactory() : GeometryFactory(&floatingPrecision(), -1) {}

private:
    static const geos::geom::PrecisionModel& floatingPrecision()
    {
        static const geos::geom::PrecisionModel floating;
        return floating;
    }
};

const geos::geom::GeometryFactory* modelGeometryFactory()
{
    static const ModelGeometryFactory factory;
    return &factory;
}

} // namespace

EdiModel::EdiModel(const QString& appCode, QObject* parent)
    : DBase(appCode, parent)
    , m_cacheHolder(getDb())
    , m_geomFactory(modelGeometryFactory())
{
}

EdiModel::~EdiModel()
{
    // A background export or test run uses the model to its end.
    for (QThread* thread : {m_exportThread, m_testThread}) {
        if (thread) {
            thread->wait();
            delete thread;
        }
    }
}

bool EdiModel::startBackground(QThread*& slot, std::function<void()> work, std::function<void()> finished)
{
    if (slot)
        return false;
    slot = QThread::create(std::move(work));
    QThread* thread = slot;
    connect(thread, &QThread::finished, this, [this, thread, &slot, finished = std::move(finished)] {
        slot = nullptr;
        thread->deleteLater();
        finished();
    });
    thread->start();
    return true;
}

QString EdiModel::getCurrentNetProjectVari(bool mainIfEmpty) const
{
    if (mainIfEmpty && m_currentVariant.isEmpty())
        return QStringLiteral("MAIN");
    return m_currentVariant;
}

void EdiModel::setSelNode(int value)
{
    if (value == m_selNode)
        return;
    m_selNode = value;
    if (value != 0)
        m_workNode = value;
    emit selNodeChanged();
}

void EdiModel::setSelRoute(int value)
{
    if (value == m_selRoute)
        return;
    m_selRoute = value;
    if (value != 0)
        m_workRoute = value;
    emit selRouteChanged();
}

void EdiModel::setSelPhotoNode(int value)
{
    if (value == m_selPhotoNode)
        return;
    m_selPhotoNode = value;
    emit selPhotoNodeChanged();
}

void EdiModel::setSelPhotoRoute(int value)
{
    if (value == m_selPhotoRoute)
        return;
    m_selPhotoRoute = value;
    emit selPhotoRouteChanged();
}

void EdiModel::resetSelection()
{
    m_workNode = 0;
    m_workRoute = 0;
    setSelNode(0);
    setSelRoute(0);
    setSelPhotoNode(0);
    setSelPhotoRoute(0);
    m_currentNode.clear();
    m_currentSegment.clear();
    selNodesSet.clear();
    selRoutesSet.clear();
}

void EdiModel::textToClipbard(QString aText)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(aText);
}
