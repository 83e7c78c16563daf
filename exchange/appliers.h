#pragma once
// The layouts of the download services: where each column of a work table sits in the
// server's positional rows, and what an applier does around the rows.

#include <vector>

namespace appliers {

// How a downloaded value becomes a stored one.
enum class Enc {
    Text, // null or "" gives NULL
    Int, // null or missing gives 0
    IntOrNull, // null or missing gives NULL
    Date, // wire date to stored date
    GeomBox, // WKB plus xmin, ymin, xmax, ymax
    Geom0,
    Geom1,
    Geom2, // WKB only, through geometry slot 0, 1 or 2
};

struct Column
{
    const char* name;
    Enc enc;
    int fromLayout = 0; // read only from this layout version on; before it 0 or NULL
};

// When the codes of the refresh queues are queued.
enum class QueueWhen { AsBound, AfterExecution, OncePerGroupAfterLoop };
enum class RefreshRun { None, BeforeCommit, AfterCommit };

struct Queue
{
    int kind;
    const char* column; // nullptr: the row's code
};

struct Layout
{
    const char* applier; // qualified name, for the log
    const char* table;
    std::vector<Column> columns; // after `source`, in wire order
    std::vector<Queue> queues = {};
    QueueWhen queueWhen = QueueWhen::AsBound;
    RefreshRun refresh = RefreshRun::None;
    int tree = -1; // spatial-index tree of the live table, -1 for none
    const char* indexedColumn = nullptr; // the geometry whose box goes into the tree
    bool indexesPointOnly = false; // only a point is indexed (its integer cell), as a rebuild does
    bool sourceAlwaysAt2 = false;
    bool skipsOldPositions = false; // below layout 104 positions 11 and 13 carry nothing
    const char* cleanupPair[2] = {nullptr, nullptr}; // columns of duplicate link rows
    bool keepsFileState = false; // photo_path and bin_sent come from the replaced row
};

} // namespace appliers
