/*
 * Turns text written to a std::ostream into log entries, one per line. Characters arrive through
 * overflow() or xsputn(), which take the mutex and pass them to put(); text without a final
 * newline stays in m_line until one comes.
 */
#include "labellogstream.h"

#include "lbl/diagnostics.h"
#include "logcategories.h"

namespace vyk {

// The base starts with a null buffer because m_buffer is built after it; rdbuf() then attaches the
// buffer and clears the error state the null one set.
LabelLogStream::LabelLogStream(QtMsgType type) : std::ostream(nullptr), m_buffer(type)
{
    rdbuf(&m_buffer);
}

void LabelLogStream::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: an engine may write while the program ends.
        static auto* out = new LabelLogStream(QtDebugMsg);
        static auto* err = new LabelLogStream(QtWarningMsg);
        out->precision(12);
        err->precision(12);
        lbl::setDiagnosticStreams(out, err);
    });
}

LabelLogStream::LineBuffer::int_type LabelLogStream::LineBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(m_mutex);
    put(traits_type::to_char_type(c));
    return c;
}

std::streamsize LabelLogStream::LineBuffer::xsputn(const char* s, std::streamsize n)
{
    // One lock for the whole block keeps its characters together.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::streamsize i = 0; i < n; ++i)
        put(s[i]);
    return n;
}

void LabelLogStream::LineBuffer::put(char c)
{
    if (c != '\n') {
        m_line += c;
        return;
    }
    const QString text = QString::fromStdString(m_line);
    m_line.clear();
    if (m_type == QtDebugMsg)
        qCDebug(lcLabels).noquote() << text;
    else
        qCWarning(lcLabels).noquote() << text;
}

} // namespace vyk
