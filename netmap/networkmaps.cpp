#include "networkmaps.h"

namespace vyk {
EdiModel* GeneralMap::model = nullptr;
EdiModel* AttachNotesMap::model = nullptr;
} // namespace vyk
