#pragma once
// Import folders of a generated project, as a project's data arrive from its designers: the
// network's shapefile layers (EPSG:32632, a CODE field) and CSV tables of a load format, or
// one reference layer of the network plan.

#include <QString>

#include "sampleproject.h"

namespace sampleproject {

// The EPSG code of the folders' shapefiles.
constexpr int kImportEpsg = 32632;

// Writes the layers of the project's format (options.format) and load format into dir
// (made when missing): nodes and routes as shapefiles, the tables as CSV files, and the
// streets and the base plan. False with the reason in *error.
bool writeImportFolder(const Options& options, int loadFormat, const QString& dir, QString* error);

// Writes the one layer of a network-plan supply type (0 "planimetria" ... 12 "address").
bool writePniFolder(const Options& options, int supply, const QString& dir, QString* error);

// The bytes as the file at path, whole, or no file of the name (an older one stays); false
// with the system's reason in *error.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// The name of the layer a supply type selects; empty for none.
QString pniLayerName(int supply);

} // namespace sampleproject
