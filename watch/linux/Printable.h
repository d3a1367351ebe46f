#pragma once

#include <QByteArray>

namespace dirvane::watch::inotify {

// A path as it may be shown on standard error: control characters written as \n, \t or \xNN,
// so that a file name cannot forge lines of its own.
inline QByteArray printable(const QByteArray &path)
{
    QByteArray out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

} // namespace dirvane::watch::inotify
