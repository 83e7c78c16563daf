#pragma once
// The last database error met on this thread. Errors are logged where they happen; a server
// step that failed through one takes it here, so that the user reads the cause and not only
// that the step failed.

#include <QString>

namespace dbfailure {

void note(const QString& driverText);
// The error noted on this thread since the last call, empty when none; the call forgets it.
QString take();

} // namespace dbfailure
