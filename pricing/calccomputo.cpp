#include "calccomputo.h"

EdiModel* CalcComputo::model = nullptr;

bool CalcComputo::fillTratte(const QString& cableCode, int mode)
{
    Q_UNUSED(cableCode) Q_UNUSED(mode)
    // Nothing is loaded: an empty calculator answers honestly that no cable was found.
    m_cables.clear();
    return false;
}
