// Figures of the Linux change service next to a minimal C inotify reader, in the same run.
// Usage: watch_bench [create N] [setup FOLDERS] [race TIMES] [renamed TIMES] [moveinto TIMES]
//                    [overflow N] [idle FOLDERS SECONDS] [filters FOLDERS]
//                    [fanotify BURST FOLDERS IDLE_SECONDS] [fansetup FOLDERS ROUNDS [KEEP_IN]]
//                    [plain-records | named-records] (for the fanotify scenarios after it)
//                    [mounts MOUNTS ROUNDS]
// Without arguments every scenario runs with the sizes of the issue. Nothing is asserted.

#include "BenchTime.h"
#include "minimal_reader.h"
#include "watch/linux/FanotifyTree.h"
#include "watch/linux/InotifyService.h"
#include "watch/linux/KernelTree.h"
#include "watch/linux/MountTable.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace dirvane::watch;

namespace {

// The change kinds a window showing files and folders would ask for, and the default mask of every
// registration made through ServiceUnderTest::watch. The idle scenario sets it against a mask with
// every bit set.
constexpr uint32_t TreeKinds = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
    | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;

// Makes an empty file. Without O_EXCL an existing name is simply opened again, which is no
// creation, so callers that wait for a creation need a fresh name. A failed open passes -1 to
// close, which just fails too; the file then shows up as lost in the figures.
void makeFile(const std::string &path)
{
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

class BatchEvent : public QEvent
{
public:
    // Qt hands types from QEvent::User (1000) upwards to customEvent, so this value, 1077, reaches
    // Counter without an override of event().
    static constexpr Type Kind = Type(QEvent::User + 77);
    explicit BatchEvent(std::vector<ChangeNotification> b)
        : QEvent(Kind)
        , batch(std::move(b))
    {
    }
    std::vector<ChangeNotification> batch;
};

// Stands for the window: receives the service's batches on the main thread.
class Counter : public QObject
{
public:
    // Runs on the thread the Counter lives on, from within processEvents. The counters are
    // therefore read and written by the main thread alone and need no lock, but they stand still
    // whenever that thread isn't pumping events.
    void customEvent(QEvent *event) override
    {
        // The cast below holds for events of this kind alone.
        if (event->type() != BatchEvent::Kind)
            return;
        for (const ChangeNotification &n : static_cast<BatchEvent *>(event)->batch) {
            ++notifications;
            // files and folders count notifications, repeats included, while paths holds each name
            // once. A file reported twice gives files 2, duplicates 1 and one path, so a files
            // total has to be read together with duplicates.
            if (n.eventCode == SHCNE_CREATE || n.eventCode == SHCNE_MKDIR) {
                if (paths.contains(*n.list1))
                    ++duplicates;
                else
                    paths.insert(*n.list1);
                (n.eventCode == SHCNE_CREATE ? files : folders)++;
                // Taken on receipt, so the time a batch waited in the main thread's event queue is
                // part of the measured delay.
                lastNs = nowNs();
            } else if (n.eventCode == SHCNE_UPDATEDIR) {
                // The overflow scenario reads this count as the number of times the service
                // reported a lost stretch of events.
                ++folderChanges;
            } else if (n.eventCode == SHCNE_RENAMEITEM || n.eventCode == SHCNE_RENAMEFOLDER) {
                ++renames;
                // The text "old -> new" is the key that scenarioEdge builds again to look for its
                // pairs; both places have to keep the same form.
                renamed.insert(*n.list1 + " -> " + *n.list2);
                // The new name counts as known, so a target that arrived by a rename isn't taken
                // for lost, and a later creation notice for the same path counts as a duplicate.
                paths.insert(*n.list2);
            }
        }
    }
    long files = 0, folders = 0, duplicates = 0, folderChanges = 0, notifications = 0, renames = 0;
    // Stays 0 until the first creation arrives; renames and folder updates don't move it.
    int64_t lastNs = 0;
    QSet<QByteArray> paths, renamed;
};

// The service with its batches posted to the main thread, as to the watcher's receiver.
struct ServiceUnderTest
{
    // As root the default is fanotify: the scenarios say which service they measure.
    explicit ServiceUnderTest(Backend backend = Backend::Inotify)
    {
        // Set before watch() makes any registration, so that each one runs on the chosen backend.
        service.forceBackend(backend);
        // postEvent may be called from any thread and takes ownership of the event, so the batch
        // travels by move and is freed by Qt after delivery. The receiver argument goes unused
        // because watch() registers with a null one.
        service.setDelivery([this](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
            QCoreApplication::postEvent(&counter, new BatchEvent(std::move(b)));
        });
    }
    uint32_t watch(const std::string &folder, uint32_t mask = TreeKinds, bool recursive = true,
                   const RegistrationOptions &options = {})
    {
        // Returns the id that waiting, figures and deregistration need; 0 means the service
        // refused, with the reason in registrationError().
        return service.registerNotification(nullptr, mask, QByteArray::fromStdString(folder),
                                            recursive, options);
    }
    InotifyService service;
    Counter counter;
};

// Runs the main thread's event loop until the condition holds or nothing happened for quietMs.
bool pumpUntil(const std::function<bool()> &done, const std::function<long()> &progress,
               int quietMs = 3000)
{
    // Counts are never negative, so -1 makes the first reading count as progress and starts the
    // quiet period there.
    long last = -1;
    int64_t lastChange = nowNs();
    while (!done()) {
        // Delivers the posted batches to the Counter, for at most about 5 ms, so that the
        // condition and the quiet period are looked at regularly even under a flood of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const long p = progress();
        if (p != last) {
            last = p;
            // Every change restarts the quiet period. There is no limit on the whole wait: a slow
            // but steady stream is followed to its end, and losses cost one quiet period.
            lastChange = nowNs();
        } else if (nowNs() - lastChange > int64_t(quietMs) * 1000000) {
            // The cast comes before the product because 3000 ms is 3,000,000,000 ns, more than a
            // 32-bit int holds.
            return false;
        } else {
            // With no events pending processEvents returns at once. The short sleep keeps this
            // loop from spinning, which would add to the process CPU time that several scenarios
            // report.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

// CPU time (user and system) of the process or of the calling thread.
int64_t cpuNs(int who)
{
    // RUSAGE_SELF covers all threads of the process, ended ones included; RUSAGE_THREAD covers the
    // caller alone. That is why the scenarios take a file-making thread's own figure inside that
    // thread and subtract it afterwards.
    rusage u {};
    ::getrusage(who, &u);
    // Seconds and microseconds to nanoseconds: 1 s and 250,000 us give 1,250,000,000.
    const auto ns
        = [](const timeval &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(u.ru_utime) + ns(u.ru_stime);
}

// Creates n files in one watched folder, first under the minimal reader, then under the service,
// each in a folder of its own. Watching is in place before either clock starts, so the figures are
// about event flow and not about set-up.
void scenarioCreate(long n)
{
    QTemporaryDir tmp;
    const std::string a = tmp.path().toStdString() + "/minimal",
                      b = tmp.path().toStdString() + "/service";
    ::mkdir(a.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
    // The end time is written after the last file, so the tail figures measure how far a reader
    // lags behind the creator.
    const auto create = [n](const std::string &dir, int64_t &endNs) {
        for (long i = 0; i < n; ++i)
            makeFile(dir + "/f" + std::to_string(i));
        endNs = nowNs();
    };

    // One flat folder is enough here, so listing of new folders stays off.
    minimal_reader *r = mr_start(a.c_str(), 1, 0);
    int64_t end = 0;
    const int64_t start = nowNs();
    // std::thread copies its arguments; std::ref is what makes the end time arrive in this
    // function's variable.
    std::thread creator(create, a, std::ref(end));
    // The minimal reader works on its own thread, so the main thread may block here without
    // holding it up.
    creator.join();
    pumpUntil([&] { return mr_files(r) >= n; }, [&] { return mr_files(r); });
    const long minimalSeen = mr_files(r);
    // The reader's figures are read before mr_stop ends it. Total runs from the first creation,
    // tail from the last one.
    const int64_t minimalTotal = mr_last_ns(r) - start, minimalTail = mr_last_ns(r) - end;
    mr_stop(r);

    ServiceUnderTest s;
    const uint32_t id = s.watch(b);
    s.service.waitUntilWatching(id, 60000);
    const int64_t start2 = nowNs();
    int64_t end2 = 0;
    int64_t creatorCpu = 0;
    // Taken once watching has begun, so the CPU time of the set-up stays out.
    const int64_t cpuBefore = cpuNs(RUSAGE_SELF);
    std::thread creator2([&] {
        create(b, end2);
        // Has to be asked for inside this thread, since RUSAGE_THREAD describes the caller.
        creatorCpu = cpuNs(RUSAGE_THREAD);
    });
    // Unlike the run above, the main thread has to pump while the files are being made, as it is
    // the service's receiver.
    pumpUntil([&] { return s.counter.files >= n && end2 != 0; }, [&] { return s.counter.files; });
    creator2.join();
    // The service's reader and the receiver, without the thread that makes the files.
    const int64_t serviceCpu = cpuNs(RUSAGE_SELF) - cpuBefore - creatorCpu;
    const int64_t serviceTotal = s.counter.lastNs - start2, serviceTail = s.counter.lastNs - end2;
    s.service.deregisterNotification(id);

    std::printf("create %ld files as fast as possible\n", n);
    // The last event can be seen before the creator has noted its end time, which gives a small
    // negative tail; it is printed as 0.
    std::printf("  minimal reader: %ld lost, total %.1f ms, %.1f ms after the last creation\n",
                n - minimalSeen, ms(minimalTotal), ms(std::max<int64_t>(0, minimalTail)));
    std::printf("  service:        %ld lost, %ld twice, total %.1f ms, %.1f ms after the last "
                "creation (%ld notifications)\n",
                n - s.counter.files, s.counter.duplicates, ms(serviceTotal),
                ms(std::max<int64_t>(0, serviceTail)), s.counter.notifications);
    std::printf("  ratio of totals service/minimal: %.2f\n",
                double(serviceTotal) / double(minimalTotal));
    std::printf("  service CPU (reader and receiver): %.1f ms\n", ms(serviceCpu));
}

// A tree of about `folders` folders, ten per folder, three files in each; returns the deepest.
std::string buildTree(const std::string &root, long folders, int filesEach)
{
    // Builds level by level, so the tree stays shallow. For 12 folders the first level takes d0 to
    // d9 and the second d0/d0 and d0/d1; the last one made, d0/d1, is returned. With 0 folders the
    // root itself is returned.
    std::vector<std::string> level {root}, next;
    long made = 0;
    std::string deepest = root;
    while (made < folders) {
        next.clear();
        for (const std::string &parent : level) {
            // The count is tested for each child, so building stops in mid-level at exactly the
            // wanted number. For 50000 the four full levels hold 11,110 and the fifth gets the
            // other 38,890.
            for (int i = 0; i < 10 && made < folders; ++i, ++made) {
                const std::string f = parent + "/d" + std::to_string(i);
                ::mkdir(f.c_str(), 0755);
                for (int k = 0; k < filesEach; ++k)
                    makeFile(f + "/file" + std::to_string(k));
                next.push_back(f);
                // Levels are made in order, so the folder made last lies on the lowest level.
                deepest = f;
            }
        }
        // The folders just made become the parents of the next level; next is emptied at the top
        // of the loop.
        level.swap(next);
    }
    return deepest;
}

// Drops a probe into the deepest folder until one is reported; -1 after a minute without.
template<typename Seen>
int64_t probeUntilSeen(const std::string &deepest, const char *tag, Seen seen)
{
    // A file made before its folder is watched brings no event, so one probe isn't enough: a new
    // one is made about every 20 ms, for up to 60 s.
    const int64_t giveUp = nowNs() + 60000000000LL;
    for (int i = 0; nowNs() < giveUp; ++i) {
        // Each probe needs a name that doesn't exist yet. The tag keeps the names of different
        // readers apart when they share one tree.
        const std::string probe = deepest + "/probe-" + tag + std::to_string(i);
        makeFile(probe);
        // A probe is looked for during its own 20 ms window and not afterwards, so events have to
        // flow promptly to end the wait. The result is precise to roughly that window.
        const int64_t until = nowNs() + 20000000;
        while (nowNs() < until) {
            // Lets the Counter take in what the service has posted; without it a service under
            // test would never be seen to report the probe.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (seen(probe))
                return nowNs();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return -1;
}

// Both readers watch the same tree, one after the other, and each clock runs from the start call
// to the first probe reported from the deepest folder. The tags "m" and "s" keep their probes
// apart.
void scenarioSetup(long folders)
{
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/tree";
    ::mkdir(root.c_str(), 0755);
    const std::string deepest = buildTree(root, folders, 3);

    const int64_t start = nowNs();
    minimal_reader *r = mr_start(root.c_str(), 1, 0);
    // The watches on the folders that already exist are part of the set-up, so they are added
    // after the clock has started.
    const long watches = mr_watch_tree(r);
    const int64_t minimalSeen
        = probeUntilSeen(deepest, "m", [&](const std::string &p) { return mr_saw(r, p.c_str()); });
    // Keeps the -1 of a timeout as it is instead of subtracting the start time from it.
    const int64_t minimalNs = minimalSeen < 0 ? -1 : minimalSeen - start;
    mr_stop(r);

    ServiceUnderTest s;
    const int64_t start2 = nowNs();
    const uint32_t id = s.watch(root);
    // There is no waitUntilWatching here: the first probe seen is itself the end of the set-up.
    // After a timeout this is -1 minus the start time, still negative, which the test further down
    // relies on.
    const int64_t serviceNs
        = probeUntilSeen(deepest, "s",
                         [&](const std::string &p) {
                             return s.counter.paths.contains(QByteArray::fromStdString(p));
                         })
        - start2;
    // Asked for while the registration exists, as the id is given up on the next line.
    const InotifyService::Figures f = s.service.figures(id);
    s.service.deregisterNotification(id);

    std::printf(
        "recursive set-up of %ld folders (3 files each) until events flow from the deepest\n",
        folders);
    if (minimalNs < 0 || serviceNs < 0)
        std::printf("  no event from the deepest folder within a minute (watch limit?)\n");
    std::printf("  minimal reader: %.0f ms (%ld watches)\n", ms(minimalNs), watches);
    // An empty snapshot prints 0.0 bytes per entry, which avoids a division by zero.
    std::printf("  service:        %.0f ms (%zu watches, snapshot %zu entries in %zu bytes: %.1f "
                "bytes per entry)\n",
                ms(serviceNs), f.watches, f.entries, f.snapshotBytes,
                f.entries ? double(f.snapshotBytes) / double(f.entries) : 0.0);
    std::printf("  ratio service/minimal: %.2f\n", double(serviceNs) / double(minimalNs));
}

// Each round makes three folders and two files. A watch on x can be added once its mkdir is known,
// and by then y, z and the files may already be there, so no event of that watch would tell of
// them.
void raceBurst(const std::string &dir, int times)
{
    for (int i = 0; i < times; ++i) {
        const std::string x = dir + "/x" + std::to_string(i);
        ::mkdir(x.c_str(), 0755);
        ::mkdir((x + "/y").c_str(), 0755);
        ::mkdir((x + "/y/z").c_str(), 0755);
        makeFile(x + "/y/z/f1");
        makeFile(x + "/y/z/f2");
    }
}

void scenarioRace(int times)
{
    QTemporaryDir tmp;
    // Follows from raceBurst: 100 rounds give 200 files and 300 folders. The two have to be
    // changed together.
    const long files = 2L * times, folders = 3L * times;
    std::printf("mkdir -p x/y/z and two files with no pause, %d times (%ld files, %ld folders)\n",
                times, files, folders);
    // Runs the minimal reader without and then with listing of new folders, each time in a fresh
    // folder, to show what the listing recovers.
    for (const int scan : {0, 1}) {
        const std::string dir = tmp.path().toStdString() + "/minimal" + std::to_string(scan);
        ::mkdir(dir.c_str(), 0755);
        minimal_reader *r = mr_start(dir.c_str(), 1, scan);
        raceBurst(dir, times);
        // Watching alone may miss entries for good, so this wait often ends by its 1000 ms of
        // quiet. Files and folders are added up so that progress in either keeps it going.
        pumpUntil([&] { return mr_files(r) >= files && mr_folders(r) >= folders; },
                  [&] { return mr_files(r) + mr_folders(r); }, 1000);
        std::printf("  minimal reader%s: %ld of %ld files, %ld of %ld folders\n",
                    scan ? " listing new folders" : ", watches only", mr_files(r), files,
                    mr_folders(r), folders);
        mr_stop(r);
    }
    const std::string dir = tmp.path().toStdString() + "/service";
    ::mkdir(dir.c_str(), 0755);
    ServiceUnderTest s;
    const uint32_t id = s.watch(dir);
    s.service.waitUntilWatching(id, 10000);
    raceBurst(dir, times);
    // Reaching the totals ends the wait at once, so a duplicate that arrives later is not in the
    // printed count.
    pumpUntil([&] { return s.counter.files >= files && s.counter.folders >= folders; },
              [&] { return s.counter.files + s.counter.folders; }, 1000);
    std::printf("  service: %ld of %ld files, %ld of %ld folders, %ld reported twice\n",
                s.counter.files, files, s.counter.folders, folders, s.counter.duplicates);
    s.service.deregisterNotification(id);
}

// The two races at the edge of a new folder, each as a tight loop with no pause:
// renamed: mkdir tmp_i; mv tmp_i final_i; create final_i/f (unpackers, downloaders);
// moveinto: create a_i; mkdir d_i; mv a_i d_i/b.
void edgeBurst(const std::string &dir, int times, bool moveInto)
{
    // The number keeps every round's names unique, so each path can be looked up by itself
    // afterwards. By the time a reader handles the mkdir, the folder may already have its new
    // name, and a watch asked for by the old path then fails.
    for (int i = 0; i < times; ++i) {
        const std::string n = std::to_string(i);
        if (moveInto) {
            makeFile(dir + "/a_" + n);
            ::mkdir((dir + "/d_" + n).c_str(), 0755);
            ::rename((dir + "/a_" + n).c_str(), (dir + "/d_" + n + "/b").c_str());
        } else {
            ::mkdir((dir + "/tmp_" + n).c_str(), 0755);
            ::rename((dir + "/tmp_" + n).c_str(), (dir + "/final_" + n).c_str());
            makeFile(dir + "/final_" + n + "/f");
        }
    }
}

void scenarioEdge(int times, bool moveInto)
{
    QTemporaryDir tmp;
    // The path that exists when round i is over, and that a reader must have reported by any
    // route. For i = 7 that is dir/d_7/b or dir/final_7/f.
    const auto target = [&](const std::string &dir, int i) {
        const std::string n = std::to_string(i);
        return moveInto ? dir + "/d_" + n + "/b" : dir + "/final_" + n + "/f";
    };
    // The two formats share the argument list, so each must take exactly one %d.
    std::printf(moveInto ? "create a; mkdir d; mv a d/b with no pause, %d times\n"
                         : "mkdir tmp; mv tmp final; create final/f with no pause, %d times\n",
                times);
    const std::string a = tmp.path().toStdString() + "/minimal";
    ::mkdir(a.c_str(), 0755);
    minimal_reader *r = mr_start(a.c_str(), 1, 1);
    edgeBurst(a, times, moveInto);
    // Looks up every target anew; each one not reported adds 1. The pump calls it on every turn,
    // so its cost grows with the number of rounds.
    const auto minimalLost = [&] {
        long lost = 0;
        for (int i = 0; i < times; ++i)
            lost += !mr_saw(r, target(a, i).c_str());
        return lost;
    };
    pumpUntil([&] { return minimalLost() == 0; }, [&] { return mr_files(r) + mr_folders(r); },
              1000);
    std::printf("  minimal reader listing new folders: %ld lost, %ld paired renames\n",
                minimalLost(), mr_pairs(r));
    mr_stop(r);

    const std::string b = tmp.path().toStdString() + "/service";
    ::mkdir(b.c_str(), 0755);
    ServiceUnderTest s;
    const uint32_t id = s.watch(b);
    s.service.waitUntilWatching(id, 10000);
    edgeBurst(b, times, moveInto);
    // The Counter's paths hold created names and rename targets alike, so d_7/b counts as seen
    // whether it was reported as a creation or as the end of a rename.
    const auto serviceLost = [&] {
        long lost = 0;
        for (int i = 0; i < times; ++i)
            lost += !s.counter.paths.contains(QByteArray::fromStdString(target(b, i)));
        return lost;
    };
    // Counts the renames reported as one event with both names. A target can be known without
    // being paired, when the service reports it as a plain creation, hence a figure of its own.
    const auto paired = [&] {
        long n = 0;
        for (int i = 0; i < times; ++i) {
            const std::string k = std::to_string(i);
            const std::string rename = moveInto ? b + "/a_" + k + " -> " + b + "/d_" + k + "/b"
                                                : b + "/tmp_" + k + " -> " + b + "/final_" + k;
            n += s.counter.renamed.contains(QByteArray::fromStdString(rename));
        }
        return n;
    };
    // Progress is the number of all notifications, since a rename moves neither files nor folders
    // and would otherwise look like silence.
    pumpUntil([&] { return serviceLost() == 0 && paired() == times; },
              [&] { return s.counter.notifications; }, 1000);
    std::printf("  service:                            %ld lost, %ld paired renames, %ld "
                "reported twice\n",
                serviceLost(), paired(), s.counter.duplicates);
    s.service.deregisterNotification(id);
}

// The files are made while nobody reads the kernel's queue. Linux's usual limit is 16,384 queued
// events, so 50,000 creations go well past it and the kernel drops the rest. What is measured is
// how much each reader finds again.
void scenarioOverflow(long n)
{
    QTemporaryDir tmp;
    const std::string a = tmp.path().toStdString() + "/minimal",
                      b = tmp.path().toStdString() + "/service";
    ::mkdir(a.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
    // Pausing is passed in as a function so that both readers go through the same steps.
    const auto stoppedFor2s = [n](const std::string &dir, const std::function<void(bool)> &pause) {
        const int64_t start = nowNs();
        pause(true);
        for (long i = 0; i < n; ++i)
            makeFile(dir + "/f" + std::to_string(i));
        // Tops the pause up to 2 s from its start. When making the files took longer than that,
        // the reader resumes straight away.
        while (nowNs() - start < 2000000000LL)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pause(false);
    };

    minimal_reader *r = mr_start(a.c_str(), 0, 0);
    stoppedFor2s(a, [&](bool p) { mr_pause(r, p); });
    // Dropped events don't come back, so a short quiet period is enough to end the wait.
    pumpUntil([&] { return mr_files(r) >= n; }, [&] { return mr_files(r); }, 1000);
    const long minimalSeen = mr_files(r);
    mr_stop(r);

    ServiceUnderTest s;
    const uint32_t id = s.watch(b);
    s.service.waitUntilWatching(id, 10000);
    stoppedFor2s(b, [&](bool p) { s.service.setReaderPaused(id, p); });
    // The helper returns right after letting the reader go on, so this is the moment from which
    // catching up is counted.
    const int64_t resumed = nowNs();
    // Having all files isn't enough, the overflow report has to arrive as well. If the queue never
    // overflowed, the wait ends after the default 3 s of quiet.
    pumpUntil([&] { return s.counter.files >= n && s.counter.folderChanges > 0; },
              [&] { return s.counter.files; });
    const int64_t caughtUp = s.counter.lastNs - resumed;
    s.service.deregisterNotification(id);

    std::printf("%ld files while the reader is stopped for 2 s (kernel queue overflow)\n", n);
    std::printf("  minimal reader: %ld of %ld seen\n", minimalSeen, n);
    std::printf("  service:        %ld of %ld seen, %ld twice, overflow reported %ld time(s), "
                "caught up %.0f ms after resuming\n",
                s.counter.files, n, s.counter.duplicates, s.counter.folderChanges, ms(caughtUp));
}

// CPU time (ns) and context switches of every thread but the main one.
std::pair<int64_t, long> otherThreadsUsage()
{
    // Adds up over the threads alive at this moment. Callers subtract two readings, which makes
    // sense while the same threads live through both, so the reader has to be running before the
    // first one and stopped after the second.
    int64_t cpu = 0;
    long switches = 0;
    DIR *d = ::opendir("/proc/self/task");
    while (dirent *e = ::readdir(d)) {
        // The main thread's id equals the process id, which is how it is told apart. Names with a
        // leading dot are the directory's own entries.
        if (e->d_name[0] == '.' || std::atol(e->d_name) == ::getpid())
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        // The first number in schedstat is the time spent on a CPU, in nanoseconds. If it can't be
        // read, the thread adds 0.
        std::ifstream sched(task + "/schedstat");
        int64_t onCpu = 0;
        sched >> onCpu;
        cpu += onCpu;
        std::ifstream status(task + "/status");
        std::string line;
        // Matches both voluntary_ctxt_switches and nonvoluntary_ctxt_switches, so the two are
        // added; atol skips the blank after the colon.
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                switches += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    ::closedir(d);
    return {cpu, switches};
}

// Compares what watching costs while nothing happens. The tree has folders but no files, and each
// reader is fully set up before its measurement starts.
void scenarioIdle(long folders, int seconds)
{
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/tree";
    ::mkdir(root.c_str(), 0755);
    buildTree(root, folders, 0);
    std::printf("%d s idle watching %ld folders\n", seconds, folders);
    // The main thread just sleeps between the two readings and is left out of both, so what
    // remains is the work of the reader's threads.
    const auto measure = [seconds](const char *what) {
        const auto before = otherThreadsUsage();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto after = otherThreadsUsage();
        std::printf("  %s: %.1f ms CPU, %ld wake-ups\n", what, ms(after.first - before.first),
                    after.second - before.second);
    };

    minimal_reader *r = mr_start(root.c_str(), 1, 0);
    mr_watch_tree(r);
    measure("minimal reader");
    mr_stop(r);

    // Each mask gets a service of its own, gone again before the next is measured, so their
    // threads don't add up.
    for (const uint32_t mask : {TreeKinds, 0xFFFFFFFFu}) {
        ServiceUnderTest s;
        const uint32_t id = s.watch(root, mask);
        s.service.waitUntilWatching(id, 60000);
        measure(mask == TreeKinds ? "service, file and folder kinds"
                                  : "service, all kinds (free space checked every 2 s)");
        s.service.deregisterNotification(id);
    }
}

// A tmpfs of the bench's own, so that the fanotify service's file-system mark sees only the
// bench's changes (a mark on a shared disk also wakes for everyone else's); empty when it
// cannot be mounted.
struct OwnFileSystem
{
    // Mounting needs privileges, and a failure is no error here. The path is set and the folder
    // made either way, so users have to look at mounted before relying on it.
    explicit OwnFileSystem(const std::string &at)
        : path(at)
    {
        ::mkdir(at.c_str(), 0755);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2g,mode=0755") == 0;
    }
    ~OwnFileSystem()
    {
        // MNT_DETACH takes the mount out of the tree at once, even while something still holds a
        // file on it.
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted = false;
};

// Lists every folder of the tree as the service's first listing does, without watches, marks
// or a snapshot: the floor of any set-up.
int64_t listingAloneNs(const std::string &root, int64_t *cpu = nullptr)
{
    inotify::KernelTree host(-1);
    const int64_t start = nowNs(), cpuStart = cpuNs(RUSAGE_THREAD);
    // A stack instead of recursion, so the depth of the tree costs no call stack.
    std::vector<QByteArray> stack {QByteArray::fromStdString(root)};
    while (!stack.empty()) {
        const QByteArray path = stack.back();
        stack.pop_back();
        inotify::Listing listing;
        int error = 0;
        // The last argument is true for the root alone: the paths below it are longer, because a
        // name has been added. A folder that can't be listed is skipped together with what lies
        // below it, and the walk goes on.
        if (!host.list(path, listing, &error, stack.empty() && path.size() == qsizetype(root.size())))
            continue;
        for (const inotify::Entry &e : listing.entries)
            if (e.isFolder())
                stack.push_back(inotify::joinPath(path, listing.name(e)));
    }
    // The walk runs entirely on the calling thread, so the thread's own CPU time is the whole
    // cost.
    if (cpu)
        *cpu = cpuNs(RUSAGE_THREAD) - cpuStart;
    return nowNs() - start;
}

void fanotifyBurst(long n, const std::string &base)
{
    std::printf("create %ld files as fast as possible, on a file system of their own\n", n);
    // Index 0 holds the inotify figure and index 1 the fanotify one; the comparison used as an
    // index below gives exactly these values.
    int64_t cpu[2] = {0, 0};
    for (const Backend backend : {Backend::Inotify, Backend::Fanotify}) {
        const std::string dir
            = base + (backend == Backend::Fanotify ? "/fanotify-burst" : "/inotify-burst");
        ::mkdir(dir.c_str(), 0755);
        ServiceUnderTest s(backend);
        const uint32_t id = s.watch(dir);
        // Leaves before the ratio is printed, as it needs both figures. A fanotify refusal comes
        // after the inotify row is out, so that row is kept.
        if (id == 0) {
            std::printf("  %s service refused: %s\n",
                        backend == Backend::Fanotify ? "fanotify" : "inotify",
                        qPrintable(s.service.registrationError()));
            return;
        }
        s.service.waitUntilWatching(id, 60000);
        int64_t end = 0, creatorCpu = 0;
        const int64_t start = nowNs(), before = cpuNs(RUSAGE_SELF);
        std::thread creator([&] {
            for (long i = 0; i < n; ++i)
                makeFile(dir + "/f" + std::to_string(i));
            end = nowNs();
            creatorCpu = cpuNs(RUSAGE_THREAD);
        });
        pumpUntil([&] { return s.counter.files >= n && end != 0; }, [&] { return s.counter.files; });
        // The creator's CPU time is written at the end of its thread and may be read after this
        // join.
        creator.join();
        const int64_t used = cpuNs(RUSAGE_SELF) - before - creatorCpu;
        cpu[backend == Backend::Fanotify] = used;
        std::printf("  %s service: %ld lost, %ld twice, total %.1f ms, %.1f ms after the last "
                    "creation, CPU (reader and receiver) %.1f ms\n",
                    backend == Backend::Fanotify ? "fanotify" : "inotify ", n - s.counter.files,
                    s.counter.duplicates, ms(s.counter.lastNs - start),
                    ms(std::max<int64_t>(0, s.counter.lastNs - end)), ms(used));
        s.service.deregisterNotification(id);
    }
    std::printf("  CPU ratio fanotify/inotify: %.2f\n", double(cpu[1]) / double(cpu[0]));
}

// The median of a round's figures.
double median(std::vector<double> v)
{
    // Takes a copy because it sorts. {3, 1, 2} gives 2 and {1, 2, 3, 10} gives 2.5; an empty list
    // gives -1. A failed round's -1 takes part like any other value.
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds from the service's registration until a probe in the deepest folder is reported;
// -1 when none is within a minute or the service refused. cpuMs, when given, gets the CPU time
// of the service's own threads meanwhile (this thread's probing and receiving left out).
double serviceSetupMs(Backend backend, const std::string &root, const std::string &deepest,
                      const char *tag, InotifyService::Figures *figures, double *cpuMs = nullptr)
{
    ServiceUnderTest s(backend);
    const int64_t start = nowNs(), processStart = cpuNs(RUSAGE_SELF),
                  threadStart = cpuNs(RUSAGE_THREAD);
    const uint32_t id = s.watch(root);
    // Nothing has been measured at this point, so cpuMs and figures keep what the caller put
    // there.
    if (id == 0) {
        std::printf("  %s service refused: %s\n",
                    backend == Backend::Fanotify ? "fanotify" : "inotify",
                    qPrintable(s.service.registrationError()));
        return -1;
    }
    const int64_t seen = probeUntilSeen(deepest, tag, [&](const std::string &p) {
        return s.counter.paths.contains(QByteArray::fromStdString(p));
    });
    // What the whole process used minus what this thread used: 900 ms less 250 ms leaves 650 ms
    // for the service. Read before deregistering, so the tear-down isn't counted.
    if (cpuMs)
        *cpuMs = ms((cpuNs(RUSAGE_SELF) - processStart) - (cpuNs(RUSAGE_THREAD) - threadStart));
    if (figures)
        *figures = s.service.figures(id);
    s.service.deregisterNotification(id);
    return seen < 0 ? -1 : ms(seen - start);
}

// The set-up of one tree, round after round so that the machine's changing load touches every
// row alike: the listing alone, the fanotify service, and where the tree fits in the user's
// inotify watches, the inotify service and the minimal reader.
// With keep, the tree is made there once and reused by later runs (for profiling).
void fanotifySetup(long folders, const std::string &base, int rounds, bool keep = false)
{
    const std::string root = base + "/setup-tree";
    std::string deepest;
    struct stat st;
    // The .deepest file is written after the tree is complete, so its presence means a whole tree.
    // That tree is then taken as it stands, whatever number of folders is asked for; another size
    // needs another folder to keep it in.
    if (keep && ::stat((root + "/.deepest").c_str(), &st) == 0) {
        std::ifstream(root + "/.deepest") >> deepest;
    } else {
        ::mkdir(root.c_str(), 0755);
        // Where an earlier build was broken off, the mkdir calls fail on the folders already there
        // and the missing ones are added.
        deepest = buildTree(root, folders, 1);
        if (keep)
            std::ofstream(root + "/.deepest") << deepest;
    }
    const uint64_t limit = inotify::currentWatchLimit();
    // A limit of 0 counts as no limit to heed. The 100 leaves room for other watches of the same
    // user: with a limit of 65,536, 250,000 folders don't fit and those two rows are left out.
    const bool inotifyFits = limit == 0 || uint64_t(folders) + 100 < limit;
    std::printf("recursive set-up of %ld folders (1 file each) until events flow from the "
                "deepest, median of %d rounds\n",
                folders, rounds);
    // Once before, so that every row finds the folders in the kernel's caches alike.
    listingAloneNs(root);
    std::vector<double> listing, fan, ino, minimal, listingCpu, fanCpu;
    InotifyService::Figures f;
    for (int round = 0; round < rounds; ++round) {
        int64_t cpu = 0;
        listing.push_back(ms(listingAloneNs(root, &cpu)));
        listingCpu.push_back(ms(cpu));
        // Probes of an earlier run on a kept tree are there already: a name of this run's own.
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(round) + "-";
        double serviceCpu = 0;
        // With process id 4242 the first probe of round 0 is probe-f4242-0-0. The letter separates
        // the readers within a round, and the round number separates it from earlier rounds, whose
        // probes are still in the folder.
        fan.push_back(
            serviceSetupMs(Backend::Fanotify, root, deepest, ("f" + tag).c_str(), &f, &serviceCpu));
        fanCpu.push_back(serviceCpu);
        if (!inotifyFits)
            continue;
        ino.push_back(
            serviceSetupMs(Backend::Inotify, root, deepest, ("i" + tag).c_str(), nullptr));
        // Starts before mr_start, so that opening the reader and adding the watches both count, as
        // registration does for the service.
        const int64_t start = nowNs();
        minimal_reader *r = mr_start(root.c_str(), 1, 0);
        mr_watch_tree(r);
        const int64_t seen
            = probeUntilSeen(deepest, ("m" + tag).c_str(),
                             [&](const std::string &p) { return mr_saw(r, p.c_str()); });
        mr_stop(r);
        minimal.push_back(seen < 0 ? -1 : ms(seen - start));
    }
    if (keep) {
        // The probes go, so that a kept tree stays the same from run to run.
        if (DIR *d = ::opendir(deepest.c_str())) {
            // The 6 is the length of "probe-". The tree's own files are called file0 and so on, so
            // they stay, as does the .deepest file in the root.
            while (const dirent *e = ::readdir(d))
                if (std::strncmp(e->d_name, "probe-", 6) == 0)
                    ::unlink((deepest + "/" + e->d_name).c_str());
            ::closedir(d);
        }
    }
    // The rounds' single values for the brackets after a median, in the order they were run;
    // adding 0.5 before cutting rounds 12.6 to 13.
    const auto row = [](const std::vector<double> &v) {
        std::string text;
        for (const double x : v)
            text += (text.empty() ? "" : " ") + std::to_string(long(x + 0.5));
        return text;
    };
    const double listed = median(listing);
    std::printf("  the listing alone: %.0f ms (%s)\n", listed, row(listing).c_str());
    std::printf("  fanotify service:  %.0f ms (%s; %zu folders numbered, no inotify watch, "
                "snapshot %zu entries in %zu bytes)\n",
                median(fan), row(fan).c_str(), f.watches, f.entries, f.snapshotBytes);
    if (inotifyFits) {
        std::printf("  inotify service:   %.0f ms (%s)\n", median(ino), row(ino).c_str());
        std::printf("  minimal reader:    %.0f ms (%s)\n", median(minimal), row(minimal).c_str());
    } else {
        std::printf("  inotify service and minimal reader: not run, %ld folders need more than "
                    "the user's %llu inotify watches\n",
                    folders, static_cast<unsigned long long>(limit));
    }
    std::printf(
        "  CPU time: the listing alone %.0f ms (%s), the fanotify service's threads %.0f ms "
        "(%s), ratio %.2f\n",
        median(listingCpu), row(listingCpu).c_str(), median(fanCpu), row(fanCpu).c_str(),
        median(fanCpu) / median(listingCpu));
    std::printf("  ratio fanotify/listing: %.2f", median(fan) / listed);
    if (inotifyFits)
        std::printf(", inotify/listing: %.2f, minimal/listing: %.2f", median(ino) / listed,
                    median(minimal) / listed);
    std::printf("\n");
}

// Measures one fanotify registration at rest on whichever file system base lies on; where is just
// the wording for the output.
void fanotifyIdle(long folders, int seconds, const std::string &base, const char *where)
{
    const std::string root = base + "/idle-tree";
    ::mkdir(root.c_str(), 0755);
    buildTree(root, folders, 0);
    ServiceUnderTest s(Backend::Fanotify);
    const uint32_t id = s.watch(root);
    if (id == 0) {
        std::printf("  fanotify service refused: %s\n", qPrintable(s.service.registrationError()));
        return;
    }
    // The first listing has to be over before the first reading, or its work would count as idle
    // cost.
    s.service.waitUntilWatching(id, 60000);
    const auto before = otherThreadsUsage();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = otherThreadsUsage();
    std::printf("%d s idle watching %ld folders %s\n  fanotify service: %.1f ms CPU, %ld "
                "wake-ups\n",
                seconds, folders, where, ms(after.first - before.first),
                after.second - before.second);
    s.service.deregisterNotification(id);
}

void scenarioFanotify(long burst, long folders, int idleSeconds, int rounds)
{
    QTemporaryDir tmp;
    // Declared after tmp and so destroyed before it: the tmpfs is unmounted first, and then the
    // temporary folder is removed.
    const OwnFileSystem own(tmp.path().toStdString() + "/own");
    if (!own.mounted) {
        std::printf("fanotify: no file system of the bench's own could be mounted (not root?)\n");
    } else {
        fanotifyBurst(burst, own.path);
        fanotifyIdle(10000, idleSeconds, own.path, "on a file system of their own");
    }
    // The set-up on the disk, where the trees of users are; the idle figure there also counts
    // the records of everyone else's changes on that disk, which the mark hands over and the
    // reader drops.
    const std::string disk = tmp.path().toStdString() + "/disk";
    ::mkdir(disk.c_str(), 0755);
    fanotifySetup(folders, disk, rounds);
    fanotifyIdle(10000, idleSeconds, disk, "on the shared disk");
}

} // namespace

// Ten patterns of the kinds users write (floating names, folders only, anchored, "**", a
// re-include), none of which matches the benchmark's tree: the same folders are watched with and
// without them, so the difference is what matching costs.
RegistrationOptions tenPatterns()
{
    RegistrationOptions options;
    options.filters = std::make_shared<const FilterRules>(
        QList<QByteArray> {"node_modules/", ".git/", "*.swp", "*~", "/build/", "dist/",
                           "**/cache/", "d0/d1/gen/**", "*.tmp", "!keep.tmp"},
        QList<QByteArray> {});
    return options;
}

// The set-up of the tree with and without the patterns, rounds in turn so that a machine's
// changing load touches both alike; then the cost per event of a burst of file creations.
void scenarioFilters(long folders, int rounds, long events)
{
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString() + "/tree";
    ::mkdir(root.c_str(), 0755);
    const std::string deepest = buildTree(root, folders, 3);
    std::vector<double> plain, filtered;
    // Even rounds run without patterns and odd ones with them: for 3 rounds that is 0, 2, 4
    // against 1, 3, 5.
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool withPatterns = round % 2 == 1;
        ServiceUnderTest s;
        const int64_t start = nowNs();
        const uint32_t id
            = s.watch(root, TreeKinds, true, withPatterns ? tenPatterns() : RegistrationOptions {});
        const int64_t seen = probeUntilSeen(
            deepest, withPatterns ? "f" : "p",
            [&](const std::string &p) { return s.counter.paths.contains(QByteArray::fromStdString(p)); });
        (withPatterns ? filtered : plain).push_back(seen < 0 ? -1 : ms(seen - start));
        s.service.deregisterNotification(id);
    }
    std::sort(plain.begin(), plain.end());
    std::sort(filtered.begin(), filtered.end());
    // The middle of the sorted values, index 1 of 3; with an even number it is the upper of the
    // two. At least one round is needed.
    const double plainMs = plain[plain.size() / 2], filteredMs = filtered[filtered.size() / 2];
    std::printf("recursive set-up of %ld folders (3 files each), median of %d rounds each\n",
                folders, rounds);
    std::printf("  no patterns:  %.0f ms\n", plainMs);
    std::printf("  10 patterns:  %.0f ms\n", filteredMs);
    std::printf("  ratio with/without: %.3f\n", filteredMs / plainMs);

    // Cost per event: CPU of the reader and the receiver per file created, in one folder deep in
    // the tree (the anchored patterns' state is worked out from the watched folder down).
    double perEvent[2] = {0, 0};
    // Each run gets a new folder and a new service, so neither meets files or state of the other.
    for (int withPatterns = 0; withPatterns < 2; ++withPatterns) {
        const std::string dir = deepest + (withPatterns ? "/burst-f" : "/burst-p");
        ::mkdir(dir.c_str(), 0755);
        ServiceUnderTest s;
        const uint32_t id
            = s.watch(dir, TreeKinds, true, withPatterns ? tenPatterns() : RegistrationOptions {});
        s.service.waitUntilWatching(id, 60000);
        int64_t creatorCpu = 0;
        const int64_t cpuBefore = cpuNs(RUSAGE_SELF);
        // Set last by the creator and read by the main thread while both run, hence atomic. It
        // keeps the wait from ending before the creator has finished.
        std::atomic<bool> made {false};
        std::thread creator([&] {
            for (long i = 0; i < events; ++i)
                makeFile(dir + "/f" + std::to_string(i));
            creatorCpu = cpuNs(RUSAGE_THREAD);
            made = true;
        });
        pumpUntil([&] { return s.counter.files >= events && made; },
                  [&] { return s.counter.files; });
        creator.join();
        // Nanoseconds per file, then microseconds: 400 ms of CPU for 20,000 files is 20,000 ns or
        // 20 us each.
        perEvent[withPatterns]
            = double(cpuNs(RUSAGE_SELF) - cpuBefore - creatorCpu) / double(events) / 1000.0;
        s.service.deregisterNotification(id);
    }
    std::printf("cost per event (%ld file creations, reader and receiver CPU)\n", events);
    std::printf("  no patterns:  %.2f us\n", perEvent[0]);
    std::printf("  10 patterns:  %.2f us (%+.2f us for the patterns)\n", perEvent[1],
                perEvent[1] - perEvent[0]);
}

// A reading of the mount table, with and without the unique ids of the mounts in the scope
// (looked up for each such mount point), with MOUNTS tmpfs mounted in the watched folder: the
// table is read only when it changes, so this is the cost of each mount or unmount seen.
void scenarioMounts(long mounts, int rounds)
{
    QTemporaryDir tmp;
    const QByteArray root = tmp.path().toUtf8() + "/scope";
    ::mkdir(root.constData(), 0755);
    // Holds the points that really were mounted, so that the clean-up undoes just those. After a
    // failed mount the measurement goes on with the ones made so far.
    std::vector<std::string> points;
    for (long i = 0; i < mounts; ++i) {
        const std::string point = root.toStdString() + "/m" + std::to_string(i);
        ::mkdir(point.c_str(), 0755);
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("mounts: a tmpfs could not be mounted (not root?): %s\n",
                        std::strerror(errno));
            break;
        }
        points.push_back(point);
    }
    const auto readTable = [] {
        QByteArray text;
        const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        ssize_t n;
        // Files under /proc don't tell their size beforehand, so reading goes on until nothing
        // more comes.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        ::close(fd);
        return text;
    };
    // Mounts outside the scope get no id and no lookup, so the difference between the two rows
    // grows with the mounts in the scope and not with the whole table.
    const inotify::MountIdentifier identify = [&](const QByteArray &point, int id) {
        return inotify::mountConcernsScope(point, root, true) ? inotify::uniqueMountId(point, id)
                                                              : std::nullopt;
    };
    std::vector<double> plain, withIds;
    size_t lines = 0, known = 0;
    for (int round = 0; round < rounds; ++round) {
        // Both timed stretches include reading the file afresh, so the difference between them is
        // the cost of the ids alone.
        int64_t start = nowNs();
        lines = inotify::parseMountInfo(readTable()).size();
        plain.push_back(double(nowNs() - start) / 1e6);
        start = nowNs();
        const inotify::MountTable table = inotify::parseMountInfo(readTable(), identify);
        withIds.push_back(double(nowNs() - start) / 1e6);
        // Overwritten in each round; the last round's count is printed.
        known = std::count_if(table.begin(), table.end(),
                              [](const auto &entry) { return entry.second.uniqueId.has_value(); });
    }
    // Has to happen before the function returns, when the temporary folder with the mount points
    // is removed.
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    std::sort(plain.begin(), plain.end());
    std::sort(withIds.begin(), withIds.end());
    std::printf("a reading of the mount table (%zu lines, %zu mounts in the scope, %zu with a "
                "unique id), median of %d\n",
                lines, points.size(), known, rounds);
    std::printf("  lines only:           %.3f ms\n", plain[plain.size() / 2]);
    std::printf("  with the unique ids:  %.3f ms\n", withIds[withIds.size() / 2]);
}

int main(int argc, char **argv)
{
    // Posted events and processEvents need an application object, so it is made before any
    // scenario runs.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The fallback serves when the list ends. A word in that place is used up as the number and
    // reads as 0, so a scenario followed by another one has to be given its sizes.
    const auto number
        = [&](int at, long fallback) { return at < args.size() ? args[at].toLong() : fallback; };
    if (args.isEmpty()) {
        scenarioCreate(100000);
        scenarioSetup(50000);
        scenarioRace(100);
        scenarioEdge(1000, false);
        scenarioEdge(100, true);
        scenarioOverflow(50000);
        scenarioIdle(10000, 20);
        scenarioFilters(50000, 3, 20000);
        scenarioFanotify(100000, 250000, 20, 5);
        return 0;
    }
    // Scenarios run in the order given, and each moves i past the numbers it takes. The records
    // words work the same way, changing the setting for what comes after them.
    for (int i = 0; i < args.size(); ++i) {
        const QString &s = args[i];
        if (s == "create")
            scenarioCreate(number(++i, 100000));
        else if (s == "setup")
            scenarioSetup(number(++i, 50000));
        else if (s == "filters")
            scenarioFilters(number(++i, 50000), 3, 20000);
        else if (s == "race")
            scenarioRace(int(number(++i, 100)));
        else if (s == "renamed")
            scenarioEdge(int(number(++i, 1000)), false);
        else if (s == "moveinto")
            scenarioEdge(int(number(++i, 100)), true);
        else if (s == "overflow")
            scenarioOverflow(number(++i, 50000));
        else if (s == "fanotify") {
            // Read one by one into variables because the order in which function arguments are
            // evaluated isn't fixed, and each reading moves i.
            const long burst = number(++i, 100000);
            const long folders = number(++i, 250000);
            const int idle = int(number(++i, 20));
            scenarioFanotify(burst, folders, idle, 5);
        } else if (s == "fansetup") {
            // The set-up rows alone, on the disk: fansetup FOLDERS ROUNDS.
            const long folders = number(++i, 250000);
            const int rounds = int(number(++i, 5));
            // A third argument keeps the tree in that folder for the next run.
            if (i + 1 < args.size() && args[i + 1].startsWith('/')) {
                // The leading slash tells a folder from the name of the next scenario, so the
                // folder has to be an absolute path.
                fanotifySetup(folders, args[++i].toStdString(), rounds, true);
            } else {
                QTemporaryDir tmp;
                fanotifySetup(folders, tmp.path().toStdString(), rounds);
            }
        } else if (s == "mounts") {
            const long mounts = number(++i, 100);
            scenarioMounts(mounts, int(number(++i, 21)));
        } else if (s == "plain-records" || s == "named-records") {
            // The fanotify scenarios after it with records that name only places, as a kernel
            // without the entries' own handles gives them, or (the default) with those handles.
            inotify::askFanotifyForTargets(s == "named-records");
        } else if (s == "idle") {
            const long folders = number(++i, 10000);
            scenarioIdle(folders, int(number(++i, 20)));
        } else {
            // The scenarios before the unknown word have already run and printed their figures;
            // those after it don't run.
            std::fprintf(stderr, "unknown scenario %s\n", qPrintable(s));
            return 2;
        }
    }
    return 0;
}
