/*
 * Turns the JSON bytes of a server reply into one flat list of values, which rows view by index,
 * and copies a text only if it has escapes to decode. read() walks the bytes with a strict reader
 * that gives up on input it does not handle; the constructor fills the same list from parsed JSON.
 * Texts point into the held reply or the decoded buffer and end with them, and decoded ones are
 * offsets until fixTexts() runs last. Large buffers go to shared spare lists under one mutex. The
 * replyfields functions check rows against expected kinds.
 */
#include "replyrows.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// --- ReplyValue, ReplyRow

QJsonValue ReplyValue::toJsonValue() const
{
    switch (type) {
    case Type::Undefined: return QJsonValue(QJsonValue::Undefined);
    case Type::Null: return QJsonValue();
    case Type::False: return QJsonValue(false);
    case Type::True: return QJsonValue(true);
    case Type::Number: return QJsonValue(number);
    case Type::String: return QJsonValue(QString::fromUtf8(text, size));
    case Type::Array:
    case Type::Object: {
        // Kept as compact JSON; read back inside an array, which takes either.
        const QByteArray wrapped = '[' + QByteArray(text, size) + ']';
        return QJsonDocument::fromJson(wrapped).array().at(0);
    }
    }
    return QJsonValue();
}

// A row that was no array has size 0 and gives an empty array here; ReplyRows::toJsonArray() sends
// such a row through its first value instead.
QJsonArray ReplyRow::toJsonArray() const
{
    QJsonArray row;
    for (int i = 0; i < size; ++i)
        row.append(values[i].toJsonValue());
    return row;
}

// --- ReplyValueStore

namespace {

// Stores smaller than this are freed as usual.
constexpr size_t kSpareValues = 64 * 1024;
constexpr size_t kMaxSpares = 2;
constexpr size_t kSpareHeadroom = 4 * 1024 * 1024;

QMutex& sparesLock()
{
    static QMutex lock;
    return lock;
}

std::vector<std::vector<ReplyValue>>& spares()
{
    static std::vector<std::vector<ReplyValue>> list;
    return list;
}

// Reply buffers smaller than this are freed as usual.
constexpr int kSpareBytes = 256 * 1024;

std::vector<QByteArray>& spareBytes()
{
    static std::vector<QByteArray> list;
    return list;
}

} // namespace

// Leaves values empty with room for at least count entries, so filling it up to count neither
// reallocates nor moves entries. Large requests look for a spare first; small ones go straight to
// the allocator without the lock.
void ReplyValueStore::reserve(size_t count)
{
    values.clear();
    if (values.capacity() >= count)
        return;
    if (count >= kSpareValues) {
        std::vector<ReplyValue> spare;
        {
            QMutexLocker locker(&sparesLock());
            auto& list = spares();
            auto best = list.end();
            for (auto it = list.begin(); it != list.end(); ++it) {
                // Takes the smallest spare that fits: for 100000 values, with spares of 150000 and
                // 300000, the 150000 one goes and the larger stays for a larger reply.
                if (it->capacity() >= count && (best == list.end() || it->capacity() < best->capacity()))
                    best = it;
            }
            if (best != list.end()) {
                spare = std::move(*best);
                list.erase(best);
            } else {
                // None is large enough: they go before a larger store is made, not beside it.
                list.clear();
            }
        }
        // A default vector has capacity 0 and count is at least kSpareValues here, so this is true
        // just when a spare was taken. The lock is already released, which keeps the allocation
        // below from blocking other threads.
        if (spare.capacity() >= count) {
            values = std::move(spare);
            return;
        }
        // Room for a larger reply to come as well (within reason): pages never written take
        // no memory.
        values.reserve(count + std::min(count, kSpareHeadroom));
        return;
    }
    values.reserve(count);
}

// Ends the use of the store: pointers into values, such as those of a ReplyRow, must not be used
// afterwards. A store below the limit is left as it is, contents included.
void ReplyValueStore::giveBack()
{
    if (values.capacity() < kSpareValues)
        return;
    values.clear();
    QMutexLocker locker(&sparesLock());
    auto& list = spares();
    list.push_back(std::move(values));
    values = std::vector<ReplyValue>();
    // The largest are kept.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.capacity() > b.capacity(); });
    if (list.size() > kMaxSpares)
        list.resize(kMaxSpares);
}

void ReplyValueStore::dropSpares()
{
    // Declared before the locker, so they are destroyed after it: the lists are emptied under the
    // lock, and the memory is freed once other threads can go on.
    std::vector<std::vector<ReplyValue>> dropped;
    std::vector<QByteArray> droppedBytes;
    QMutexLocker locker(&sparesLock());
    dropped.swap(spares());
    droppedBytes.swap(spareBytes());
}

// --- ReplyRows

namespace {

// Reads the plain reply shape; every other input makes it give up (false), never guess.
class PlainReader
{
public:
    PlainReader(const char* begin, const char* end) : p(begin), m_end(end) {}

    void skipSpace()
    {
        while (p < m_end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    bool take(char c)
    {
        skipSpace();
        if (p < m_end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return p < m_end && *p == c;
    }
    bool atEnd()
    {
        skipSpace();
        return p == m_end;
    }

    // A primitive value (no array or object). Texts without escapes point into the reply;
    // those with escapes are decoded into `decoded` and flagged.
    bool value(ReplyValue& out, QByteArray& decoded, bool& isDecoded)
    {
        isDecoded = false;
        skipSpace();
        if (p >= m_end)
            return false;
        // A bracket or brace lands in number(), which refuses it for lack of a digit, so nested
        // values make the read fail.
        switch (*p) {
        case '"': return string(out, decoded, isDecoded);
        case 'n': return word("null", ReplyValue::Type::Null, out);
        case 't': return word("true", ReplyValue::Type::True, out);
        case 'f': return word("false", ReplyValue::Type::False, out);
        default: return number(out);
        }
    }

    // A key of the top object: a plain text.
    bool key(const char*& text, int& size)
    {
        skipSpace();
        if (p >= m_end || *p != '"')
            return false;
        const char* const begin = ++p;
        while (p < m_end && *p != '"') {
            const unsigned char c = static_cast<unsigned char>(*p);
            // Escapes and non-ASCII bytes are refused, so two keys are equal exactly when their
            // bytes are, and the plain comparison with "data" suffices.
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return false;
            ++p;
        }
        if (p >= m_end)
            return false;
        text = begin;
        size = int(p - begin);
        ++p;
        return true;
    }

    const char* p;

private:
    bool word(const char* w, ReplyValue::Type type, ReplyValue& out)
    {
        const size_t n = std::strlen(w);
        // The length is compared first so that memcmp does not run past the end on a cut-off word.
        if (size_t(m_end - p) < n || std::memcmp(p, w, n) != 0)
            return false;
        p += n;
        out.type = type;
        return true;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(ReplyValue& out)
    {
        const char* const begin = p;
        const char* q = p;
        if (q < m_end && *q == '-')
            ++q;
        if (q >= m_end || !digit(*q))
            return false;
        if (*q == '0') {
            ++q;
        } else {
            while (q < m_end && digit(*q))
                ++q;
        }
        bool integral = true;
        if (q < m_end && *q == '.') {
            integral = false;
            ++q;
            if (q >= m_end || !digit(*q))
                return false;
            while (q < m_end && digit(*q))
                ++q;
        }
        if (q < m_end && (*q == 'e' || *q == 'E')) {
            integral = false;
            ++q;
            if (q < m_end && (*q == '+' || *q == '-'))
                ++q;
            if (q >= m_end || !digit(*q))
                return false;
            while (q < m_end && digit(*q))
                ++q;
        }
        // What follows a number must end it.
        if (q < m_end && *q != ',' && *q != ']' && *q != '}' && *q != ' ' && *q != '\n' && *q != '\r' && *q != '\t')
            return false;
        const int digits = int(q - begin) - (*begin == '-' ? 1 : 0);
        if (integral) {
            // Eighteen digits stay below 10^18 and so within qint64, which means the sum below
            // cannot overflow. For -120 the count is 4 characters less the sign, 3.
            if (digits > 18)
                return false; // past what is exact here: Qt's parser decides
            qint64 n = 0;
            for (const char* d = begin + (*begin == '-' ? 1 : 0); d < q; ++d)
                n = n * 10 + (*d - '0');
            out.number = double(*begin == '-' ? -n : n);
        } else {
            double d = 0;
            // from_chars ignores the locale, so the decimal separator is a point everywhere. The
            // value must use up the whole range; one beyond double, such as 1e999, comes back as
            // an error and is refused.
            const auto r = std::from_chars(begin, q, d, std::chars_format::general);
            if (r.ec != std::errc() || r.ptr != q || !std::isfinite(d))
                return false;
            out.number = d;
        }
        out.type = ReplyValue::Type::Number;
        p = q;
        return true;
    }

    // The length of the UTF-8 sequence at s (of a character Qt's parser takes as it is), 0
    // when it is not one.
    static int utf8Length(const unsigned char* s, const unsigned char* end)
    {
        const unsigned char c = s[0];
        int n = 0;
        char32_t u = 0;
        // Lead bytes c0 and c1 are left out because they could only start overlong forms, so the
        // two-byte case needs no overlong check further down.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 2;
            u = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            u = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            u = c & 0x07;
        } else {
            return 0;
        }
        if (end - s < n)
            return 0;
        for (int i = 1; i < n; ++i) {
            if ((s[i] & 0xc0) != 0x80)
                return 0;
            // The euro sign e2 82 ac gives 0x2, then 0x82, then 0x20ac.
            u = (u << 6) | (s[i] & 0x3f);
        }
        const bool overlong = (n == 3 && u < 0x800) || (n == 4 && u < 0x10000);
        const bool surrogate = u >= 0xd800 && u <= 0xdfff;
        // The mask catches the last two code points of every plane, for example fffe and 1ffff.
        const bool nonCharacter = (u >= 0xfdd0 && u <= 0xfdef) || (u & 0xfffe) == 0xfffe;
        if (overlong || surrogate || nonCharacter || u > 0x10ffff)
            return 0;
        return n;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Two passes: the first finds the closing quote and checks the bytes, the second runs only if
    // there was a backslash. In that case out gets a type and a size but no text pointer, and the
    // caller has to store decoded before the next escaped text overwrites it.
    bool string(ReplyValue& out, QByteArray& decoded, bool& isDecoded)
    {
        const char* const begin = ++p;
        bool escaped = false;
        while (p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                // Jumps over the escaped character too, so that \" does not end the text. A
                // backslash as the last byte takes p past the end, which the check after the loop
                // refuses.
                p += 2;
                continue;
            }
            if (c >= 0x80) {
                const int n = utf8Length(reinterpret_cast<const unsigned char*>(p),
                                         reinterpret_cast<const unsigned char*>(m_end));
                if (n == 0)
                    return false;
                p += n;
                continue;
            }
            ++p;
        }
        if (p >= m_end)
            return false;
        const char* const stop = p++;
        out.type = ReplyValue::Type::String;
        if (!escaped) {
            out.text = begin;
            out.size = int(stop - begin);
            return true;
        }
        isDecoded = true;
        decoded.clear();
        for (const char* s = begin; s < stop; ++s) {
            if (*s != '\\') {
                decoded += *s;
                continue;
            }
            ++s;
            switch (*s) {
            case '"': decoded += '"'; break;
            case '\\': decoded += '\\'; break;
            case '/': decoded += '/'; break;
            case 'b': decoded += '\b'; break;
            case 'f': decoded += '\f'; break;
            case 'n': decoded += '\n'; break;
            case 'r': decoded += '\r'; break;
            case 't': decoded += '\t'; break;
            case 'u': {
                if (stop - s < 5)
                    return false;
                int u = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int h = hex(s[i]);
                    if (h < 0)
                        return false;
                    u = u * 16 + h;
                }
                s += 4;
                // Surrogates, NUL and non-characters: Qt's parser decides.
                if (u == 0 || (u >= 0xd800 && u <= 0xdfff) || (u >= 0xfdd0 && u <= 0xfdef) || u >= 0xfffe)
                    return false;
                // 00e9 gives u = 0xe9 and the two bytes c3 a9. Three bytes are the longest form,
                // as four hex digits end at ffff.
                if (u < 0x80) {
                    decoded += char(u);
                } else if (u < 0x800) {
                    decoded += char(0xc0 | (u >> 6));
                    decoded += char(0x80 | (u & 0x3f));
                } else {
                    decoded += char(0xe0 | (u >> 12));
                    decoded += char(0x80 | ((u >> 6) & 0x3f));
                    decoded += char(0x80 | (u & 0x3f));
                }
                break;
            }
            default: return false;
            }
        }
        out.size = decoded.size();
        return true;
    }

    const char* const m_end;
};

} // namespace

ReplyRows::~ReplyRows()
{
    giveBackBytes();
}

// The buffers move without changing address, so text pointers into the reply and the decoded bytes
// stay valid in the new owner. The old reply buffer is offered to the spares before it is
// overwritten.
ReplyRows& ReplyRows::operator=(ReplyRows&& other) noexcept
{
    if (this != &other) {
        giveBackBytes();
        m_reply = std::move(other.m_reply);
        m_decoded = std::move(other.m_decoded);
        m_values = std::move(other.m_values);
        m_decodedAt = std::move(other.m_decodedAt);
        m_rowStart = std::move(other.m_rowStart);
        m_rowIsArray = std::move(other.m_rowIsArray);
    }
    return *this;
}

// Returns an empty array with room in it, or one without room when no spare is kept. The buffer
// leaves the list, so no other caller can get the same one.
QByteArray ReplyRows::takeSpareBytes()
{
    QMutexLocker locker(&sparesLock());
    auto& list = spareBytes();
    if (list.empty())
        return QByteArray();
    // The largest: a reply's size is not known before it comes.
    auto largest = std::max_element(list.begin(), list.end(),
                                    [](const QByteArray& a, const QByteArray& b) { return a.capacity() < b.capacity(); });
    QByteArray spare = std::move(*largest);
    list.erase(largest);
    return spare;
}

void ReplyRows::giveBackBytes()
{
    // Only a buffer no one else holds: a caller's copy of the reply keeps its bytes.
    if (m_reply.capacity() < kSpareBytes || !m_reply.isDetached()) {
        m_reply = QByteArray();
        return;
    }
    // Kept room survives emptying, and the appends of the next download fill it.
    m_reply.reserve(m_reply.capacity());
    m_reply.resize(0);
    QMutexLocker locker(&sparesLock());
    auto& list = spareBytes();
    list.push_back(std::move(m_reply));
    m_reply = QByteArray();
    // The largest are kept.
    std::sort(list.begin(), list.end(), [](const QByteArray& a, const QByteArray& b) { return a.capacity() > b.capacity(); });
    if (list.size() > kMaxSpares)
        list.resize(kMaxSpares);
}

// Flattens parsed rows into one value list. m_rowStart has one entry more than there are rows, so
// row i runs from entry i to entry i + 1: [[1,2],[],[3]] gives 0, 2, 2, 3.
ReplyRows::ReplyRows(const QJsonArray& rows)
{
    m_rowStart.reserve(size_t(rows.size()) + 1);
    m_rowIsArray.reserve(size_t(rows.size()));
    m_rowStart.push_back(0);
    for (const QJsonValue& row : rows) {
        // A row that is no array keeps its value (as its one value, not shown as the row's).
        m_rowIsArray.push_back(row.isArray());
        if (row.isArray()) {
            for (const QJsonValue& v : row.toArray())
                append(v);
        } else {
            append(row);
        }
        m_rowStart.push_back(int(m_values.values.size()));
    }
    fixTexts();
}

void ReplyRows::append(const QJsonValue& v)
{
    ReplyValue value;
    m_values.values.push_back(value);
    switch (v.type()) {
    case QJsonValue::Null: m_values.values.back().type = ReplyValue::Type::Null; break;
    case QJsonValue::Bool: m_values.values.back().type = v.toBool() ? ReplyValue::Type::True : ReplyValue::Type::False; break;
    case QJsonValue::Double:
        m_values.values.back().type = ReplyValue::Type::Number;
        m_values.values.back().number = v.toDouble();
        break;
    case QJsonValue::String: addDecoded(v.toString().toUtf8(), ReplyValue::Type::String); break;
    case QJsonValue::Array:
        addDecoded(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact), ReplyValue::Type::Array);
        break;
    case QJsonValue::Object:
        addDecoded(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact), ReplyValue::Type::Object);
        break;
    case QJsonValue::Undefined: break;
    }
}

// Fills the last value in the store, so the caller must have pushed it already. The text cannot be
// a pointer yet, as m_decoded may move while it grows: after "ab" comes "cd" with offset 2.
void ReplyRows::addDecoded(const QByteArray& utf8, ReplyValue::Type type)
{
    ReplyValue& v = m_values.values.back();
    v.type = type;
    v.size = utf8.size();
    v.text = reinterpret_cast<const char*>(quintptr(m_decoded.size())); // an offset until fixTexts()
    m_decoded += utf8;
    m_decodedAt.push_back(int(m_values.values.size()) - 1);
}

// Turns offsets into pointers once m_decoded has its final size; adding to it later could leave
// them dangling. The index list is emptied so that a second run does not add the base address
// again.
void ReplyRows::fixTexts()
{
    for (const int i : m_decodedAt) {
        ReplyValue& v = m_values.values[size_t(i)];
        v.text = m_decoded.constData() + quintptr(v.text);
    }
    m_decodedAt.clear();
    m_decodedAt.shrink_to_fit();
}

// Texts and rows handed out before are invalid after this. The value vector keeps its capacity for
// the next read.
void ReplyRows::clear()
{
    giveBackBytes();
    m_decoded.clear();
    m_values.values.clear();
    m_decodedAt.clear();
    m_rowStart.clear();
    m_rowIsArray.clear();
}

// Accepts one object whose "data", if present, is an array of arrays of primitives and whose other
// members are primitives. On false the rows are empty, and srv and hasData must not be used: they
// may have been set before the reader gave up. srv's text points into the held reply and ends with
// it.
bool ReplyRows::read(const QByteArray& reply, ReplyValue& srv, bool& hasData)
{
    clear();
    // Shares the caller's bytes. constData() below does not detach, so the reader's pointers stay
    // on the buffer that m_reply holds.
    m_reply = reply;
    srv = ReplyValue();
    hasData = false;
    PlainReader in(m_reply.constData(), m_reply.constData() + m_reply.size());
    QByteArray text;
    bool isDecoded = false;
    std::vector<QByteArray> keys;
    auto giveUp = [this] {
        clear();
        return false;
    };
    // Room for the values at once: no more than one more than its commas.
    m_values.reserve(size_t(std::count(m_reply.cbegin(), m_reply.cend(), ',')) + 1);
    m_rowStart.push_back(0);
    if (!in.take('{'))
        return giveUp();
    if (!in.take('}')) {
        do {
            const char* name = nullptr;
            int nameSize = 0;
            if (!in.key(name, nameSize) || !in.take(':'))
                return giveUp();
            const QByteArray key = QByteArray::fromRawData(name, nameSize);
            for (const QByteArray& k : keys) {
                if (k == key)
                    return giveUp();
            }
            keys.push_back(key);
            if (key == "data") {
                if (!in.take('['))
                    return giveUp();
                // Set for an empty array too, which separates a reply with no rows from one
                // without data.
                hasData = true;
                if (!in.take(']')) {
                    do {
                        if (!in.take('['))
                            return giveUp();
                        m_rowIsArray.push_back(true);
                        if (!in.take(']')) {
                            do {
                                ReplyValue v;
                                if (!in.value(v, text, isDecoded))
                                    return giveUp();
                                m_values.values.push_back(v);
                                if (isDecoded)
                                    addDecoded(text, ReplyValue::Type::String);
                            } while (in.take(','));
                            if (!in.take(']'))
                                return giveUp();
                        }
                        m_rowStart.push_back(int(m_values.values.size()));
                    } while (in.take(','));
                    if (!in.take(']'))
                        return giveUp();
                }
            } else {
                ReplyValue v;
                // An escaped text is refused here because decoded texts are kept for row values
                // alone, and srv would have no lasting bytes to point at.
                if (!in.value(v, text, isDecoded) || isDecoded)
                    return giveUp();
                if (key == "srv")
                    srv = v;
            }
        } while (in.take(','));
        if (!in.take('}'))
            return giveUp();
    }
    if (!in.atEnd())
        return giveUp();
    fixTexts();
    return true;
}

// The result is a view into the store, good until the rows are cleared, reassigned or refilled. An
// index out of range gives a default row. For a row that was no array, size is 0 although values
// points at its one kept value.
ReplyRow ReplyRows::row(int index) const
{
    ReplyRow r;
    if (index < 0 || index >= size())
        return r;
    r.isArray = m_rowIsArray[size_t(index)];
    const int begin = m_rowStart[size_t(index)];
    r.values = m_values.values.data() + begin;
    r.size = r.isArray ? m_rowStart[size_t(index) + 1] - begin : 0;
    return r;
}

QJsonArray ReplyRows::toJsonArray() const
{
    QJsonArray rows;
    for (int i = 0; i < size(); ++i) {
        const ReplyRow r = row(i);
        // A value that is no array stays as it was: its applier refuses it as before.
        rows.append(r.isArray ? QJsonValue(r.toJsonArray()) : r.values[0].toJsonValue());
    }
    return rows;
}

// --- the row checks

namespace replyfields {

bool readInt(const ReplyValue& value, int& out)
{
    return value.isNumber() && intOf(value.number, out);
}

// Checks for exactly 14 digits, year to second, that name a real date and time. A non-digit makes
// its field -1; day 30 of month 02 or hour 24 passes the digit test and fails the calendar test.
bool isWireTime(const char* text, int size)
{
    if (size != 14)
        return false;
    auto number = [text](int at, int count) {
        int n = 0;
        for (int i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const int hour = number(8, 2), minute = number(10, 2), second = number(12, 2);
    return year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0
        && QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

// Judges one value by itself. null fails here for each kind but Any; isRow() decides beforehand
// where null is allowed.
bool holds(const ReplyValue& value, Kind kind)
{
    int n = 0;
    switch (kind) {
    case Kind::Int: return readInt(value, n);
    case Kind::Number: return value.isNumber() && std::isfinite(value.number);
    case Kind::Text: return value.isString();
    case Kind::WireTime: return value.isString() && isWireTime(value.text, value.size);
    case Kind::WireTimeOrEmpty: return value.isString() && (value.size == 0 || isWireTime(value.text, value.size));
    case Kind::Array: return value.type == ReplyValue::Type::Array;
    case Kind::Object: return value.type == ReplyValue::Type::Object;
    case Kind::TextArray: return value.type == ReplyValue::Type::Array && holds(value.toJsonValue(), kind);
    case Kind::Any: return true;
    case Kind::Key: return readInt(value, n) && n > 0;
    case Kind::Code: return value.isString() && value.size > 0;
    case Kind::IntValue: return readInt(value, n);
    }
    return false;
}

// Positions up to required must exist, those after it may be missing, and values beyond kinds are
// ignored. With five kinds and required 3, a row of 2 fails, a row of 4 has four values checked, a
// row of 7 has five.
bool isRow(const ReplyRow& row, const std::vector<Kind>& kinds, int required)
{
    if (!row.isArray || row.size < required)
        return false;
    const int size = std::min(row.size, int(kinds.size()));
    for (int position = 0; position < size; ++position) {
        const Kind kind = kinds[size_t(position)];
        if (kind == Kind::Any)
            continue;
        const ReplyValue& v = row.values[position];
        if (v.isNull() ? needsValue(kind) : !holds(v, kind))
            return false;
    }
    return true;
}

} // namespace replyfields
