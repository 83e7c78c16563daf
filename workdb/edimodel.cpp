#include "edimodel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <geos/geom/PrecisionModel.h>

EdiModel::EdiModel(const QString& appCode, QObject* parent)
    : DBase(appCode, parent)
    , m_cacheHolder(getDb())
{
    const geos::geom::PrecisionModel floating;
    m_geomFactory = geos::geom::GeometryFactory::create(&floating, -1);
}

EdiModel::~EdiModel()
{
    m_geomFactory.reset();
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

void EdiModel::textToClipbard(QString aText)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(aText);
}
