#include "repeatedkeys.h"

#include <QJsonArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cstring>
#include <vector>

namespace vyk {

namespace {

// A key as its object names it: escapes in the raw text are resolved, so "a" and "\u0061"
// are the same key.
QByteArray keyText(const char* begin, const char* end, bool escaped)
{
    if (!escaped)
        return QByteArray(begin, int(end - begin));
    const QByteArray wrapped = "[\"" + QByteArray(begin, int(end - begin)) + "\"]";
    return QJsonDocument::fromJson(wrapped).array().at(0).toString().toUtf8();
}

// The quote that closes a string whose text starts at `begin` (end when none does): the first
// quote not escaped by an odd run of backslashes. Most of a reply is string text: it is
// skipped a quote at a time.
const char* closingQuote(const char* begin, const char* end)
{
    const char* quote = begin;
    while ((quote = static_cast<const char*>(std::memchr(quote, '"', size_t(end - quote))))) {
        const char* run = quote;
        while (run > begin && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote;
        ++quote;
    }
    return end;
}

} // namespace

bool hasRepeatedKey(const QByteArray& json)
{
    // One frame per open object or array; an object keeps the keys it named so far.
    struct Frame
    {
        bool object;
        bool expectKey;
        QSet<QByteArray> keys;
    };
    std::vector<Frame> open;
    const char* p = json.constData();
    const char* const end = p + json.size();
    while (p < end) {
        const char c = *p++;
        switch (c) {
        case '"': {
            const char* const begin = p;
            const char* const stop = closingQuote(begin, end);
            p = stop < end ? stop + 1 : end;
            if (!open.empty() && open.back().object && open.back().expectKey) {
                Frame& frame = open.back();
                frame.expectKey = false;
                const bool escaped = std::memchr(begin, '\\', size_t(stop - begin)) != nullptr;
                const QByteArray key = keyText(begin, stop, escaped);
                if (frame.keys.contains(key))
                    return true;
                frame.keys.insert(key);
            }
            break;
        }
        case '{': open.push_back({true, true, {}}); break;
        case '[': open.push_back({false, false, {}}); break;
        case '}':
        case ']':
            if (!open.empty())
                open.pop_back();
            break;
        case ',':
            if (!open.empty() && open.back().object)
                open.back().expectKey = true;
            break;
        default: break;
        }
    }
    return false;
}

bool parseOutsideJson(const QByteArray& json, const char* caller, QJsonDocument& doc)
{
    // Looked for first: Qt's parser leaks the copy it drops.
    QString why;
    if (hasRepeatedKey(json)) {
        why = QStringLiteral("a key repeated in one object");
    } else {
        QJsonParseError error;
        doc = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError)
            why = QStringLiteral("%1 at %2").arg(error.errorString()).arg(error.offset);
    }
    if (why.isEmpty())
        return true;
    doc = QJsonDocument();
    qDebug().noquote() << QStringLiteral("ERROR JSON parsing on %1: %2").arg(QLatin1String(caller), why);
    return false;
}

} // namespace vyk
