// The whole program started as a user starts it ("dirvane config.ini /s": the main window, the
// start-up and the command line, offscreen, log file on, subfolders on) takes a burst of file
// creations with its "Live Log" page shown; the minimal inotify reader takes the same burst
// first, as the yardstick. Printed: how far each was behind the last creation, whether every
// file reached the log file, and how long clicks on the window waited while the burst was being
// handled. Nothing is asserted. bench/allday/all_day.py measures the program as a process of its
// own; clicks are measured here, inside it, where their wait can be seen.
//
// Usage: bench_ui_burst [FILES]   (default 100000)

#include "BenchTime.h"
#include "app/Startup.h"
#include "core/Monitor.h"
#include "minimal_reader.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void createFiles(const std::string &folder, long count)
{
    for (long i = 0; i < count; ++i) {
        const std::string path = folder + "/f" + std::to_string(i);
        ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

// Counts the event lines of the log file as it grows, from a thread of its own.
class LogCounter
{
public:
    LogCounter(QString path, long target)
        : m_path(std::move(path))
        , m_target(target)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~LogCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    long lines() const { return m_lines; }
    int64_t doneNs() const { return m_doneNs; }

private:
    void run()
    {
        const QByteArray marker = ": File create event, file name: ";
        QByteArray pending;
        qint64 offset = 0;
        while (!m_stop && m_lines < m_target) {
            QFile f(m_path);
            if (f.open(QIODevice::ReadOnly) && f.seek(offset)) {
                const QByteArray chunk = f.readAll();
                offset += chunk.size();
                pending += chunk;
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    if (pending.left(end).contains(marker))
                        ++m_lines;
                    pending.remove(0, end + 1);
                }
            }
            if (m_lines >= m_target)
                m_doneNs = nowNs();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QString m_path;
    long m_target;
    std::atomic<long> m_lines {0};
    std::atomic<int64_t> m_doneNs {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

// Posts a click on a page tab every few milliseconds, as the window system would, and notes how
// long each waited before the window handled it.
class ClickProbe : public QObject
{
public:
    explicit ClickProbe(QTabBar *tabs)
        : m_tabs(tabs)
    {
        m_tabs->installEventFilter(this);
    }
    void post()
    {
        // The "Live Log" tab, which is shown already: the page stays in sight.
        const QPoint at = m_tabs->tabRect(1).center();
        m_postedNs = nowNs();
        QCoreApplication::postEvent(m_tabs,
                                    new QMouseEvent(QEvent::MouseButtonPress, at,
                                                    m_tabs->mapToGlobal(at), Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(m_tabs,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                    m_tabs->mapToGlobal(at), Qt::LeftButton,
                                                    Qt::NoButton, Qt::NoModifier));
    }
    std::vector<double> waits() const { return m_waits; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_postedNs) {
            m_waits.push_back(ms(nowNs() - m_postedNs));
            m_postedNs = 0;
        }
        return false;
    }

private:
    QTabBar *m_tabs;
    int64_t m_postedNs = 0;
    std::vector<double> m_waits;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long files = argc > 1 ? std::stol(argv[1]) : 100000;
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;

    // The yardstick: the minimal reader alone.
    const std::string plain = (temp.path() + QStringLiteral("/plain")).toStdString();
    QDir().mkpath(QString::fromStdString(plain));
    minimal_reader *reader = mr_start(plain.c_str(), 1, 0);
    const int64_t minimalStart = nowNs();
    createFiles(plain, files);
    const int64_t minimalCreatedAt = nowNs();
    const int64_t deadline = nowNs() + 120'000'000'000;
    while (mr_files(reader) < files && nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long minimalSeen = mr_files(reader);
    const double minimalMs = ms(mr_last_ns(reader) - minimalStart);
    const double minimalBehindMs = ms(std::max<int64_t>(0, mr_last_ns(reader) - minimalCreatedAt));
    mr_stop(reader);

    // The program, started from a configuration file with "/s".
    const QString watched = temp.path() + QStringLiteral("/watched");
    const QString logFile = temp.path() + QStringLiteral("/dirvane-log.txt");
    const QString config = temp.path() + QStringLiteral("/config.ini");
    QDir().mkpath(watched);
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write("[folder]\r\npath=" + QFile::encodeName(watched)
                + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\n[actions]\r\nexec=\r\nlog="
                + QFile::encodeName(logFile) + "\r\npopup=0\r\ndesktop=0\r\narguments=0\r\n");
    }
    dirvane::ui::TForm1 form;
    dirvane::app::Startup startup(form.monitor(), form, {config, QStringLiteral("/s")});
    form.setCloseQuery([&startup] { return startup.FormCloseQuery(); });
    startup.FormCreate();
    form.show();
    if (!form.monitor().monitoring()) {
        std::fprintf(stderr, "bench_ui_burst: monitoring did not start\n");
        return 1;
    }
    QApplication::processEvents();

    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("pgc1"));
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    auto *tabs = pages->tabBar();
    ClickProbe probe(tabs);
    QTimer clicks;
    clicks.setInterval(20);
    QObject::connect(&clicks, &QTimer::timeout, &probe, &ClickProbe::post);

    LogCounter counter(logFile, files);
    std::atomic<int64_t> createdNs {0};
    const int64_t programStart = nowNs();
    std::thread creator([&] {
        createFiles(watched.toStdString(), files);
        createdNs = nowNs();
    });
    clicks.start();
    const int64_t programDeadline = nowNs() + 300'000'000'000;
    while (counter.lines() < files && nowNs() < programDeadline)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    clicks.stop();
    creator.join();
    const long logged = counter.lines();
    const double programMs
        = counter.doneNs() ? ms(counter.doneNs() - programStart) : ms(nowNs() - programStart);
    const std::vector<double> waits = probe.waits();

    std::printf("files created: %ld\n", files);
    std::printf("minimal reader: %ld seen in %.1f ms, %.1f ms after the last creation\n",
                minimalSeen, minimalMs, minimalBehindMs);
    std::printf("program: %ld of %ld in the log file in %.1f ms (creation took %.1f ms), "
                "%.1f ms after the last creation (aim: at most 150 ms)\n",
                logged, files, programMs, ms(createdNs - programStart),
                std::max(0.0, programMs - ms(createdNs - programStart)));
    std::printf("live log lines: %lld\n", static_cast<long long>(form.monitor().liveLog().count()));
    std::printf("clicks during the burst: %zu, wait median %.1f ms, p99 %.1f ms, max %.1f ms "
                "(aim: under 100 ms)\n",
                waits.size(), percentile(waits, 0.5), percentile(waits, 0.99),
                percentile(waits, 1.0));
    form.close();
    return logged == files ? 0 : 2;
}
