#include "core/LogPlacement.h"

#include "CoreFixture.h"

#include <QDir>
#include <cstring>
#include <sys/mount.h>

using namespace dirvane;
using namespace dirvane::core;

namespace {

class LogPlacement : public dirvane::test::DataFoldersFixture
{
};

} // namespace

// Check 5 compares resolved paths, letter case folded: a link, "..", a relative path or other
// letter case cannot put the log inside the watched folder, and a sibling sharing a prefix is fine.
TEST_F(LogPlacement, LogInsideWatchedFolderTable)
{
    ASSERT_TRUE(QFile::link(path("Data"), path("link-to-data")));
    ASSERT_TRUE(QFile::link(path("Data/Logs"), path("outside/logs-link")));
    const QByteArray data = bytes("Data");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(path("Data/Logs")));
    const struct
    {
        const char *name;
        QString log;
        QByteArray watched;
        bool inside;
    } cases[] = {
        {"in the folder", path("Data/run.log"), data, true},
        {"below it", path("Data/Logs/run.log"), data, true},
        {"below, folders not there yet", path("Data/new/deeper/run.log"), data, true},
        {"other letter case", path("DATA/LOGS/run.log"), data, true},
        {"sibling sharing a prefix", path("Database/run.log"), data, false},
        {"outside", path("outside/run.log"), data, false},
        {"link into the folder", path("link-to-data/run.log"), data, true},
        {"link to a subfolder", path("outside/logs-link/run.log"), data, true},
        {"dot-dot into the folder", path("outside/../Data/run.log"), data, true},
        {"dot-dot out of the folder", path("Data/../outside/run.log"), data, false},
        {"relative, working folder inside", "run.log", data, true},
        {"relative with dot-dot", "../../outside/run.log", data, false},
        {"watched through a link", path("Data/run.log"), bytes("link-to-data"), true},
        {"root watched", path("outside/run.log"), "/", true},
        {"empty log path", QString(), data, false},
        {"no folder", path("Data/run.log"), QByteArray(), false},
        // The system stops reading a name at a NUL: what follows cannot walk the log back out.
        {"NUL cuts the name", path("Data/run.log") + QChar(u'\0') + "/../../outside/run.log", data,
         true},
        {"NUL after an outside name", path("outside/run.log") + QChar(u'\0') + "/../../Data/x",
         data, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logInsideFolder(QFile::encodeName(c.log), c.watched, true), c.inside) << c.name;
    QDir::setCurrent(previous);
}

// A bind mount gives the watched folder a second name that no comparison of names relates to
// the first: the log written there would report its own lines for ever. Compared by identity,
// the alias is the watched folder, and with subfolders so is everything below it.
TEST_F(LogPlacement, LogThroughABindMountOfTheWatchedFolderIsRefused)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("outside/alias"));
    const QByteArray alias = bytes("outside/alias");
    if (::mount(bytes("Data").constData(), alias.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount {alias};

    const QByteArray data = bytes("Data");
    const struct
    {
        const char *name;
        QByteArray log;
        bool subfolders;
        bool inside;
    } cases[] = {
        {"alias of the folder", alias + "/run.log", false, true},
        {"alias of the folder, subfolders on", alias + "/run.log", true, true},
        {"below the alias, subfolders on", alias + "/Logs/run.log", true, true},
        {"below the alias, not there yet", alias + "/new/run.log", true, true},
        // Without subfolders the changes below the folder are not reported.
        {"below the alias, subfolders off", alias + "/Logs/run.log", false, false},
        {"beside the alias", bytes("outside/run.log"), true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logInsideFolder(c.log, data, c.subfolders), c.inside) << c.name;

    monitor.selectFolder(path("Data"));
    monitor.setChecked(3, true);
    monitor.setLogPathBytes(alias + "/run.log");
    view.calls.clear();
    EXPECT_TRUE(guarded([&] { monitor.btn1Click(); }));
    EXPECT_FALSE(monitor.monitoring());
    ASSERT_FALSE(view.calls.empty());
    EXPECT_EQ(view.calls.front(), "message Error: Log file can't be inside the monitored path");
}
