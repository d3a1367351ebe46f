#include "base/Escape.h"

namespace dirvane::base {

QString escapeControlCharacters(const QString &name)
{
    auto needsEscape = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    // Reports call this for every name: scan the raw units and return the shared text untouched
    // in the usual case.
    const char16_t *units = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype size = name.size();
    qsizetype first = 0;
    while (first < size && !needsEscape(units[first]))
        ++first;
    if (first == size)
        return name;

    QString out = name.left(first);
    out.reserve(name.size() + 8);
    for (qsizetype i = first; i < size; ++i) {
        const char16_t c = units[i];
        if (!needsEscape(c)) {
            out += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c > 0xFF)
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace dirvane::base
