#pragma once
// Folder and file-name rules of the export: the chosen folder as a path, the project
// sub-folder and the proposed file prefix.

#include <QDate>
#include <QString>

namespace exportfolder {

// One path component: "/", "\", control characters and leading dots become "_", so a
// name made from a project description or typed by the user never leaves its folder.
QString safeComponent(const QString& text);

// The project's sub-folder name: the description with blanks as "_", made safe.
QString subfolderName(const QString& description);

// "AB_" + DESCRIPTION without blanks + "_" + i + "_" + yyyyMMdd.
QString prefixCandidate(const QString& description, int i, const QDate& day);

} // namespace exportfolder
