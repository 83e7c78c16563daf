#pragma once
// WKB read and written straight from its bytes, as a reference handles it with no geometry
// library: ISO and EWKB type numbers, either byte order, points and line strings alone or in a
// multi geometry. Written WKB is little-endian and two-dimensional.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawwkb {

struct XY
{
    double x = 0;
    double y = 0;
};

using Part = std::vector<XY>;

// The geometry's type (1 point, 2 line string, 4 multi point, 5 multi line string...) and its
// points or line strings, one part each; false when the bytes say something else or run out.
class Reader
{
public:
    Reader(const void* data, std::size_t size) : m_p(static_cast<const unsigned char*>(data)), m_end(m_p + size) {}

    bool read(std::uint32_t& type, std::vector<Part>& parts) { return geometry(type, parts, 0); }

private:
    bool geometry(std::uint32_t& type, std::vector<Part>& parts, int depth)
    {
        std::uint32_t raw = 0;
        if (depth > 1 || m_p >= m_end)
            return false;
        m_little = *m_p++ == 1;
        if (!u32(raw))
            return false;
        const bool ewkbZ = raw & 0x80000000u, ewkbM = raw & 0x40000000u;
        std::uint32_t srid = 0;
        if ((raw & 0x20000000u) && !u32(srid))
            return false;
        raw &= 0x0FFFFFFFu;
        type = raw % 1000;
        const std::uint32_t iso = raw / 1000;
        const int dims = 2 + (ewkbZ || iso == 1 || iso == 3 ? 1 : 0) + (ewkbM || iso == 2 || iso == 3 ? 1 : 0);
        std::uint32_t n = 1;
        if (type == 1 || (type == 2 && u32(n))) {
            parts.emplace_back();
            return coords(n, dims, parts.back());
        }
        if (type < 4 || type > 5 || !u32(n))
            return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t inner = 0;
            if (!geometry(inner, parts, depth + 1) || inner != type - 3)
                return false;
        }
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (m_end - m_p < 4)
            return false;
        unsigned char b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = m_little ? m_p[i] : m_p[3 - i];
        std::memcpy(&v, b, 4);
        m_p += 4;
        return true;
    }
    bool coords(std::uint32_t n, int dims, Part& out)
    {
        if (std::size_t(m_end - m_p) < std::size_t(n) * dims * 8)
            return false;
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            double v[2];
            for (int k = 0; k < 2; ++k) {
                unsigned char b[8];
                for (int j = 0; j < 8; ++j)
                    b[j] = m_little ? m_p[j] : m_p[7 - j];
                std::memcpy(&v[k], b, 8);
                m_p += 8;
            }
            m_p += 8 * (dims - 2);
            out.push_back({v[0], v[1]});
        }
        return true;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
    bool m_little = true;
};

// A point's coordinates; false for anything else, an empty point included.
inline bool point(const void* data, std::size_t size, XY& p)
{
    std::vector<Part> parts;
    std::uint32_t type = 0;
    if (!Reader(data, size).read(type, parts) || type != 1 || std::isnan(parts[0][0].x) || std::isnan(parts[0][0].y))
        return false;
    p = parts[0][0];
    return true;
}

// The line strings of a line string or multi line string.
inline bool lines(const void* data, std::size_t size, std::vector<Part>& parts)
{
    std::uint32_t type = 0;
    return Reader(data, size).read(type, parts) && (type == 2 || type == 5);
}

inline void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

inline void putXY(std::string& out, const XY& c)
{
    for (double v : {c.x, c.y}) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            out += char((bits >> (8 * i)) & 0xFF);
    }
}

inline std::string pointWkb(const XY& p)
{
    std::string out(1, '\x01');
    putU32(out, 1);
    putXY(out, p);
    return out;
}

inline std::string multiLineWkb(const std::vector<Part>& parts)
{
    std::string out(1, '\x01');
    putU32(out, 5);
    putU32(out, std::uint32_t(parts.size()));
    for (const Part& part : parts) {
        out += '\x01';
        putU32(out, 2);
        putU32(out, std::uint32_t(part.size()));
        for (const XY& c : part)
            putXY(out, c);
    }
    return out;
}

} // namespace rawwkb
