#pragma once
// This folder's own proj.h (vyk::Proj) hides PROJ's C header of the same name on the
// include path; include this header with angle brackets to reach PROJ's.
#include_next <proj.h>
