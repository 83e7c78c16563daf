/*
 * Writes a shapefile layer through shapelib, with file hooks that redirect its output to temporary
 * files and collect errors. create() has to succeed first and addField() defines the columns; each
 * appendShape() then selects the record that text(), integer() and real() fill. The first failure,
 * from a hook or a method, sticks in the layer and turns later appends and attribute writes into
 * no-ops. commit() closes and publishes the set, and the destructor discards a layer that never
 * reached it.
 */
#include "shplayer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "fileerror.h"
#include "numericlocale.h"
#include "stagedfile.h"

namespace {

// Cut at the last whole UTF-8 character that fits, so no letter is left half written.
QByteArray fitUtf8(const QString& value, int width)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.size() <= width)
        return bytes;
    // The byte at n is the first one cut off. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back. "così" is 5 bytes; at width 4 the cut falls
    // inside "ì" and moves to 3, leaving "cos".
    int n = width;
    while (n > 0 && (static_cast<unsigned char>(bytes.at(n)) & 0xC0) == 0x80)
        --n;
    bytes.truncate(n);
    return bytes;
}

// shapelib's file hooks carry no context of their own: the layer whose call is running is
// set for the length of each call, and every file opened remembers its layer.
thread_local ShpLayer* t_layer = nullptr;

// Puts the previous layer back rather than null, so a nested call leaves the outer one's layer in
// place.
class LayerCall
{
public:
    explicit LayerCall(ShpLayer* layer) : m_previous(t_layer) { t_layer = layer; }
    ~LayerCall() { t_layer = m_previous; }
    LayerCall(const LayerCall&) = delete;
    LayerCall& operator=(const LayerCall&) = delete;

private:
    ShpLayer* m_previous;
};

// What shapelib holds as its opaque file handle. hookOpen() allocates it and hookClose() deletes
// it; finalPath is kept for error messages.
struct HookFile
{
    FILE* fp;
    ShpLayer* layer;
    QString finalPath;
};

HookFile* hookFile(SAFile file)
{
    return reinterpret_cast<HookFile*>(file);
}

// Call this straight after the failing C function, before anything else can change errno.
void failed(HookFile* h)
{
    h->layer->fail(h->finalPath, vyk::systemErrorText(errno));
}

// shapelib names the final files; they are written under their temporary names.
SAFile hookOpen(const char* name, const char* access)
{
    ShpLayer* layer = t_layer;
    if (!layer)
        return nullptr;
    const QString finalPath = QFile::decodeName(name);
    // Only a mode starting with 'w' may make a new temporary file. Any other mode has to find one
    // already listed, or the open fails.
    const QString temp = layer->tempFor(finalPath, access[0] == 'w');
    if (temp.isEmpty())
        return nullptr;
    FILE* fp = std::fopen(QFile::encodeName(temp).constData(), access);
    if (!fp) {
        layer->fail(finalPath, vyk::systemErrorText(errno));
        return nullptr;
    }
    return reinterpret_cast<SAFile>(new HookFile{fp, layer, finalPath});
}

SAOffset hookRead(void* p, SAOffset size, SAOffset count, SAFile file)
{
    HookFile* h = hookFile(file);
    if (!h || size == 0 || count == 0)
        return 0;
    const SAOffset n = std::fread(p, size, count, h->fp);
    // A short read at the end of the file is normal, so only a stream error counts as a failure.
    if (n < count && std::ferror(h->fp))
        failed(h);
    return n;
}

SAOffset hookWrite(void* p, SAOffset size, SAOffset count, SAFile file)
{
    HookFile* h = hookFile(file);
    if (!h || size == 0 || count == 0) // an empty table's header has no field descriptors
        return 0;
    const SAOffset n = std::fwrite(p, size, count, h->fp);
    if (n < count)
        failed(h);
    return n;
}

SAOffset hookSeek(SAFile file, SAOffset offset, int whence)
{
    HookFile* h = hookFile(file);
    if (!h)
        return SAOffset(-1);
    if (std::fseek(h->fp, long(offset), whence) != 0) {
        failed(h);
        return SAOffset(-1);
    }
    return 0;
}

SAOffset hookTell(SAFile file)
{
    HookFile* h = hookFile(file);
    return h ? SAOffset(std::ftell(h->fp)) : 0;
}

int hookFlush(SAFile file)
{
    HookFile* h = hookFile(file);
    if (!h)
        return EOF;
    // Writes are buffered by the C library, so a full disk may only show here or in fclose(); both
    // report it.
    const int result = std::fflush(h->fp);
    if (result != 0)
        failed(h);
    return result;
}

int hookClose(SAFile file)
{
    HookFile* h = hookFile(file);
    if (!h)
        return EOF;
    const int result = std::fclose(h->fp);
    if (result != 0)
        failed(h);
    // fclose() gives up the stream even when it fails, so the handle goes in either case, but only
    // after failed() has used it.
    delete h;
    return result;
}

// An older file of the final name stays until the new set is complete.
int hookRemove(const char* name)
{
    if (t_layer) {
        // The lookup never creates a file. The entry stays listed, so a later creation of the same
        // name reuses this temporary path.
        const QString temp = t_layer->tempFor(QFile::decodeName(name), false);
        if (!temp.isEmpty())
            QFile::remove(temp);
    }
    return 0;
}

void hookError(const char* message)
{
    // shapelib's message names no file, so fail() reports it against the layer's ".shp".
    if (t_layer)
        t_layer->fail(QString(), QString::fromUtf8(message));
    else
        qWarning() << "shapelib:" << message;
}

double hookAtof(const char* text)
{
    // QByteArray reads numbers in the C locale, so "12.5" parses the same where the system uses a
    // decimal comma.
    return QByteArray(text).trimmed().toDouble();
}

SAHooks* hooks()
{
    // The initialiser is positional: the order has to match the members of SAHooks.
    static SAHooks h = {hookOpen, hookRead, hookWrite, hookSeek, hookTell, hookFlush,
                        hookClose, hookRemove, hookError, hookAtof};
    return &h;
}

} // namespace

ShpLayer::~ShpLayer()
{
    if (!m_committed)
        discard();
}

QString ShpLayer::tempFor(const QString& finalPath, bool create)
{
    for (const auto& [final, temp] : m_files) {
        if (final == finalPath)
            return temp;
    }
    if (!create)
        return QString();
    QString error;
    const QString temp = stagedfile::createTemp(finalPath, &error);
    if (temp.isEmpty())
        fail(finalPath, error);
    else
        m_files.emplace_back(finalPath, temp);
    return temp;
}

void ShpLayer::fail(const QString& finalPath, const QString& reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason.isEmpty() ? QStringLiteral("write failed") : reason;
    stagedfile::noteFailure(finalPath.isEmpty() ? m_base + QStringLiteral(".shp") : finalPath, m_failure);
}

bool ShpLayer::create(const QString& base, int shapeType, const QString& wkt)
{
    m_base = base;
    LayerCall call(this);
    m_shp = SHPCreateLL(QFile::encodeName(base + QStringLiteral(".shp")).constData(), shapeType, hooks());
    // The table says UTF-8 (and writes the ".cpg"), which is what its text holds.
    if (m_shp)
        m_dbf = DBFCreateLL(QFile::encodeName(base + QStringLiteral(".dbf")).constData(), "UTF-8", hooks());
    if (!m_shp || !m_dbf) {
        // The generic reason only takes effect if no hook has already recorded a more exact one.
        fail(base + (m_shp ? QStringLiteral(".dbf") : QStringLiteral(".shp")), QString());
        return false;
    }
    // The projection file goes through the same hooks: its failures are the layer's.
    QByteArray text = "\xEF\xBB\xBF" + wkt.toUtf8();
    // Called directly rather than by shapelib, hookOpen() still needs the LayerCall above to find
    // its layer.
    SAFile prj = hookOpen(QFile::encodeName(base + QStringLiteral(".prj")).constData(), "wb");
    if (prj) {
        hookWrite(text.data(), 1, SAOffset(text.size()), prj);
        hookClose(prj);
    }
    return !failed();
}

void ShpLayer::addField(const QString& name, DBFFieldType type, int width, int decimals)
{
    LayerCall call(this);
    // A refused field is left out of m_fields, and the writers then skip it. The map keeps the
    // full name, so callers use that even where the format cuts it.
    const int index = DBFAddField(m_dbf, name.toLatin1().constData(), type, width, decimals);
    if (index >= 0)
        m_fields.insert(name, index);
}

bool ShpLayer::appendShape(int shapeType, int count, const double* x, const double* y)
{
    if (failed())
        return false;
    LayerCall call(this);
    SHPObject* shape = SHPCreateSimpleObject(shapeType, count, x, y, nullptr);
    // The index -1 tells shapelib to append.
    const int written = shape ? SHPWriteObject(m_shp, -1, shape) : -1;
    if (shape)
        SHPDestroyObject(shape);
    if (written < 0) {
        fail(m_base + QStringLiteral(".shp"), QStringLiteral("shape not written"));
        return false;
    }
    // The shape's index doubles as the table row, which keeps shapes and attributes paired.
    m_record = written;
    return true;
}

void ShpLayer::text(const QString& field, const QString& value)
{
    const int index = fieldIndex(field);
    if (index < 0 || failed())
        return;
    int width = 0;
    // The width counts bytes, not letters, hence the cut on the encoded text.
    DBFGetFieldInfo(m_dbf, index, nullptr, &width, nullptr);
    const QByteArray bytes = fitUtf8(value, width);
    LayerCall call(this);
    DBFWriteStringAttribute(m_dbf, m_record, index, bytes.constData());
}

void ShpLayer::integer(const QString& field, qint64 value)
{
    const int index = fieldIndex(field);
    if (index < 0 || failed())
        return;
    LayerCall call(this);
    numericlocale::CNumericScope c;
    // Passing through double is exact up to 2^53 (9007199254740992).
    DBFWriteDoubleAttribute(m_dbf, m_record, index, double(value));
}

void ShpLayer::real(const QString& field, double value)
{
    const int index = fieldIndex(field);
    if (index < 0 || failed())
        return;
    int width = 0;
    int decimals = 0;
    DBFGetFieldInfo(m_dbf, index, nullptr, &width, &decimals);
    // Formatted only to measure it: with width 6 and 2 decimals, 1234.5 becomes "1234.50", 7
    // characters, and is written as null.
    const QByteArray text = QByteArray::number(value, 'f', decimals);
    LayerCall call(this);
    if (!std::isfinite(value) || text.size() > width) {
        qWarning() << "ShpLayer: value" << value << "does not fit field" << field << "- written as null";
        DBFWriteNULLAttribute(m_dbf, m_record, index);
        return;
    }
    // shapelib prints the number with the C library, in this thread's locale.
    numericlocale::CNumericScope c;
    DBFWriteDoubleAttribute(m_dbf, m_record, index, value);
}

void ShpLayer::closeHandles()
{
    // Closing can still write headers and buffered data, so the hooks need their layer here, and
    // commit() checks failed() only afterwards. The handles are nulled so that a second call does
    // nothing.
    LayerCall call(this);
    if (m_dbf)
        DBFClose(m_dbf);
    if (m_shp)
        SHPClose(m_shp);
    m_dbf = nullptr;
    m_shp = nullptr;
}

void ShpLayer::discard()
{
    closeHandles();
    for (const auto& file : m_files)
        QFile::remove(file.second);
    m_files.clear();
}

bool ShpLayer::commit()
{
    if (m_committed)
        return false;
    closeHandles();
    // Set before the outcome is known, because from here commit() cleans up itself and the
    // destructor must not.
    m_committed = true;
    if (failed()) {
        discard();
        return false;
    }
    // Until the ".shp" is in place the set cannot be opened: an older set loses its ".shp"
    // first and the new one gets its own last, so no moment pairs new files with old ones.
    const QString shpPath = m_base + QStringLiteral(".shp");
    if (QFileInfo::exists(shpPath) && !QFile::remove(shpPath))
        fail(shpPath, QStringLiteral("the older file cannot be replaced"));
    // Moves the ".shp" entry to the end and keeps the order of the others.
    std::stable_partition(m_files.begin(), m_files.end(),
                          [&shpPath](const auto& file) { return file.first != shpPath; });
    for (const auto& [final, temp] : m_files) {
        QString error;
        // After one failure the remaining temporary files are deleted instead of moved, and the
        // ".shp", being last, is then never put in place.
        if (failed())
            QFile::remove(temp);
        else if (!stagedfile::publish(temp, final, &error))
            fail(final, error);
    }
    m_files.clear();
    return !failed();
}
