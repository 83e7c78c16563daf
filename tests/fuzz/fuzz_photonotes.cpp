// The notes document of a photo: whatever text is stored, reading it, writing it and reading
// that again gives the same notes, and writing those gives the same text.
#include <geos/geom/GeometryFactory.h>
#include <geos/geom/MultiLineString.h>

#include "fuzzsupport.h"
#include "photonotesdocument.h"

namespace {

bool sameValues(const PhotoNoteValues& a, const PhotoNoteValues& b)
{
    return a.text == b.text && a.type == b.type && a.color == b.color && a.size == b.size && a.style == b.style;
}

// Order counts: the same notes listed in another order are different. The sizes are compared
// first, so the loops below can use one index for both documents.
bool sameNotes(const PhotoNotesDocument& a, const PhotoNotesDocument& b)
{
    if (a.points.size() != b.points.size() || a.lines.size() != b.lines.size())
        return false;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const PhotoPointNote& p = a.points[i];
        const PhotoPointNote& q = b.points[i];
        // Positions are compared without a tolerance, so a coordinate that loses its last digits
        // in the written text fails the check.
        if (p.x != q.x || p.y != q.y || !sameValues(p.values, q.values))
            return false;
    }
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        // With its default tolerance of 0, equalsExact wants the same geometry type and the same
        // vertices in the same order; a reversed line is different.
        if (!a.lines[i].geometry->equalsExact(b.lines[i].geometry.get()) || !sameValues(a.lines[i].values, b.lines[i].values))
            return false;
    }
    return true;
}

const geos::geom::GeometryFactory* factory = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::setUp(argc, argv, false);
    // Released from its unique_ptr to last for the whole process, because GEOS geometries keep a
    // pointer to their factory.
    factory = geos::geom::GeometryFactory::create().release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    PhotoNotesDocument first;
    first.read(text, factory);
    const QString written = first.write();
    PhotoNotesDocument second;
    const PhotoNotesDocument::ReadResult result = second.read(written, factory);
    if (first.isEmpty() != written.isEmpty())
        fuzz::fail("notes written as an empty text, or none written as a document", written.left(200));
    // An empty text is exempt from this check; the comparison below still requires that it gives
    // no notes.
    if (!written.isEmpty() && result != PhotoNotesDocument::ReadResult::Read)
        fuzz::fail("written document not read back", written.left(200));
    if (!sameNotes(first, second))
        fuzz::fail("notes read back differ", written.left(200));
    // Compared with the first written text, not with the input, which may hold the same notes in
    // another layout.
    if (second.write() != written)
        fuzz::fail("second write differs", written.left(200));
    return 0;
}
