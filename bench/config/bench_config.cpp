// Loads configuration files of several shapes just under the size limit and prints, for each,
// the time the load takes and the memory it holds at its peak beyond the file itself.
//
//   bench_config [megabytes=16]
//
// Each load runs in a child process of its own, so one shape's peak cannot hide another's.

#include "config/Configuration.h"
#include "config/IniFile.h"
#include "core/Monitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace dirvane;

namespace {

// Peak and current resident memory in KiB, from the kernel's status file.
long statusKiB(const char *field)
{
    long value = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, length) == 0)
                value = std::strtol(line + length, nullptr, 10);
        std::fclose(f);
    }
    return value;
}

void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Writes head, then units made by next() until the file would pass size; returns the file's size.
// Written in small pieces: a large buffer freed here would be reused unseen by the measured load.
qint64 writeFile(const QString &name, const QByteArray &head, qint64 size,
                 const std::function<QByteArray()> &next)
{
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        return -1;
    qint64 written = f.write(head);
    for (;;) {
        const QByteArray unit = next();
        if (written + unit.size() > size)
            break;
        written += f.write(unit);
    }
    return written;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 16;
    const qint64 size
        = std::min<qint64>(megabytes * 1024 * 1024, config::IniFile::MaxFileSize) - 1024;
    QTemporaryDir dir;
    const QByteArray head = "[folder]\r\npath=" + QFile::encodeName(dir.path())
        + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\n[actions]\r\npopup=1\r\n";

    const struct
    {
        const char *name;
        QByteArray unit;
    } shapes[] = {
        {"blank lines", "\r\n"},
        {"k=v lines", "k=v\r\n"},
        {"distinct keys", {}},
        {"section headers", "[s]\r\n"},
        {"comment lines", "; a comment line of some length, as people write them\r\n"},
    };
    std::printf("%-16s %10s %10s %12s %12s %10s\n", "shape", "file MiB", "load ms", "peak+ MiB",
                "peak/file", "ms/MiB");
    for (const auto &shape : shapes) {
        const QString file = dir.filePath(QStringLiteral("big.ini"));
        qint64 i = 0;
        const qint64 written = writeFile(file, head, size, [&] {
            return shape.unit.isEmpty() ? "key" + QByteArray::number(i++) + "=value\r\n"
                                        : shape.unit;
        });
        if (written < 0)
            return 1;
        const double fileMiB = double(written) / (1024 * 1024);

        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            core::Monitor monitor;
            resetPeak();
            const long before = statusKiB("VmRSS:");
            QElapsedTimer timer;
            timer.start();
            config::LoadFromIni(monitor, QFile::encodeName(file));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            const long peak = statusKiB("VmHWM:");
            char line[128];
            const int n = std::snprintf(line, sizeof line, "%f %ld\n", ms, peak - before);
            if (::write(pipeFds[1], line, size_t(n)) != n)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char buffer[128] = {};
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        double ms = 0;
        long extraKiB = 0;
        if (n <= 0 || std::sscanf(buffer, "%lf %ld", &ms, &extraKiB) != 2) {
            std::printf("%-16s failed\n", shape.name);
            continue;
        }
        const double extraMiB = double(extraKiB) / 1024;
        std::printf("%-16s %10.1f %10.1f %12.1f %12.2f %10.1f\n", shape.name, fileMiB, ms,
                    extraMiB, extraMiB / fileMiB, ms / fileMiB);
    }
    return 0;
}
