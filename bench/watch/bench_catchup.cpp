// The cost of catching up: the picture of a tree of FOLDERS folders holding FILES files (by
// default 50,000 and 150,000), taken from the snapshot the set-up's listing fills, written to
// disk and compared at the next start, next to that listing itself.
// Usage: bench_catchup [FOLDERS [FILES [ROUNDS]]]. Nothing is asserted; the figures are printed.

#include "BenchTime.h"
#include "watch/CatchUp.h"
#include "watch/PictureStore.h"
#include "watch/linux/KernelTree.h"
#include "watch/linux/SnapshotPicture.h"
#include "watch/linux/TreeTranslator.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;

namespace {

constexpr uint32_t TreeKinds = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
    | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;

void makeFile(const std::string &path)
{
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// 50 top folders, the rest spread below them, the files spread over all folders.
std::vector<std::string> makeTree(const std::string &root, long folders, long files)
{
    const long top = std::min<long>(50, folders);
    std::vector<std::string> all;
    for (long t = 0; t < top; ++t) {
        all.push_back(root + "/top" + std::to_string(t));
        ::mkdir(all.back().c_str(), 0755);
    }
    for (long f = top; f < folders; ++f) {
        all.push_back(all[size_t(f % top)] + "/folder" + std::to_string(f));
        ::mkdir(all.back().c_str(), 0755);
    }
    for (long f = 0; f < files; ++f)
        makeFile(all[size_t(f % long(all.size()))] + "/file" + std::to_string(f) + ".txt");
    return all;
}

// The set-up's listing, as the reader makes it: watches placed and every folder listed.
struct Listed
{
    int fd = -1;
    std::unique_ptr<KernelTree> host;
    std::unique_ptr<TreeTranslator> translator;
    double listingMs = 0;

    explicit Listed(const QByteArray &root)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        host = std::make_unique<KernelTree>(fd);
        translator
            = std::make_unique<TreeTranslator>(*host, TranslatorOptions {root, TreeKinds, true});
        const int64_t t0 = nowNs();
        int error = 0;
        if (!translator->watchRoot(&error))
            std::fprintf(stderr, "cannot watch the tree: %s\n", std::strerror(error));
        translator->scanScope();
        listingMs = ms(nowNs() - t0);
    }
    ~Listed()
    {
        translator.reset();
        host.reset();
        ::close(fd);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const long folders = argc > 1 ? std::atol(argv[1]) : 50000;
    const long files = argc > 2 ? std::atol(argv[2]) : 150000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/tree";
    ::mkdir(root.c_str(), 0755);
    const std::vector<std::string> all = makeTree(root, folders, files);
    const auto fileAt = [&](long f) {
        return all[size_t(f % long(all.size()))] + "/file" + std::to_string(f) + ".txt";
    };
    const QByteArray rootBytes = QByteArray::fromStdString(root);
    const QByteArray path
        = picturePath(rootBytes, true, {}, QFile::encodeName(dir.path()) + "/state");
    std::printf("tree: %ld folders, %ld files\n", folders, files);

    std::vector<double> listing, take, write, load, compare, atStart;
    qint64 bytes = 0;
    size_t changes = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            Listed listed(rootBytes);
            listing.push_back(listed.listingMs);
            // Saving: the picture taken from the snapshot, then written whole.
            int64_t t0 = nowNs();
            TreePicture picture
                = pictureOf(listed.translator->snapshot(), listed.translator->rootNode());
            picture.root = rootBytes;
            picture.recursive = true;
            take.push_back(ms(nowNs() - t0));
            t0 = nowNs();
            QByteArray why;
            if (!savePicture(path, picture, &why))
                std::fprintf(stderr, "save: %s\n", why.constData());
            write.push_back(ms(nowNs() - t0));
            bytes = QFileInfo(QFile::decodeName(path)).size();
        }
        // Changes while not monitoring: of every 100 files one written to, one renamed into
        // another folder, one deleted and one made.
        for (long f = round * 4; f + 3 < files; f += 100) {
            const int fd = ::open(fileAt(f).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                ssize_t ignored = ::write(fd, "x", 1);
                (void)ignored;
                ::close(fd);
            }
            ::rename(fileAt(f + 1).c_str(), (fileAt(f + 2) + ".moved").c_str());
            ::unlink(fileAt(f + 3).c_str());
            makeFile(fileAt(f) + ".new");
        }
        // The next start: the listing again, then the picture read back and compared.
        Listed listed(rootBytes);
        int64_t t0 = nowNs();
        TreePicture before;
        QByteArray why;
        loadPicture(path, &before, &why);
        load.push_back(ms(nowNs() - t0));
        t0 = nowNs();
        std::vector<SnapshotPlace> places;
        const TreePicture now
            = pictureOf(listed.translator->snapshot(), listed.translator->rootNode(), &places);
        const CaughtUp caught = compareWithPicture(before, now);
        compare.push_back(ms(nowNs() - t0));
        atStart.push_back(load.back() + compare.back());
        changes = caught.changes.size();
    }
    std::printf("set-up listing (watches and listings)      %8.1f ms\n", median(listing));
    std::printf("picture taken from the snapshot            %8.1f ms\n", median(take));
    std::printf("picture written whole (encode, fsync, rename) %5.1f ms\n", median(write));
    std::printf("saving in all                              %8.1f ms   (aim: at most 300 ms)\n",
                median(take) + median(write));
    std::printf("picture on disk                            %8.2f MB   (aim: at most 10 MB)\n",
                double(bytes) / 1e6);
    std::printf("at the start: read back                    %8.1f ms\n", median(load));
    std::printf("at the start: taken and compared           %8.1f ms   (%zu changes)\n",
                median(compare), changes);
    std::printf("at the start in all                        %8.1f ms = %.2f x the listing   (aim: "
                "at most 1.5 x)\n",
                median(atStart), median(atStart) / median(listing));

    // Monitoring stopped with a burst still waiting to be shown: the picture carries those
    // notifications, and once they are shown after all it is saved again without them.
    const long unshown = std::min<long>(files, 10000);
    std::vector<double> journalWrite, rewrite;
    qint64 journalBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        Listed listed(rootBytes);
        TreePicture picture
            = pictureOf(listed.translator->snapshot(), listed.translator->rootNode());
        picture.root = rootBytes;
        picture.recursive = true;
        picture.journalRun = 1;
        for (long f = 0; f < unshown; ++f) {
            ChangeNotification n {SHCNE_CREATE, QByteArray::fromStdString(fileAt(f))};
            n.sequence = uint64_t(f + 1);
            picture.journal.push_back(std::move(n));
        }
        int64_t t0 = nowNs();
        QByteArray why;
        if (!savePicture(path, picture, &why))
            std::fprintf(stderr, "save: %s\n", why.constData());
        journalWrite.push_back(ms(nowNs() - t0));
        journalBytes = QFileInfo(QFile::decodeName(path)).size() - bytes;
        t0 = nowNs();
        TreePicture back;
        loadPicture(path, &back, &why);
        back.journal.clear();
        savePicture(path, back, &why);
        rewrite.push_back(ms(nowNs() - t0));
    }
    std::printf("written with %ld notifications not shown %8.1f ms   (+%.2f MB)\n", unshown,
                median(journalWrite), double(journalBytes) / 1e6);
    std::printf("saved again once they are shown            %8.1f ms   (read back and written)\n",
                median(rewrite));
    return 0;
}
