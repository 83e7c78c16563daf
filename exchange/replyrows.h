#pragma once
// The positional rows of a table service's reply ({"data": [row, ...], "srv": n, ...}) held
// as flat values: numbers as doubles, texts as UTF-8 spans of the reply's own bytes (or of
// a side buffer for texts with escapes), so that a row is checked and bound without a
// QJsonValue or QString per value. A reply the reader does not take as it stands (anything
// beyond plain rows of plain values, or not clean JSON) is read by Qt's parser instead and
// its rows converted: both give the same values.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <vector>

#include "replyfields.h"

// One value of a row.
struct ReplyValue
{
    enum class Type : unsigned char { Undefined, Null, False, True, Number, String, Array, Object };
    Type type = Type::Undefined;
    int size = 0; // bytes of a text (or of an array's or object's compact JSON)
    union {
        const char* text = nullptr; // UTF-8, not terminated
        double number; // of a Number
    };

    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }
    bool isNull() const { return type == Type::Null; }
    bool isUndefined() const { return type == Type::Undefined; }
    QString toString() const { return isString() ? QString::fromUtf8(text, size) : QString(); }
    // The value as Qt's parser gives it.
    QJsonValue toJsonValue() const;
};

// A row: its values, in wire order; a row that is not an array has none and says so.
struct ReplyRow
{
    const ReplyValue* values = nullptr;
    int size = 0;
    bool isArray = false;

    // Undefined past the row's end.
    ReplyValue at(int position) const
    {
        return position >= 0 && position < size ? values[position] : ReplyValue();
    }
    QJsonArray toJsonArray() const;
};

// The values of a reply's rows. A large store goes back, when its rows are done with, to a
// few spares that the next reply read takes: the values of one reply are many megabytes, and
// memory that is fresh each time costs a page fault for every page it fills.
class ReplyValueStore
{
public:
    ReplyValueStore() = default;
    ReplyValueStore(ReplyValueStore&& other) noexcept : values(std::move(other.values)) { other.values.clear(); }
    ReplyValueStore& operator=(ReplyValueStore&& other) noexcept
    {
        if (this != &other) {
            giveBack();
            values = std::move(other.values);
            other.values.clear();
        }
        return *this;
    }
    ReplyValueStore(const ReplyValueStore&) = delete;
    ReplyValueStore& operator=(const ReplyValueStore&) = delete;
    ~ReplyValueStore() { giveBack(); }

    // Empty, with room for at least `count` values: a spare's room when one is large enough.
    void reserve(size_t count);
    // Frees the spares, those of the reply bytes too (ReplyRows::takeSpareBytes): when the
    // download is over, failed, or the reply came alone.
    static void dropSpares();

    std::vector<ReplyValue> values;

private:
    void giveBack();
};

class ReplyRows
{
public:
    ReplyRows() = default;
    // The rows of a QJsonArray (each row an array of values, or another value refused later).
    ReplyRows(const QJsonArray& rows); // NOLINT: implicit, callers hand their arrays on as they are
    ReplyRows(ReplyRows&&) noexcept = default;
    ReplyRows& operator=(ReplyRows&& other) noexcept;
    ReplyRows(const ReplyRows&) = delete;
    ReplyRows& operator=(const ReplyRows&) = delete;
    // A large reply's bytes go back to the spares (see takeSpareBytes).
    ~ReplyRows();

    // An empty buffer to download a reply into: a spare with the room of an earlier large
    // reply when there is one, as the reply values' stores are reused. A reply read here
    // gives its buffer back when its rows are done with; ReplyValueStore::dropSpares()
    // frees the spares.
    static QByteArray takeSpareBytes();

    // Reads a whole reply: true when it is an object of plain keys whose "data" is an array of
    // rows of plain values, in clean JSON with no key repeated; `srv` is then that key's
    // value (Undefined when absent) and `hasData` whether "data" was there. False, with
    // nothing kept, for anything else: such a reply goes through Qt's parser.
    bool read(const QByteArray& reply, ReplyValue& srv, bool& hasData);

    int size() const { return m_rowStart.empty() ? 0 : int(m_rowStart.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
    ReplyRow row(int index) const;
    QJsonArray toJsonArray() const;

private:
    void clear();
    void giveBackBytes();
    void append(const QJsonValue& value);
    // Appends a text kept in the side buffer; its pointer is set by fixTexts().
    void addDecoded(const QByteArray& utf8, ReplyValue::Type type);
    void fixTexts();

    QByteArray m_reply;   // the reply's bytes, which plain texts point into
    QByteArray m_decoded; // texts that needed decoding, one after the other
    ReplyValueStore m_values;
    std::vector<int> m_decodedAt; // for each value in m_decoded: its index, the offset in `text`
    std::vector<int> m_rowStart;  // rows' first values, then the end
    std::vector<bool> m_rowIsArray;
};

namespace replyfields {
// The row check of isRow() for a row of a reply read into ReplyRows.
bool isRow(const ReplyRow& row, const std::vector<Kind>& kinds, int required);
bool holds(const ReplyValue& value, Kind kind);
// The number of a value that is an integral number fitting 32 bits.
bool readInt(const ReplyValue& value, int& out);
// Whether the UTF-8 text is a wire time ("yyyyMMddHHmmss" naming a valid date-time).
bool isWireTime(const char* text, int size);
} // namespace replyfields
