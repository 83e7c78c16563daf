#pragma once
// Fills a work database with a generated sample project through the download appliers, as
// a project download would: every service into its live table and, for format 0, the
// services with an original copy a second time into it.

#include "sampleproject.h"

class EdiModel;

namespace kvtest {

// False (with the failing service logged) when an applier refuses a reply.
bool applySampleProject(EdiModel& model, const sampleproject::Project& project);

// The project's node and route photo lists stored as the attachment download stores them
// (rows, points and spatial index). False when the store refuses a list.
bool applySampleAttachments(EdiModel& model, const sampleproject::Project& project);

} // namespace kvtest
