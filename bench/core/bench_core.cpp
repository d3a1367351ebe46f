// Feeds the monitor typed events as the watcher would and prints what a report costs: reports per
// second with the log file on (each line opened, appended and closed) and off, peak memory, and
// the size of a live log of a million lines.
//
//   bench_core [events=100000] [liveLogLines=1000000]

#include "core/Monitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace dirvane;

namespace {

// High-water mark of resident memory for the whole process, which Linux reports in KiB. It never
// falls, so a figure printed late in the program also covers the peaks of earlier runs.
long peakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Resident memory at this moment, which unlike the peak can fall again. It returns 0 when the file
// cannot be opened or parsed.
long currentRssKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        // The file counts in pages. The first number, the total size, is read only to reach the
        // resident count behind it.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // Pages to KiB: with 4096-byte pages the factor is 4, so 25600 pages give 102400 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Items as the watcher hands them over: built once, since building them is the watcher's cost.
std::vector<std::unique_ptr<watch::TShellItem>> makeItems(const QString &folder, int count)
{
    std::vector<std::unique_ptr<watch::TShellItem>> items;
    for (int i = 0; i < count; ++i)
        items.push_back(std::make_unique<watch::TShellItem>(watch::IdList(
            QFile::encodeName(folder + QStringLiteral("/project/src/file_%1.cpp").arg(i)))));
    return items;
}

// Calls the monitor's handlers directly, so only the work they do before returning is timed. Items
// are reused in turn and must not be empty, since the index is taken modulo their number. With the
// 1000 items main builds, a path always meets the same kind of event, because 1000 is a multiple
// of 4: item 5 is a file change in every round.
double run(core::Monitor &monitor, const std::vector<std::unique_ptr<watch::TShellItem>> &items,
           int events)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < events; ++i) {
        watch::TShellItem *item = items[std::size_t(i) % items.size()].get();
        switch (i % 4) {
        case 0:
            monitor.ShNotify1FileCreate(&monitor.ShNotify1(), item);
            break;
        case 1:
            monitor.ShNotify1FileChange(&monitor.ShNotify1(), item);
            break;
        case 2:
            monitor.ShNotify1FileDelete(&monitor.ShNotify1(), item, nullptr);
            break;
        default:
            monitor.ShNotify1FolderChange(&monitor.ShNotify1(), item);
        }
    }
    // Nanoseconds become seconds first: 100000 events in 2e9 ns give 50000 per second.
    return events / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int liveLines = argc > 2 ? std::atoi(argv[2]) : 1000000;

    // Declared before the monitor and so destroyed after it: the folder with the log is removed
    // only once the monitor is gone.
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("dirvane.log"));
    core::Monitor monitor;
    monitor.ResetLiveLog();
    monitor.selectFolder(dir.path());
    monitor.setChecked(7, true);
    monitor.checkArgument(0);
    monitor.setChecked(3, true);
    monitor.setLogPath(logPath);
    const auto items = makeItems(dir.path(), 1000);

    std::printf(
        "core report benchmark: %d typed events (file create/change/delete, folder change)\n",
        events);
    const double withLog = run(monitor, items, events);
    const qint64 logBytes = QFileInfo(logPath).size();
    std::printf("  log file on : %10.0f reports/s  (log file %lld bytes)\n", withLog,
                static_cast<long long>(logBytes));

    // The floor on this machine: the same three system calls per line with nothing around them.
    {
        // A file of its own in the same temporary folder, so both figures come from the same file
        // system and the monitor's log keeps its size.
        const QByteArray floorPath = QFile::encodeName(dir.filePath(QStringLiteral("floor.log")));
        const QByteArray line = QByteArrayLiteral(
            "03/05/24 14:22:01: File create event, file name: /tmp/x/project/src/file_1.cpp\r\n");
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < events; ++i) {
            const int fd
                = ::open(floorPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, line.constData(), std::size_t(line.size())) < 0)
                return 1;
            ::close(fd);
        }
        std::printf("  (bare open/write/close of a line on the same disk: %10.0f per s)\n",
                    events / (timer.nsecsElapsed() / 1e9));
    }

    // Only the log file is switched off here; items and event mix stay as they were, so the
    // difference between the two rates is the cost of the log file.
    monitor.setChecked(3, false);
    const double withoutLog = run(monitor, items, events);
    std::printf("  log file off: %10.0f reports/s\n", withoutLog);
    std::printf("  peak RSS after %d reports: %ld MiB\n", 2 * events, peakRssKiB() / 1024);

    // Taken before the reset, so the "was" figure still includes whatever the first two runs left
    // in memory.
    const long before = currentRssKiB();
    monitor.ResetLiveLog();
    run(monitor, items, liveLines);
    const core::LiveLog &log = monitor.liveLog();
    // Only every thousandth line is measured, to estimate the average length. The divisor below
    // rounds up to match the number of samples: 2500 lines are sampled at 0, 1000 and 2000, and
    // (2500 + 999) / 1000 is 3.
    qint64 textBytes = 0;
    for (qsizetype i = 0; i < log.count(); i += 1000)
        textBytes += log.utf8(i).size();
    std::printf("  live log of %lld lines (about %lld bytes each): %.1f MiB held by the log, "
                "RSS %ld MiB (was %ld MiB), peak RSS %ld MiB\n",
                static_cast<long long>(log.count()),
                static_cast<long long>(textBytes / ((log.count() + 999) / 1000)),
                log.memoryUsage() / 1048576.0, currentRssKiB() / 1024, before / 1024,
                peakRssKiB() / 1024);
    return 0;
}
