#pragma once
// Files hold decimals with a point whatever locale the user runs. The application object
// sets the C library's locale from the environment (a decimal comma under it_IT), and
// shapelib and libxlsxwriter print their numbers through it.

#include <locale.h>

namespace numericlocale {

// Decimals of C library calls use a point in the whole process from now on. Called by the
// program and every tool once the application object exists; Qt's own formatting (QLocale,
// the screens) keeps the user's form.
void useCForNumbers();

// While it lives, C library calls on this thread print and read decimals with a point. The
// writers hold one around the library calls that print numbers, so their files are right
// in any process, whatever its locale.
class CNumericScope
{
public:
    CNumericScope();
    ~CNumericScope();
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t m_previous = nullptr;
    locale_t m_locale = nullptr;
};

} // namespace numericlocale
