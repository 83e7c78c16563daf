#pragma once

#include <QQuickImageProvider>

namespace vyk {

// Photos and attachments shown by the pages, as "image://photo/" followed by the file's
// "file:" address or path, percent-encoded. The file is decoded only when its header is within
// kMaxImageSide, upright as the camera meant it, and scaled in decoding to the size the
// page asks for.
class PhotoImageProvider : public QQuickImageProvider
{
public:
    static constexpr const char* kName = "photo";

    PhotoImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace vyk
