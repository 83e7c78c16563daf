#pragma once
// Two workbook files compared part by part (the XML and media inside their zips), read with
// minizip a piece at a time, so a benchmark can check that they hold the same sheets,
// strings, formats and images. The document properties are left out: they carry the time
// the file was written.

#include <unzip.h>

#include <cstring>
#include <string>

namespace xlsxparts {

class Zip
{
public:
    explicit Zip(const std::string& path) : m_zip(unzOpen64(path.c_str())) {}
    ~Zip()
    {
        if (m_zip)
            unzClose(m_zip);
    }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    unzFile handle() const { return m_zip; }

    // The name of the current part; empty at the end.
    std::string name()
    {
        char text[512];
        unz_file_info64 info{};
        return unzGetCurrentFileInfo64(m_zip, &info, text, sizeof text, nullptr, 0, nullptr, 0) == UNZ_OK ? text : "";
    }

private:
    unzFile m_zip;
};

// "equal", or the first part that differs.
inline std::string compare(const std::string& a, const std::string& b)
{
    Zip x(a), y(b);
    if (!x.handle() || !y.handle())
        return "DIFFER (unreadable)";
    int rx = unzGoToFirstFile(x.handle());
    int ry = unzGoToFirstFile(y.handle());
    static char bx[1 << 16], by[1 << 16];
    for (; rx == UNZ_OK && ry == UNZ_OK; rx = unzGoToNextFile(x.handle()), ry = unzGoToNextFile(y.handle())) {
        const std::string name = x.name();
        if (name != y.name())
            return "DIFFER (" + name + " against " + y.name() + ")";
        if (name == "docProps/core.xml")
            continue;
        if (unzOpenCurrentFile(x.handle()) != UNZ_OK || unzOpenCurrentFile(y.handle()) != UNZ_OK)
            return "DIFFER (" + name + " unreadable)";
        bool same = true;
        for (;;) {
            const int nx = unzReadCurrentFile(x.handle(), bx, sizeof bx);
            int ny = 0;
            // Read as many bytes from the other side, however its pieces fall.
            while (nx > 0 && ny < nx) {
                const int got = unzReadCurrentFile(y.handle(), by + ny, unsigned(nx - ny));
                if (got <= 0)
                    break;
                ny += got;
            }
            if (nx <= 0) {
                same = nx == 0 && unzReadCurrentFile(y.handle(), by, 1) == 0;
                break;
            }
            if (ny != nx || std::memcmp(bx, by, size_t(nx)) != 0) {
                same = false;
                break;
            }
        }
        unzCloseCurrentFile(x.handle());
        unzCloseCurrentFile(y.handle());
        if (!same)
            return "DIFFER (" + name + ")";
    }
    return rx == ry ? "equal" : "DIFFER (number of parts)";
}

} // namespace xlsxparts
