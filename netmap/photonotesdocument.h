#pragma once
// The notes drawn over a photo, as kept in the gr_notes text of its attachment row:
// {"lines": [...], "points": [...]}, each note with "pos" (WKT in the photo's pixels, y
// counted up from the bottom edge), "notes", "type", "c", "w" and "s". The photo notes map
// and the painter both read and write it here, so they agree on defaults and geometry.

#include <QString>

#include <memory>
#include <vector>

namespace geos {
namespace geom {
class Geometry;
class GeometryFactory;
class MultiLineString;
} // namespace geom
} // namespace geos

// Member names of a note, in the stored document and in the notes page's note records.
namespace PhotoNoteKey {
constexpr const char* pos = "pos";
constexpr const char* notes = "notes";
constexpr const char* type = "type";
constexpr const char* color = "c";
constexpr const char* size = "w";
constexpr const char* style = "s";
} // namespace PhotoNoteKey

// The text and style numbers of one note; "c", "w", "s" only matter for type 0.
struct PhotoNoteValues
{
    QString text;
    int type = 0;
    int color = 12;
    int size = 8;
    int style = 0;
};

struct PhotoPointNote
{
    double x = 0;
    double y = 0;
    PhotoNoteValues values;
};

struct PhotoLineNote
{
    std::unique_ptr<geos::geom::MultiLineString> geometry;
    PhotoNoteValues values;
};

class PhotoNotesDocument
{
public:
    enum class ReadResult { Empty, Read, NotJson };

    // What a note takes where the stored document says nothing (and what a new note gets).
    static PhotoNoteValues pointDefaults();
    static PhotoNoteValues lineDefaults();

    // Replaces the notes with those of the text; geometries are made by the factory. A point
    // whose "pos" has no bracketed pair, a line whose "pos" is not a line in WKT and a note
    // with a coordinate that is not usable (vyk::isUsableCoordinate) are left out (logged); a
    // plain LINESTRING becomes a one-part multi-line string.
    ReadResult read(const QString& text, const geos::geom::GeometryFactory* factory);

    // The compact document, members sorted by key, both arrays always present; an empty
    // text when there is no note (stored as NULL). Notes the reader would leave out are not
    // written: reading what was written gives the same notes back.
    QString write() const;

    // WKT as written into "pos": two dimensions, each number the shortest text that reads
    // back exactly, without exponent.
    static QString pointWkt(double x, double y);
    static QString linesWkt(const geos::geom::MultiLineString& lines);

    bool isEmpty() const { return points.empty() && lines.empty(); }

    std::vector<PhotoPointNote> points;
    std::vector<PhotoLineNote> lines;
};
