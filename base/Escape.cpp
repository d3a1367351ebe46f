#include "base/Escape.h"

namespace dirvane::base {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void appendHex(QString &out, const char *prefix, uint value, int width)
{
    out += QLatin1String(prefix);
    out += QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

void appendControl(QString &out, char32_t c)
{
    switch (c) {
    case U'\n':
        out += QLatin1String("\\n");
        break;
    case U'\t':
        out += QLatin1String("\\t");
        break;
    case U'\r':
        out += QLatin1String("\\r");
        break;
    default:
        // Below 0x80 a \x escape cannot be taken for a raw byte: those are always valid UTF-8.
        if (c < 0x80)
            appendHex(out, "\\x", uint(c), 2);
        else
            appendHex(out, "\\u", uint(c), 4);
    }
}

// Escapes units of text from first on; backslash: whether a backslash is escaped too.
QString escapeFrom(const QString &text, qsizetype first, bool backslash)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    QString out = text.left(first);
    out.reserve(text.size() + 8);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = units[i];
        if (isControl(c))
            appendControl(out, c);
        else if (backslash && c == u'\\')
            out += QLatin1String("\\\\");
        else
            out += QChar(c);
    }
    return out;
}

QString escapeText(const QString &text, bool backslash)
{
    // Reports call this for every name: scan the raw units and return the shared text untouched
    // in the usual case.
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first < size && !isControl(units[first]) && !(backslash && units[first] == u'\\'))
        ++first;
    if (first == size)
        return text;
    return escapeFrom(text, first, backslash);
}

// The length of the valid UTF-8 sequence at bytes[i] and its character, or 0 when the byte
// there does not start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF,
// cut short).
int utf8Sequence(QByteArrayView bytes, qsizetype i, char32_t &c)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = at(i);
    int length;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = at(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString escapeControlCharacters(const QString &text)
{
    return escapeText(text, false);
}

QString escapeName(const QString &name)
{
    return escapeText(name, true);
}

QString escapeName(QByteArrayView bytes)
{
    // The usual name is printable ASCII without a backslash: no decoding needed.
    qsizetype first = 0;
    while (first < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[first]);
        if (b < 0x20 || b >= 0x7F || b == '\\')
            break;
        ++first;
    }
    if (first == bytes.size())
        return QString::fromLatin1(bytes);

    QString out = QString::fromLatin1(bytes.first(first));
    out.reserve(bytes.size() + 8);
    for (qsizetype i = first; i < bytes.size();) {
        char32_t c = 0;
        const int length = utf8Sequence(bytes, i, c);
        if (length == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(bytes[i]), 2);
            ++i;
            continue;
        }
        i += length;
        if (isControl(c))
            appendControl(out, c);
        else if (c == U'\\')
            out += QLatin1String("\\\\");
        else if (c < 0x10000)
            out += QChar(char16_t(c));
        else
            out += QChar::fromUcs4(c);
    }
    return out;
}

} // namespace dirvane::base
