#pragma once
// Where the label engine writes its diagnostic lines (placement statistics, degenerate
// geometries, GEOS notices): standard output and standard error unless the program hands the
// engine streams of its own, as the map item does to send them to its log.

#include <ostream>

namespace lbl {

std::ostream& diagnosticOut();
std::ostream& diagnosticErr();
// Null puts the standard stream back. The streams must outlive every engine; set them
// before the first engine is made.
void setDiagnosticStreams(std::ostream* out, std::ostream* err);

} // namespace lbl
