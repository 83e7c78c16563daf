#pragma once

#include <QString>

class QImage;

namespace vyk {

// Writes the image to path, in the format its suffix names (PNG without one), under a
// temporary name until it is whole: on false (the reason in *error, in the user's words)
// an older file of that name is left as it was and no part of the new one remains.
bool saveImageWhole(const QImage& image, const QString& path, QString* error = nullptr);

} // namespace vyk
