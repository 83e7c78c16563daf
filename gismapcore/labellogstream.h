#pragma once
// The label engine's diagnostic lines sent to the program's log instead of its standard
// streams: what it writes to standard output goes out as debug lines of the category
// "kv.map.labels" (off unless asked for), what it writes to standard error as warnings.

#include <QtGlobal>

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace vyk {

class LabelLogStream : public std::ostream
{
public:
    explicit LabelLogStream(QtMsgType type);

    // Hands the label engine the two log streams; once per process, before any engine.
    static void install();

private:
    // Collects characters from any thread and logs each complete line.
    class LineBuffer : public std::streambuf
    {
    public:
        explicit LineBuffer(QtMsgType type) : m_type(type) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        void put(char c);

        QtMsgType m_type;
        std::mutex m_mutex;
        std::string m_line;
    };

    LineBuffer m_buffer;
};

} // namespace vyk
