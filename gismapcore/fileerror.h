#pragma once

#include <QString>

namespace vyk {

// The user's words for a system error (errno) of a file write: the usual causes in Italian,
// any other as the system words it.
QString systemErrorText(int error);

} // namespace vyk
