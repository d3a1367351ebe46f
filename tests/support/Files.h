#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace dirvane::test {

// The whole content of a file; `missing` when it cannot be read, so that a test can tell a file
// that is not there from an empty one where it matters.
inline QByteArray readAll(const QString &path, const QByteArray &missing = {})
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}

// Makes data the file's whole content; a failed assertion when it cannot be written in full.
inline void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size()) << path.toStdString();
}

// Everything readable from a pipe or terminal right now, without waiting for more: the descriptor
// is made non-blocking first.
inline QByteArray readAvailable(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    return all;
}

} // namespace dirvane::test
