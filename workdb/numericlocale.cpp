#include "numericlocale.h"

#include <langinfo.h>

namespace numericlocale {

void useCForNumbers()
{
    setlocale(LC_NUMERIC, "C");
}

CNumericScope::CNumericScope()
{
    // Already a point (the program after start-up): nothing to switch.
    const char* radix = nl_langinfo(RADIXCHAR);
    if (radix && radix[0] == '.' && radix[1] == '\0')
        return;
    // The thread's locale with only its numbers made "C"; the other categories stay.
    locale_t base = duplocale(uselocale(locale_t(0)));
    if (!base)
        return;
    m_locale = newlocale(LC_NUMERIC_MASK, "C", base);
    if (!m_locale) {
        freelocale(base);
        return;
    }
    m_previous = uselocale(m_locale);
}

CNumericScope::~CNumericScope()
{
    if (!m_locale)
        return;
    uselocale(m_previous);
    freelocale(m_locale);
}

} // namespace numericlocale
