#include "calccomputo.h"

EdiModel* CalcComputo::model = nullptr;
