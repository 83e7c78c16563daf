#include "networkmaps.h"

namespace vyk {
EdiModel* GeneralMap::model = nullptr;
} // namespace vyk
