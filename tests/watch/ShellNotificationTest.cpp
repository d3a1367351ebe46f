/*
 * Drives a shell notification watcher through a fake change service and compares the events it
 * raises, in order, with expected text. A test starts the watcher and feeds it notifications,
 * either straight into the receive step or posted through the event loop; the watcher queues them,
 * and a posted drain message dispatches them to handlers that write lines to a shared log.
 * Attribute notifications are the exception and run at once. Further tests cover registration and
 * its setters, the queue limit, failing handlers, destruction, acknowledgements and the mapping of
 * special folders. Handlers must be set before the event loop runs, since nothing queued is
 * dispatched until then.
 */
#include "watch/ShellNotification.h"

#include "FakeChangeService.h"
#include "TestUtil.h"
#include "WatchTestEnv.h"
#include "watch/Errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace dirvane;
using namespace dirvane::watch;
using dirvane::test::FakeChangeService;
using dirvane::test::waitUntil;

namespace {

// A null item prints as a bare dash, while an item with an empty path prints as two quotes.
// Expected lines depend on this to tell an absent item from an empty one.
QString itemText(TShellItem *item)
{
    return item ? QStringLiteral("'") + item->Path() + QStringLiteral("'") : QStringLiteral("-");
}

// Walks the kinds by ascending ordinal, so the text does not depend on how the set was filled: a
// create and mkdir notification gives {3,12}, and a set without members gives {}.
QString setText(TShellNotifyEventsSet set)
{
    QStringList members;
    for (int i = 0; i < ShellNotifyEventCount; ++i)
        if (set.contains(TShellNotifyEvents(i)))
            members << QString::number(i);
    return QStringLiteral("{") + members.join(QLatin1Char(',')) + QStringLiteral("}");
}

// Records every event of a watcher as one line: its name and what it was handed.
struct EventLog
{
    // One list for all handlers, so comparing it checks the order across different events as well
    // as their arguments.
    QStringList lines;

    // Replaces the handlers listed here with logging ones. They capture this log by address, so it
    // has to stay in place while the watcher can still raise events. Tests override single
    // handlers afterwards, and an overridden handler no longer logs unless the test writes the
    // line itself.
    void attach(TCustomShellNotification &w)
    {
        // Keeps the bare pointer to the name, which is fine because the callers pass string
        // literals that live as long as the program.
        auto one = [this](const char *name) {
            return [this, name](TCustomShellNotification *, TShellItem *item) {
                lines << QString::fromLatin1(name) + QStringLiteral("(") + itemText(item)
                        + QStringLiteral(")");
            };
        };
        auto two = [this](const char *name) {
            return [this, name](TCustomShellNotification *, TShellItem *a, TShellItem *b) {
                lines << QString::fromLatin1(name) + QStringLiteral("(") + itemText(a)
                        + QStringLiteral(",") + itemText(b) + QStringLiteral(")");
            };
        };
        auto none = [this](const char *name) {
            return [this, name](TCustomShellNotification *) {
                lines << QString::fromLatin1(name) + QStringLiteral("()");
            };
        };
        w.OnAssociationChange = none("AssociationChange");
        w.OnAttributeChange = two("AttributeChange");
        w.OnDriveAdd = one("DriveAdd");
        w.OnDriveRemove = one("DriveRemove");
        // This event gets the drive value of the notification rather than an item, so it needs its
        // own lambda.
        w.OnDriveSpaceChange = [this](TCustomShellNotification *, uint32_t drive) {
            lines << QStringLiteral("DriveSpaceChange(%1)").arg(drive);
        };
        w.OnFileChange = one("FileChange");
        w.OnFileCreate = one("FileCreate");
        w.OnFileDelete = two("FileDelete");
        w.OnFileRename = two("FileRename");
        w.OnFolderChange = one("FolderChange");
        w.OnFolderCreate = one("FolderCreate");
        w.OnFolderDelete = one("FolderDelete");
        w.OnFolderRename = two("FolderRename");
        w.OnImageListChange = none("ImageListChange");
        w.OnMediaInsert = one("MediaInsert");
        w.OnMediaRemove = one("MediaRemove");
        w.OnNetShare = one("NetShare");
        w.OnNetUnShare = one("NetUnShare");
        w.OnServerDisconnect = one("ServerDisconnect");
        w.OnShellDriveAdd = one("ShellDriveAdd");
        // Raised after the specific events of a notification. The set tells which kinds the code
        // contained, also those whose own handler is missing.
        w.OnShellChangeNotify = [this](TCustomShellNotification *, TShellItem *a, TShellItem *b,
                                       TShellNotifyEventsSet set) {
            lines << QStringLiteral("Notify(") + itemText(a) + QStringLiteral(",") + itemText(b)
                    + QStringLiteral(",") + setText(set) + QStringLiteral(")");
        };
    }
};

// Counts the drain messages that reach a watcher's receiver.
class DrainCounter : public QObject
{
public:
    // Runs through a whole test without being reset, so expectations on it cover every burst since
    // SetUp.
    int count = 0;
    // Returning false lets the message travel on to the receiver. Returning true would swallow it,
    // and the queue would not be drained.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == NotifyReceiver::DrainQueueMessage)
            ++count;
        return false;
    }
};

class WatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake is handed in at construction, so registrations land in its records instead of
        // reaching a real change service.
        watcher = std::make_unique<TShellNotification>(nullptr, &service);
        log.attach(*watcher);
        // Drain messages are addressed to the notify window, so the filter has to sit there rather
        // than on the watcher.
        watcher->NotifyWindow()->installEventFilter(&drains);
    }
    // The error display is set through a free function and outlives the test, while the lambdas
    // the tests install refer to their local variables. Resetting it keeps a later test from
    // calling into a finished one.
    void TearDown() override { setErrorDisplay({}); }

    // Delivers nothing itself: lets the posted drain run to the end.
    bool drained()
    {
        // An entry still counts while its handlers run, so zero means that the last queued entry
        // has been dealt with, not merely picked up. It says nothing about posted batches that
        // have not been received yet.
        return waitUntil([&] { return watcher->pendingCount() == 0; });
    }

    // Stores the subfolder choice before activating, so a test begins with exactly one
    // registration. The assertion needs a function returning void, and on failure it leaves this
    // helper, not the calling test.
    void start(bool subFolders = false)
    {
        watcher->setWatchSubFolders(subFolders);
        watcher->setActive(true);
        ASSERT_TRUE(watcher->Registered());
    }

    // Declared before the watcher and therefore destroyed after it: the watcher deregisters with
    // this service when it is destroyed.
    FakeChangeService service;
    std::unique_ptr<TShellNotification> watcher;
    EventLog log;
    DrainCounter drains;
};

// Plain path texts that the fake passes along. No test here creates these folders, as dispatching
// the notifications does not depend on them existing.
const QByteArray A = "/watched/a";
const QByteArray B = "/watched/b";

} // namespace

// ---------------------------------------------------------------------------------------------
// Dispatch of one notification: which events, in which order, with which items and which set.

struct DispatchCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in its table.
    const char *name;
    // May combine several flags, or none that is known.
    uint32_t code;
    // An absent list reaches the handlers as a null item and shows up as a dash in the expected
    // lines. The attribute route differs and is tested apart.
    IdList list1;
    IdList list2;
    // Visible only in the DriveSpaceChange line; rows with other codes leave it at 0.
    uint32_t drive;
    QStringList expected;
};

class DispatchTable : public WatcherTest, public ::testing::WithParamInterface<DispatchCase>
{
};

// Compares the complete log, so a surplus event, a missing one or a swapped pair fails the row
// just as a wrong argument does.
TEST_P(DispatchTable, RaisesTheEventsOfTheCodeInOrder)
{
    const DispatchCase &c = GetParam();
    start();
    ASSERT_TRUE(service.receive(c.code, c.list1, c.list2, c.drive));
    ASSERT_TRUE(drained());
    EXPECT_EQ(log.lines, c.expected);
}

// The numbers in braces are the ordinals of the event kinds. Ordinal 1, the attribute change, has
// no row because it bypasses the queue. The interrupt and extended flags and a code of 0 match no
// kind, yet still raise the general notification with an empty set. Interrupt together with create
// gives {3}, so the extra flag leaves no trace in the set.
INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchTable,
    ::testing::Values(
        DispatchCase {"AssocNoLists",
                      SHCNE_ASSOCCHANGED,
                      std::nullopt,
                      std::nullopt,
                      0,
                      {"AssociationChange()", "Notify(-,-,{0})"}},
        DispatchCase {"UpdateItem",
                      SHCNE_UPDATEITEM,
                      A,
                      std::nullopt,
                      0,
                      {"FileChange('/watched/a')", "Notify('/watched/a',-,{2})"}},
        DispatchCase {"Create",
                      SHCNE_CREATE,
                      A,
                      std::nullopt,
                      0,
                      {"FileCreate('/watched/a')", "Notify('/watched/a',-,{3})"}},
        DispatchCase {"DeleteWithoutSecondList",
                      SHCNE_DELETE,
                      A,
                      std::nullopt,
                      0,
                      {"FileDelete('/watched/a',-)", "Notify('/watched/a',-,{4})"}},
        DispatchCase {
            "Rename",
            SHCNE_RENAMEITEM,
            A,
            B,
            0,
            {"FileRename('/watched/a','/watched/b')", "Notify('/watched/a','/watched/b',{5})"}},
        DispatchCase {"DriveAdd",
                      SHCNE_DRIVEADD,
                      A,
                      std::nullopt,
                      0,
                      {"DriveAdd('/watched/a')", "Notify('/watched/a',-,{6})"}},
        DispatchCase {"DriveRemoved",
                      SHCNE_DRIVEREMOVED,
                      A,
                      std::nullopt,
                      0,
                      {"DriveRemove('/watched/a')", "Notify('/watched/a',-,{7})"}},
        DispatchCase {"DriveAddGui",
                      SHCNE_DRIVEADDGUI,
                      A,
                      std::nullopt,
                      0,
                      {"ShellDriveAdd('/watched/a')", "Notify('/watched/a',-,{8})"}},
        DispatchCase {"FreeSpace",
                      SHCNE_FREESPACE,
                      A,
                      std::nullopt,
                      2049,
                      {"DriveSpaceChange(2049)", "Notify('/watched/a',-,{9})"}},
        DispatchCase {"FreeSpaceWithoutList",
                      SHCNE_FREESPACE,
                      std::nullopt,
                      std::nullopt,
                      0,
                      {"DriveSpaceChange(0)", "Notify(-,-,{9})"}},
        DispatchCase {"MediaInserted",
                      SHCNE_MEDIAINSERTED,
                      A,
                      std::nullopt,
                      0,
                      {"MediaInsert('/watched/a')", "Notify('/watched/a',-,{10})"}},
        DispatchCase {"MediaRemovedWithoutList",
                      SHCNE_MEDIAREMOVED,
                      std::nullopt,
                      std::nullopt,
                      0,
                      {"MediaRemove(-)", "Notify(-,-,{11})"}},
        DispatchCase {"Mkdir",
                      SHCNE_MKDIR,
                      A,
                      std::nullopt,
                      0,
                      {"FolderCreate('/watched/a')", "Notify('/watched/a',-,{12})"}},
        DispatchCase {"Rmdir",
                      SHCNE_RMDIR,
                      A,
                      std::nullopt,
                      0,
                      {"FolderDelete('/watched/a')", "Notify('/watched/a',-,{13})"}},
        DispatchCase {
            "RenameFolder",
            SHCNE_RENAMEFOLDER,
            A,
            B,
            0,
            {"FolderRename('/watched/a','/watched/b')", "Notify('/watched/a','/watched/b',{14})"}},
        DispatchCase {"UpdateDir",
                      SHCNE_UPDATEDIR,
                      A,
                      std::nullopt,
                      0,
                      {"FolderChange('/watched/a')", "Notify('/watched/a',-,{15})"}},
        DispatchCase {"NetShare",
                      SHCNE_NETSHARE,
                      A,
                      std::nullopt,
                      0,
                      {"NetShare('/watched/a')", "Notify('/watched/a',-,{16})"}},
        DispatchCase {"NetUnshare",
                      SHCNE_NETUNSHARE,
                      A,
                      std::nullopt,
                      0,
                      {"NetUnShare('/watched/a')", "Notify('/watched/a',-,{17})"}},
        DispatchCase {"ServerDisconnect",
                      SHCNE_SERVERDISCONNECT,
                      A,
                      std::nullopt,
                      0,
                      {"ServerDisconnect('/watched/a')", "Notify('/watched/a',-,{18})"}},
        DispatchCase {"UpdateImage",
                      SHCNE_UPDATEIMAGE,
                      std::nullopt,
                      std::nullopt,
                      0,
                      {"ImageListChange()", "Notify(-,-,{19})"}},
        DispatchCase {"CreateAndMkdir",
                      SHCNE_CREATE | SHCNE_MKDIR,
                      A,
                      std::nullopt,
                      0,
                      {"FileCreate('/watched/a')", "FolderCreate('/watched/a')",
                       "Notify('/watched/a',-,{3,12})"}},
        DispatchCase {
            "InterruptOnly", SHCNE_INTERRUPT, A, std::nullopt, 0, {"Notify('/watched/a',-,{})"}},
        DispatchCase {"ExtendedOnly",
                      SHCNE_EXTENDED_EVENT,
                      std::nullopt,
                      std::nullopt,
                      0,
                      {"Notify(-,-,{})"}},
        DispatchCase {"NoKnownFlag", 0, std::nullopt, std::nullopt, 0, {"Notify(-,-,{})"}},
        DispatchCase {"InterruptWithCreate",
                      SHCNE_INTERRUPT | SHCNE_CREATE,
                      A,
                      std::nullopt,
                      0,
                      {"FileCreate('/watched/a')", "Notify('/watched/a',-,{3})"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Fixes the order in which one code with many flags raises its events. It is not the order of the
// ordinals: DriveSpaceChange has ordinal 9 but comes after ImageListChange with ordinal 19,
// directly before the general notification. Handlers with two items get both lists, the others
// just the first.
TEST_F(WatcherTest, EveryFlagAtOnceFollowsTheFixedOrder)
{
    start();
    uint32_t all = 0;
    // The attribute flag has to stay out: a code containing it is dispatched at once as an
    // attribute change alone, and the other flags would raise nothing.
    for (uint32_t flag : ShellEventFlag)
        if (flag != SHCNE_ATTRIBUTES)
            all |= flag;
    service.receive(all, A, B, 7);
    ASSERT_TRUE(drained());
    const QStringList expected {
        "AssociationChange()",
        "FileChange('/watched/a')",
        "FileCreate('/watched/a')",
        "FileDelete('/watched/a','/watched/b')",
        "FileRename('/watched/a','/watched/b')",
        "DriveAdd('/watched/a')",
        "DriveRemove('/watched/a')",
        "ShellDriveAdd('/watched/a')",
        "MediaInsert('/watched/a')",
        "MediaRemove('/watched/a')",
        "FolderCreate('/watched/a')",
        "FolderDelete('/watched/a')",
        "FolderRename('/watched/a','/watched/b')",
        "FolderChange('/watched/a')",
        "NetShare('/watched/a')",
        "NetUnShare('/watched/a')",
        "ServerDisconnect('/watched/a')",
        "ImageListChange()",
        "DriveSpaceChange(7)",
        "Notify('/watched/a','/watched/b',{0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19})",
    };
    EXPECT_EQ(log.lines, expected);
}

// The requested kinds shape the mask handed to the service at registration, but they do not filter
// what comes in. With only file creation requested, a mkdir notification still raises both its
// events.
TEST_F(WatcherTest, KindsNotRequestedAreRaisedAllTheSame)
{
    watcher->setNotifyEvents({neFileCreate});
    start();
    EXPECT_EQ(service.last().eventMask, uint32_t(SHCNE_CREATE));
    service.receive(SHCNE_MKDIR, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log.lines,
              (QStringList {"FolderCreate('/watched/a')", "Notify('/watched/a',-,{12})"}));
}

// Without its handler the file creation is skipped silently, but the folder creation still follows
// and the set still names both kinds, {3,12}.
TEST_F(WatcherTest, MissingHandlersSkipOnlyTheirOwnEvent)
{
    watcher->OnFileCreate = nullptr;
    start();
    service.receive(SHCNE_CREATE | SHCNE_MKDIR, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log.lines,
              (QStringList {"FolderCreate('/watched/a')", "Notify('/watched/a',-,{3,12})"}));
}

TEST_F(WatcherTest, MediaHandlersSeeTheNameAsItIsRightBeforeTheirCall)
{
    test::TemporaryHome home;
    // A real folder in the temporary home, because the expected display name is derived again from
    // the path during the test.
    const QByteArray stick = home.makeFolder("Stick");
    start();
    QStringList seen;
    // An earlier handler of the same notification leaves the item's name stale.
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        item->setDisplayName(QStringLiteral("stale"));
    };
    // Spoils the name again, so the removal handler can see the right one only if the watcher
    // renews it before each media call and not once per notification.
    watcher->OnMediaInsert = [&](TCustomShellNotification *, TShellItem *item) {
        seen << item->DisplayName();
        item->setDisplayName(QStringLiteral("stale"));
    };
    watcher->OnMediaRemove
        = [&](TCustomShellNotification *, TShellItem *item) { seen << item->DisplayName(); };
    service.receive(SHCNE_CREATE | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED, stick);
    ASSERT_TRUE(drained());
    // The order of events is create, insert, remove. The name is spoiled after the first and the
    // second, and both media handlers still read Stick.
    EXPECT_EQ(seen, (QStringList {"Stick", "Stick"}));
}

// ---------------------------------------------------------------------------------------------
// Attribute notifications skip the queue.

TEST_F(WatcherTest, AttributeNotificationIsDispatchedAtOnceAndOnlyAsAttributeChange)
{
    start();
    // The attribute flag wins over the others in the same code: create and delete raise nothing
    // and are missing from the set, which is {1}. The absent second list arrives as an empty item,
    // hence the two quotes instead of a dash.
    service.receive(SHCNE_ATTRIBUTES | SHCNE_CREATE | SHCNE_DELETE, A);
    // No event loop turn yet: the events ran inside the receive step.
    EXPECT_EQ(log.lines,
              (QStringList {"AttributeChange('/watched/a','')", "Notify('/watched/a','',{1})"}));
    EXPECT_EQ(watcher->pendingCount(), 0);
    // Gives a drain message the chance to arrive, if one had been posted. The log staying at two
    // lines and the counter at zero show that the queue was not involved.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.lines.size(), 2);
    EXPECT_EQ(drains.count, 0);
}

// Handlers of attribute changes may use both items without a null check, even when the
// notification carried no lists. Other kinds pass null in that case.
TEST_F(WatcherTest, AttributeNotificationWithoutListsPassesEmptyItemsNotAbsentOnes)
{
    start();
    TShellItem *first = nullptr;
    TShellItem *second = nullptr;
    bool firstEmpty = false;
    bool secondEmpty = false;
    // Looks at the items inside the handler and keeps just the results, so the test assumes
    // nothing about how long the items live. Afterwards the pointers are compared with null but
    // not followed.
    watcher->OnAttributeChange = [&](TCustomShellNotification *, TShellItem *a, TShellItem *b) {
        first = a;
        second = b;
        firstEmpty = a && a->Path().isEmpty() && a->DisplayName().isEmpty() && !a->ItemIdList();
        secondEmpty = b && b->Path().isEmpty() && b->DisplayName().isEmpty() && !b->ItemIdList();
    };
    service.receive(SHCNE_ATTRIBUTES);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(firstEmpty);
    EXPECT_TRUE(secondEmpty);
}

// An attribute change is dispatched in the middle of another entry's events. The outer entry must
// keep its own set: its closing line has to show {3}, not the {1} of the nested one.
TEST_F(WatcherTest, AttributeNotificationDuringAHandlerDoesNotDisturbTheOuterSet)
{
    start();
    bool nested = false;
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *) {
        if (nested)
            return;
        nested = true;
        // Posts the notification instead of receiving it directly, so it is taken in by the nested
        // event loop of the wait below, while the outer handler is still running.
        service.deliver(SHCNE_ATTRIBUTES, B);
        // Two lines are the attribute change and its general notification. The file creation adds
        // none, since this handler replaced the logging one.
        waitUntil([&] { return log.lines.size() >= 2; });
    };
    service.receive(SHCNE_CREATE, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log.lines,
              (QStringList {"AttributeChange('/watched/b','')", "Notify('/watched/b','',{1})",
                            "Notify('/watched/a',-,{3})"}));
}

// ---------------------------------------------------------------------------------------------
// The queue: one drain message per burst, arrival order, nested loops, the limit.

TEST_F(WatcherTest, BurstDuringAModalWaitIsDispatchedAfterItInOrderWithOneDrainMessage)
{
    start();
    QStringList seenDuringWait;
    bool waited = false;
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        log.lines << QStringLiteral("FileCreate('%1')").arg(item->Path());
        // The same handler also serves the three entries queued below; without this check each of
        // them would wait again for a count that no longer comes.
        if (waited)
            return;
        waited = true;
        // A modal message box: a nested loop that keeps receiving the service's deliveries.
        service.deliver(SHCNE_CREATE, "/watched/1");
        service.deliver(SHCNE_CREATE, "/watched/2");
        service.deliver(SHCNE_CREATE, "/watched/3");
        // Four are the entry being dispatched plus the three new ones. The new ones are received
        // in the nested loop but not dispatched there.
        EXPECT_TRUE(waitUntil([&] { return watcher->pendingCount() == 4; }));
        // Copied before the handler returns, to show that no second creation ran inside the wait.
        seenDuringWait = log.lines;
    };
    watcher->OnShellChangeNotify = nullptr;
    service.receive(SHCNE_CREATE, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(seenDuringWait, (QStringList {"FileCreate('/watched/a')"}));
    EXPECT_EQ(log.lines,
              (QStringList {"FileCreate('/watched/a')", "FileCreate('/watched/1')",
                            "FileCreate('/watched/2')", "FileCreate('/watched/3')"}));
    // The new entries found a queue that was not empty, so they posted no message of their own;
    // the drain already under way went on to them.
    EXPECT_EQ(drains.count, 1);
}

// The first notification finds the queue empty and posts a drain message, the second finds it
// waiting and posts none. After the queue has run empty, the third posts again, which makes two
// messages for three notifications of two lines each.
TEST_F(WatcherTest, EachBurstAfterAnEmptyQueuePostsItsOwnDrainMessage)
{
    start();
    service.receive(SHCNE_CREATE, A);
    service.receive(SHCNE_CREATE, B);
    ASSERT_TRUE(drained());
    service.receive(SHCNE_DELETE, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(drains.count, 2);
    EXPECT_EQ(log.lines.size(), 6);
}

// A long queue used to be drained in one go: the window took no click and drew nothing until
// the last report of a burst was through.
TEST_F(WatcherTest, ALongQueueLetsOtherMessagesInBetweenItsSlicesAndKeepsItsOrder)
{
    start();
    // Four such handlers use up about one slice, so twelve entries need about three, and the drain
    // has to break off at least once.
    const qint64 handlerMs = TCustomShellNotification::DrainSliceMs / 4;
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        log.lines << QStringLiteral("FileCreate('%1')").arg(item->Path());
        // A slow handler: a quarter of a slice each.
        QElapsedTimer spent;
        // Burns the time without running an event loop. A nested loop here would let the timer
        // fire inside a handler and prove nothing about the gaps between slices.
        spent.start();
        while (spent.elapsed() < handlerMs)
            std::this_thread::yield();
    };
    watcher->OnShellChangeNotify = nullptr;
    QStringList expected;
    for (int i = 0; i < 12; ++i) {
        const QByteArray path = "/watched/" + QByteArray::number(i);
        service.receive(SHCNE_CREATE, path);
        expected << QStringLiteral("FileCreate('%1')").arg(QString::fromLatin1(path));
    }
    // Posted after the drain message: a click of the user, say.
    qsizetype reportsBeforeClick = -1;
    QTimer::singleShot(0, [&] { reportsBeforeClick = log.lines.size(); });
    ASSERT_TRUE(drained());
    // Above 0 means that the drain started before the timer, below 12 that the timer did not have
    // to wait for the whole queue.
    EXPECT_GT(reportsBeforeClick, 0);
    EXPECT_LT(reportsBeforeClick, 12);
    EXPECT_EQ(log.lines, expected);
    // The rest of the queue is continued by a further drain message after each break, so a single
    // one would mean that everything ran in one go.
    EXPECT_GE(drains.count, 2);
}

TEST_F(WatcherTest, BatchesFromTheServiceAreReceivedInOrder)
{
    start();
    // One batch of three notifications, followed by a batch of one. Four notifications with two
    // lines each give the eight lines waited for below, and the order must hold within a batch and
    // between batches.
    service.deliver({{SHCNE_CREATE, A, {}, 0}, {SHCNE_DELETE, A, {}, 0}, {SHCNE_CREATE, B, {}, 0}});
    service.deliver(SHCNE_MKDIR, B);
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 8; }));
    EXPECT_EQ(log.lines,
              (QStringList {"FileCreate('/watched/a')", "Notify('/watched/a',-,{3})",
                            "FileDelete('/watched/a',-)", "Notify('/watched/a',-,{4})",
                            "FileCreate('/watched/b')", "Notify('/watched/b',-,{3})",
                            "FolderCreate('/watched/b')", "Notify('/watched/b',-,{12})"}));
}

// A notice about the watching (the watched folder gone) comes after the deletion that led to
// it: behind queued notifications it waits its turn.
TEST_F(WatcherTest, NoticesKeepTheirPlaceAmongQueuedNotifications)
{
    start();
    watcher->onWatchNotice = [&](auto *, const WatchNotice &notice) {
        log.lines << "Notice(" + QString::fromUtf8(notice.folder) + ")";
    };
    // The middle entry carries a notice and a code of 0. It raises the notice handler alone,
    // without a general notification, so the lines waited for are 2 + 1 + 2 = 5.
    service.deliver({{SHCNE_RMDIR, A, {}, 0},
                     {0, {}, {}, 0, WatchNotice {NoticeCause::RootDeleted, 0, "gone"}},
                     {SHCNE_MKDIR, A, {}, 0}});
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 5; }));
    EXPECT_EQ(
        log.lines,
        (QStringList {"FolderDelete('/watched/a')", "Notify('/watched/a',-,{13})", "Notice(gone)",
                      "FolderCreate('/watched/a')", "Notify('/watched/a',-,{12})"}));
}

struct LimitCase
{
    const char *name;
    // The value 0 stands for no limit.
    int32_t limit;
    // How many creations are fed in while the first entry is still being dispatched.
    int offered;
    // Includes the entry being dispatched: the smaller of limit + 1 and offered + 1, or simply
    // offered + 1 without a limit.
    int expectedWaiting;
};

class QueueLimitTable : public WatcherTest, public ::testing::WithParamInterface<LimitCase>
{
};

// A new entry is accepted as long as the count has not passed the limit. With a limit of 5 the
// running entry makes 1, five of the ten offered bring the count to 6, and the remaining five are
// dropped. Everything happens inside the first handler call, so no entry can leave the queue in
// between.
TEST_P(QueueLimitTable, AcceptsUpToOneMoreThanTheLimitWhileTheDrainIsHeldUp)
{
    const LimitCase &c = GetParam();
    watcher->setQueueLimit(c.limit);
    start();
    int waiting = -1;
    int created = 0;
    int attributes = 0;
    watcher->OnShellChangeNotify = nullptr;
    watcher->OnAttributeChange
        = [&](TCustomShellNotification *, TShellItem *, TShellItem *) { ++attributes; };
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *) {
        // Only the first call feeds the queue; later calls just count, otherwise each accepted
        // entry would bring in more.
        if (created++ > 0)
            return;
        // The entry being dispatched stays in the queue and counts.
        for (int i = 0; i < c.offered; ++i)
            service.receive(SHCNE_CREATE, QByteArray("/watched/") + QByteArray::number(i));
        // The limit is applied before the attribute route is taken: with a full queue this
        // notification is dropped, although it would not have used a place.
        service.receive(SHCNE_ATTRIBUTES, A);
        waiting = watcher->pendingCount();
    };
    service.receive(SHCNE_CREATE, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(waiting, c.expectedWaiting);
    // Each accepted entry is dispatched once, so the number of calls equals the number that were
    // waiting, the first entry included.
    EXPECT_EQ(created, c.expectedWaiting);
    // The attribute notification came when the queue was full unless there is no limit.
    EXPECT_EQ(attributes, c.limit == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, QueueLimitTable,
                         ::testing::Values(LimitCase {"Five", 5, 10, 6}, LimitCase {"One", 1, 3, 2},
                                           LimitCase {"None", 0, 50, 51}),
                         [](const auto &info) { return std::string(info.param.name); });

// An entry gives up its place after its handlers and before the next one is dispatched. While the
// second runs it is the only one counted, so with a limit of 1 another is accepted. If the first
// were still counted, the last path would be missing from the result.
TEST_F(WatcherTest, QueueAcceptsAgainOnceTheDrainHasMadeRoom)
{
    watcher->setQueueLimit(1);
    start();
    watcher->OnShellChangeNotify = nullptr;
    QStringList created;
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        created << item->Path();
        if (item->Path() == QLatin1String("/watched/a")) {
            service.receive(SHCNE_CREATE, "/watched/1"); // 2 waiting: accepted
            service.receive(SHCNE_CREATE, "/watched/2"); // dropped
        } else if (item->Path() == QLatin1String("/watched/1")) {
            service.receive(SHCNE_CREATE, "/watched/3"); // room again: accepted
        }
    };
    service.receive(SHCNE_CREATE, A);
    ASSERT_TRUE(drained());
    EXPECT_EQ(created, (QStringList {"/watched/a", "/watched/1", "/watched/3"}));
}

// ---------------------------------------------------------------------------------------------
// Registration states and the setters.

TEST_F(WatcherTest, DefaultsAfterConstruction)
{
    EXPECT_FALSE(watcher->Active());
    EXPECT_FALSE(watcher->Registered());
    // An id of 0 goes with having no registration.
    EXPECT_EQ(watcher->RegistrationId(), 0u);
    // Without any setting all kinds are requested; the tests narrow the set where the mask
    // matters.
    EXPECT_EQ(watcher->NotifyEvents(), TShellNotifyEventsSet::all());
    EXPECT_EQ(watcher->SpecialWatchFolder(), sfNone);
    EXPECT_TRUE(watcher->WatchFolder().isEmpty());
    EXPECT_FALSE(watcher->WatchSubFolders());
    EXPECT_FALSE(watcher->WatchItemIdList().has_value());
    EXPECT_EQ(watcher->QueueLimit(), 0);
    EXPECT_DOUBLE_EQ(watcher->ShellVersion(), 6.0);
    EXPECT_EQ(service.registerCount(), 0);
}

// Settings made before activation cause no traffic with the service. Activation then registers a
// single time with the values collected so far, and activating again while registered does
// nothing.
TEST_F(WatcherTest, SettersWhileInactiveOnlyStoreAndActivationRegistersOnceWithThem)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path());
    watcher->setWatchFolder(dir.path());
    watcher->setWatchSubFolders(true);
    watcher->setNotifyEvents({neFileCreate, neFolderCreate});
    // Set after the folder, which fills in the same list by itself. The list is what is handed to
    // the service at registration.
    watcher->setWatchItemIdList(path);
    EXPECT_EQ(service.registerCount(), 0);

    watcher->setActive(true);
    watcher->setActive(true);
    ASSERT_EQ(service.registerCount(), 1);
    EXPECT_EQ(service.deregisterCount(), 0);
    EXPECT_TRUE(watcher->Registered());
    EXPECT_EQ(watcher->RegistrationId(), service.last().id);
    EXPECT_EQ(service.last().receiver, watcher->NotifyWindow());
    // The requested kinds are translated into flags: file and folder creation become the create
    // and mkdir bits.
    EXPECT_EQ(service.last().eventMask, uint32_t(SHCNE_CREATE | SHCNE_MKDIR));
    EXPECT_EQ(service.last().folder, IdList(path));
    EXPECT_TRUE(service.last().recursive);
}

// A running watcher cannot alter a registration in place. Each setter that changes a value ends
// the old one and makes a new one, so the id changes and exactly one stays alive.
TEST_F(WatcherTest, EachSettingChangeWhileActiveReplacesTheRegistration)
{
    QTemporaryDir dir;
    start();
    const std::vector<std::function<void()>> changes {
        [&] { watcher->setNotifyEvents({neFileDelete}); },
        [&] { watcher->setWatchSubFolders(true); },
        [&] { watcher->setWatchItemIdList(QByteArray("/")); },
        [&] { watcher->setWatchFolder(dir.path()); },
        [&] { watcher->setSpecialWatchFolder(sfDrives); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        const uint32_t before = watcher->RegistrationId();
        changes[i]();
        // The registration made by start() counts as the first, so change 0 must bring the total
        // to 2 and change 4 to 6.
        EXPECT_EQ(service.registerCount(), int(i) + 2) << "change " << i;
        EXPECT_EQ(service.deregistrations.back(), before) << "change " << i;
        EXPECT_EQ(service.liveCount(), 1) << "change " << i;
        EXPECT_EQ(watcher->RegistrationId(), service.last().id) << "change " << i;
    }
    // The mask and the recursion were set by the first two changes and must survive the later
    // ones. The folder is the root again because the drives folder, set last, stands for it.
    EXPECT_EQ(service.last().eventMask, uint32_t(SHCNE_DELETE));
    EXPECT_TRUE(service.last().recursive);
    EXPECT_EQ(service.last().folder, IdList(QByteArray("/")));
}

// Ending twice deregisters once. A new activation gets a new id, by which late batches of the old
// registration can be told apart.
TEST_F(WatcherTest, DeactivationDeregistersAndReactivationRegistersAgain)
{
    start();
    const uint32_t first = watcher->RegistrationId();
    watcher->setActive(false);
    EXPECT_FALSE(watcher->Registered());
    EXPECT_EQ(service.deregistrations, std::vector<uint32_t> {first});
    watcher->setActive(false);
    EXPECT_EQ(service.deregisterCount(), 1);
    watcher->setActive(true);
    EXPECT_EQ(service.registerCount(), 2);
    EXPECT_NE(watcher->RegistrationId(), first);
}

// Being active is the wish and being registered the result, and a refusal separates the two.
// Activating again then tries once more, unlike the repeat on a registered watcher, and so does a
// changed setting.
TEST_F(WatcherTest, RefusedRegistrationLeavesActiveButUnregisteredAndIsRetried)
{
    service.refuse = true;
    watcher->setActive(true);
    EXPECT_TRUE(watcher->Active());
    EXPECT_FALSE(watcher->Registered());
    EXPECT_EQ(service.registerCount(), 1);

    watcher->setActive(true);
    EXPECT_EQ(service.registerCount(), 2);

    service.refuse = false;
    watcher->setWatchSubFolders(true);
    EXPECT_TRUE(watcher->Registered());
    // The refused attempts left nothing behind to end, so the successful one is made without
    // deregistering.
    EXPECT_EQ(service.deregisterCount(), 0);
}

// Between the start of loading and Loaded, activation and settings are merely stored. Loaded then
// registers once with the final values, and calling it again has no effect.
TEST_F(WatcherTest, WhileLoadingActivationWaitsForLoaded)
{
    watcher->beginLoading();
    watcher->setActive(true);
    watcher->setWatchSubFolders(true);
    EXPECT_EQ(service.registerCount(), 0);
    EXPECT_FALSE(watcher->Registered());
    watcher->Loaded();
    EXPECT_EQ(service.registerCount(), 1);
    EXPECT_TRUE(service.last().recursive);
    watcher->Loaded();
    EXPECT_EQ(service.registerCount(), 1);
}

// Loaded carries out a pending activation but does not activate anything by itself.
TEST_F(WatcherTest, LoadedOnAnInactiveWatcherRegistersNothing)
{
    watcher->beginLoading();
    watcher->Loaded();
    EXPECT_EQ(service.registerCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// WatchFolder.

TEST_F(WatcherTest, WatchFolderResolvesToTheAbsoluteCleanPathKeepingLinks)
{
    QTemporaryDir dir;
    // The canonical path keeps links in the temporary folder's own path out of the comparison, so
    // the link made below is the only one involved.
    const QByteArray root = QFile::encodeName(QDir(dir.path()).canonicalPath());
    QDir().mkpath(QFile::decodeName(root + "/real/sub"));
    ASSERT_TRUE(QFile::link(QFile::decodeName(root + "/real"), QFile::decodeName(root + "/link")));

    // The dot, the step back and the trailing slashes are cleaned away as text. The link stays in
    // the result: resolving it would give real/sub instead of link/sub.
    watcher->setWatchFolder(QFile::decodeName(root + "/link/./sub/../sub//"));
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(root + "/link/sub"));

    const QString saved = QDir::currentPath();
    QDir::setCurrent(QFile::decodeName(root + "/real"));
    // A relative text is resolved against the current folder at the time of the call: sub/.. below
    // real is real itself. Going back to the saved folder afterwards must not change the stored
    // list.
    watcher->setWatchFolder(QStringLiteral("sub/.."));
    QDir::setCurrent(saved);
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(root + "/real"));
    // The text reads back exactly as it was given; the resolved path is kept in the list alone.
    EXPECT_EQ(watcher->WatchFolder(), QStringLiteral("sub/.."));
}

TEST_F(WatcherTest, WatchFolderAcceptsPathsOfAnyLengthTheSystemTakes)
{
    QTemporaryDir dir;
    QByteArray path = QFile::encodeName(QDir(dir.path()).canonicalPath());
    for (int i = 0; i < 4; ++i)
        path += '/' + QByteArray(200, char('a' + i));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path)));
    ASSERT_GT(path.size(), 800);
    watcher->setWatchFolder(QFile::decodeName(path));
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(path));
}

struct InvalidFolderCase
{
    const char *name;
    QString text; // relative texts are taken below a temporary folder holding a file "file"
    // The rejected text stays readable after the error, so it equals the input in each row.
    QString readBack;
};

class InvalidFolderTable : public WatcherTest,
                           public ::testing::WithParamInterface<InvalidFolderCase>
{
};

// A text that names no folder raises the error and empties the list, but the text itself is kept
// and the running registration goes on untouched under the same id.
TEST_P(InvalidFolderTable, RaisesInvalidFolderAndKeepsTheRegistration)
{
    const InvalidFolderCase &c = GetParam();
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString saved = QDir::currentPath();
    // The relative texts of the table are resolved against the current folder, so it has to be the
    // one holding the file. It is restored after the try block, before the expectations.
    QDir::setCurrent(dir.path());

    // A valid folder first, so that there is a list to lose and a registration whose survival can
    // be checked.
    watcher->setWatchFolder(dir.path());
    start();
    const uint32_t id = watcher->RegistrationId();
    try {
        watcher->setWatchFolder(c.text);
        ADD_FAILURE() << "no error raised";
    } catch (const EInvalidFolder &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid folder"));
    }
    QDir::setCurrent(saved);
    EXPECT_EQ(watcher->WatchFolder(), c.readBack);
    EXPECT_FALSE(watcher->WatchItemIdList().has_value());
    EXPECT_EQ(watcher->RegistrationId(), id);
    EXPECT_EQ(service.registerCount(), 1);
    EXPECT_EQ(service.deregisterCount(), 0);
}

// The texts cover a missing entry, a file in place of a folder, a path leading through a file, and
// a name of 5000 letters, which is beyond the usual Linux limits for names and paths.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidFolderTable,
                         ::testing::Values(InvalidFolderCase {"Missing", "missing", "missing"},
                                           InvalidFolderCase {"AFile", "file", "file"},
                                           InvalidFolderCase {"BelowAFile", "file/sub", "file/sub"},
                                           InvalidFolderCase {"TooLong",
                                                              QString(5000, QLatin1Char('x')),
                                                              QString(5000, QLatin1Char('x'))}),
                         [](const auto &info) { return std::string(info.param.name); });

// An empty text clears the folder text and nothing else. This differs from an invalid one, which
// raises an error and drops the list.
TEST_F(WatcherTest, EmptyWatchFolderChangesNothingElse)
{
    QTemporaryDir dir;
    watcher->setWatchFolder(dir.path());
    start();
    const IdList list = watcher->WatchItemIdList();
    watcher->setWatchFolder(QString());
    EXPECT_TRUE(watcher->WatchFolder().isEmpty());
    EXPECT_EQ(watcher->WatchItemIdList(), list);
    EXPECT_EQ(service.registerCount(), 1);
    EXPECT_EQ(service.deregisterCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Deliveries that must not arrive, errors in handlers, destruction.

TEST_F(WatcherTest, BatchesOfAnEndedRegistrationAreDropped)
{
    start();
    const uint32_t old = watcher->RegistrationId();
    // Posted but not yet received when the watcher is deactivated. The batch arrives at a watcher
    // without a registration and is dropped.
    service.deliver(SHCNE_CREATE, A);
    watcher->setActive(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines.isEmpty());

    watcher->setActive(true);
    // The watcher is registered again, but under a new id. Batches carrying the old id or 0 must
    // be told apart by that id, since they reach the same window.
    test::FakeChangeService::deliverAs(watcher->NotifyWindow(), old, {{SHCNE_CREATE, A, {}, 0}});
    test::FakeChangeService::deliverAs(watcher->NotifyWindow(), 0, {{SHCNE_CREATE, A, {}, 0}});
    // A valid batch posted last: once its events appear, the two stray ones before it have been
    // handled, so their absence from the log means something.
    service.deliver(SHCNE_DELETE, B);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.lines,
              (QStringList {"FileDelete('/watched/b',-)", "Notify('/watched/b',-,{4})"}));
}

// What was already received belongs to the queue and is still shown after the stop, unlike a batch
// that is merely posted. Two entries with two lines each give four.
TEST_F(WatcherTest, EntriesQueuedBeforeDeactivationAreStillDispatched)
{
    start();
    service.receive(SHCNE_CREATE, A);
    service.receive(SHCNE_CREATE, B);
    watcher->setActive(false);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log.lines.size(), 4);
}

// An exception ends the events of its own entry, but not the queue. The error is shown, a
// notification arriving meanwhile goes to the end, and the remaining entries follow in order.
TEST_F(WatcherTest, ARaisingHandlerFinishesItsEntryAndTheRestFollowInOrder)
{
    start();
    watcher->OnShellChangeNotify = nullptr;
    QStringList errors;
    QStringList created;
    setErrorDisplay([&](const QString &text) {
        errors << text;
        // The error box is modal: more notifications arrive while it is up.
        service.deliver(SHCNE_CREATE, "/watched/late");
        // Three are the two entries behind the failed one plus the late one. The failed entry has
        // already left the queue when its error is shown.
        EXPECT_TRUE(waitUntil([&] { return watcher->pendingCount() == 3; }));
    });
    watcher->OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        created << item->Path();
        if (item->Path() == QLatin1String("/watched/a"))
            throw Exception(QStringLiteral("Handler failed"));
    };
    service.receive(SHCNE_CREATE | SHCNE_MKDIR, A);
    service.receive(SHCNE_CREATE, "/watched/1");
    service.receive(SHCNE_CREATE, "/watched/2");
    ASSERT_TRUE(drained());
    // The display gets the message with a full stop added, and it is called once although four
    // entries went through the handler.
    EXPECT_EQ(errors, QStringList {"Handler failed."});
    EXPECT_EQ(created, (QStringList {"/watched/a", "/watched/1", "/watched/2", "/watched/late"}));
    // The rest of the failed entry's events were not raised.
    EXPECT_EQ(log.lines.filter(QStringLiteral("FolderCreate")).size(), 0);
}

// Regression: with the queue empty behind a failed entry, a notification arriving while the error
// box was up posted a drain that ran inside the box's modal loop, failed the same way and opened
// a second box on top of the first, and so on for every event.
TEST_F(WatcherTest, ErrorBoxesOfFailingHandlersFollowOneAnotherInsteadOfNesting)
{
    start();
    // Counts the boxes open at the moment, raised on entry and lowered when the box closes; a
    // value of 2 would mean one box on top of another.
    int depth = 0;
    int deepest = 0;
    int boxes = 0;
    setErrorDisplay([&](const QString &) {
        ++boxes;
        deepest = std::max(deepest, ++depth);
        // Feeds in two more while the first box is open and the queue behind the failed entry is
        // empty. Later boxes add nothing, so the total stops at three.
        if (boxes == 1) {
            service.deliver(SHCNE_CREATE, B);
            service.deliver(SHCNE_CREATE, "/watched/c");
        }
        // A modal box: its loop runs for a while and delivers whatever is posted.
        QEventLoop loop;
        // The loop runs long enough for the new batches and any drain message posted for them to
        // be delivered, which is what would open a nested box.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        --depth;
    });
    // Throws a standard exception rather than the library's own type, so both kinds are shown to
    // reach the error display.
    watcher->OnFileCreate
        = [&](TCustomShellNotification *, TShellItem *) { throw std::runtime_error("failed"); };
    service.receive(SHCNE_CREATE, A);
    // Waiting for the depth as well makes sure that the last box has closed before the local
    // variables it refers to go away.
    ASSERT_TRUE(waitUntil([&] { return boxes == 3 && depth == 0; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(watcher->pendingCount(), 0);
}

// When the failing entry was the last one, the queue has to count as idle again. Otherwise the
// next notification would take a drain to be under way, post none, and wait without end.
TEST_F(WatcherTest, ARaisingLastEntryLeavesTheQueueReadyForTheNextBurst)
{
    start();
    int errors = 0;
    setErrorDisplay([&](const QString &) { ++errors; });
    watcher->OnFileCreate
        = [&](TCustomShellNotification *, TShellItem *) { throw std::runtime_error("failed"); };
    service.receive(SHCNE_CREATE, A);
    ASSERT_TRUE(drained());
    service.receive(SHCNE_CREATE, B);
    ASSERT_TRUE(drained());
    EXPECT_EQ(errors, 2);
}

// The exception is caught for the single notification, not for the batch. The creation behind it
// still raises its two lines, while the attribute change logs nothing because its general
// notification is skipped.
TEST_F(WatcherTest, ARaisingAttributeHandlerDoesNotStopTheRestOfItsBatch)
{
    start();
    QStringList errors;
    setErrorDisplay([&](const QString &text) { errors << text; });
    watcher->OnAttributeChange = [&](TCustomShellNotification *, TShellItem *, TShellItem *) {
        throw Exception(QStringLiteral("Attribute handler failed"));
    };
    service.deliver({{SHCNE_ATTRIBUTES, A, {}, 0}, {SHCNE_CREATE, B, {}, 0}});
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 2; }));
    EXPECT_EQ(errors, QStringList {"Attribute handler failed."});
    EXPECT_EQ(log.lines.first(), QStringLiteral("FileCreate('/watched/b')"));
}

// Covers entries already queued and a batch still posted at the moment of destruction. Neither may
// reach a handler afterwards, and the registration must be ended once under its own id.
TEST_F(WatcherTest, DestructionWithQueuedEntriesRaisesNothingAndDeregisters)
{
    start();
    const uint32_t id = watcher->RegistrationId();
    service.receive(SHCNE_CREATE, A);
    service.receive(SHCNE_RENAMEITEM, A, B);
    service.deliver(SHCNE_DELETE, A);
    watcher.reset();
    // Two turns, so that a message posted while handling the first one would be noticed too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(service.deregistrations, std::vector<uint32_t> {id});
    EXPECT_EQ(service.liveCount(), 0);
}

// With catching up, the service learns how far the watcher has shown what it handed over: what
// is still queued when monitoring stops is kept for the next start, what is shown is not.
class AcknowledgingWatcher : public WatcherTest
{
protected:
    // The base has to run first because it creates the watcher. The options are set before any
    // test activates it, so they are part of its first registration.
    void SetUp() override
    {
        WatcherTest::SetUp();
        RegistrationOptions options;
        options.catchUp = true;
        watcher->setRegistrationOptions(options);
    }
    // The sequence number is how the service recognises a notification again; acknowledgements
    // refer to it and not to the path.
    static ChangeNotification numbered(uint32_t code, const QByteArray &path, uint64_t sequence)
    {
        ChangeNotification n {code, path};
        n.sequence = sequence;
        return n;
    }
    // Delivers waiting batches but leaves the drain message posted. The tests can thus look at the
    // state in which notifications are queued but not yet shown.
    void takeIn()
    {
        QCoreApplication::sendPostedEvents(watcher->NotifyWindow(),
                                           NotifyReceiver::ShellNotifyMessage);
    }
    using Acks = std::vector<std::pair<uint32_t, uint64_t>>;
};

TEST_F(AcknowledgingWatcher, WhatIsShownIsAcknowledgedUpToTheFirstEntryStillWaiting)
{
    start();
    // Asking for catching up is what makes the registration announce acknowledgements.
    EXPECT_TRUE(service.last().options.acknowledges);
    const uint32_t id = watcher->RegistrationId();
    service.deliver({numbered(SHCNE_CREATE, A, 1), numbered(SHCNE_CREATE, B, 2)});
    takeIn();
    EXPECT_EQ(watcher->pendingCount(), 2);
    // Raised at once while both wait: done, but nothing before it is.
    service.deliver({numbered(SHCNE_ATTRIBUTES, A, 3)});
    takeIn();
    EXPECT_TRUE(service.acknowledgements.empty());
    ASSERT_TRUE(drained());
    // Showing the first entry acknowledges 1, as 2 is still waiting. With the second shown nothing
    // waits any more, and 3 was raised earlier, so the mark goes straight to 3 without a separate
    // 2.
    EXPECT_EQ(service.acknowledgements, (Acks {{id, 1}, {id, 3}}));
}

// Once the registration has ended, entries are still shown but not acknowledged one by one. A
// single mark follows when its last entry is through, here 2, under the id of the ended
// registration.
TEST_F(AcknowledgingWatcher, ShownAfterTheStopIsAcknowledgedOnceForTheEndedRegistration)
{
    start();
    const uint32_t id = watcher->RegistrationId();
    service.deliver({numbered(SHCNE_CREATE, A, 1), numbered(SHCNE_CREATE, B, 2)});
    takeIn();
    watcher->setActive(false);
    EXPECT_TRUE(service.acknowledgements.empty());
    ASSERT_TRUE(drained());
    EXPECT_EQ(service.acknowledgements, (Acks {{id, 2}}));
}

// Destruction settles what an ended registration still owes. The entry whose handler failed counts
// as shown, the one still waiting does not, so the mark is 1 and not 2.
TEST_F(AcknowledgingWatcher, DestroyedAfterTheStopAcknowledgesOnlyWhatWasShown)
{
    start();
    const uint32_t id = watcher->RegistrationId();
    setErrorDisplay([](const QString &) {});
    // A failing handler ends the drain after its entry: the next one waits for a drain of its own.
    watcher->OnFileCreate = [](TCustomShellNotification *, TShellItem *item) {
        if (item->Path() == QLatin1String("/watched/a"))
            throw Exception(QStringLiteral("Handler failed"));
    };
    service.deliver({numbered(SHCNE_CREATE, A, 1), numbered(SHCNE_CREATE, B, 2)});
    takeIn();
    watcher->setActive(false);
    // Handles just the drain message posted so far. Running the whole event loop could go on to
    // the second entry, and nothing would be left waiting.
    QCoreApplication::sendPostedEvents(watcher->NotifyWindow(), NotifyReceiver::DrainQueueMessage);
    ASSERT_EQ(watcher->pendingCount(), 1);
    EXPECT_TRUE(service.acknowledgements.empty());
    watcher.reset();
    EXPECT_EQ(service.acknowledgements, (Acks {{id, 1}}));
}

// The notification carries a sequence number here too, but without catching up neither showing it
// nor stopping the watcher sends a mark.
TEST_F(WatcherTest, WithoutCatchingUpNothingIsAcknowledged)
{
    start();
    EXPECT_FALSE(service.last().options.acknowledges);
    ChangeNotification n {SHCNE_CREATE, A};
    n.sequence = 1;
    service.deliver({n});
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
    ASSERT_TRUE(drained());
    watcher->setActive(false);
    EXPECT_TRUE(service.acknowledgements.empty());
}

// ---------------------------------------------------------------------------------------------
// Special folders.

class SpecialFolderTest : public WatcherTest
{
protected:
    // A member of the fixture, so the temporary home is in place before SetUp creates the watcher.
    test::TemporaryHome home;
};

// The refusal comes before anything is stored: the choice stays at none and the registration made
// by start() remains the only one.
TEST_F(SpecialFolderTest, FoldersWithoutALinuxCounterpartAreRefusedAndChangeNothing)
{
    start();
    for (TSpecialRootFolder folder : {sfHistory, sfPrinters, sfControls, sfNetwork, sfRecentFiles,
                                      sfCommonDesktopDir, sfInternet}) {
        EXPECT_THROW(watcher->setSpecialWatchFolder(folder), EShellError) << int(folder);
        EXPECT_EQ(watcher->SpecialWatchFolder(), sfNone);
    }
    EXPECT_EQ(service.registerCount(), 1);
}

struct SpecialCase
{
    const char *name;
    TSpecialRootFolder folder;
    QByteArray belowHome; // empty: "/"
};

class SpecialFolderTable : public SpecialFolderTest,
                           public ::testing::WithParamInterface<SpecialCase>
{
};

// Choosing a special folder fills the list with the mapped path and clears the plain folder text.
// As the watcher is active, the registration is replaced at once, leaving one alive on the new
// folder.
TEST_P(SpecialFolderTable, MapsToTheXdgFolder)
{
    const SpecialCase &c = GetParam();
    home.makeFolder("Desk");
    home.makeFolder("Docs");
    home.makeFolder("Tpl");
    // Desktop and documents are given relative to $HOME and templates as an absolute path, so both
    // forms of entry are read. The comment line at the top has to be skipped.
    home.writeUserDirs("# written by xdg-user-dirs-update\n"
                       "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                       "XDG_TEMPLATES_DIR=\""
                       + home.path() + "/Tpl\"\n");
    // An ordinary folder is watched first, so that the cleared text and the replaced registration
    // checked below are real changes.
    QTemporaryDir dir;
    watcher->setWatchFolder(dir.path());
    start();
    watcher->setSpecialWatchFolder(c.folder);
    const QByteArray expected
        = c.belowHome.isEmpty() ? QByteArray("/") : home.path() + '/' + c.belowHome;
    EXPECT_EQ(watcher->SpecialWatchFolder(), c.folder);
    EXPECT_TRUE(watcher->WatchFolder().isEmpty());
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(expected));
    EXPECT_EQ(service.last().folder, IdList(expected));
    EXPECT_EQ(service.liveCount(), 1);
}

// The first three rows depend on the user folder file written by the test, the others on the
// default base folders below the home. Programs and the start menu share one folder, so the
// mapping cannot be reversed.
INSTANTIATE_TEST_SUITE_P(
    Folders, SpecialFolderTable,
    ::testing::Values(SpecialCase {"DesktopDir", sfDesktopDir, "Desk"},
                      SpecialCase {"Personal", sfPersonal, "Docs"},
                      SpecialCase {"Templates", sfTemplates, "Tpl"},
                      SpecialCase {"AppData", sfAppData, ".config"},
                      SpecialCase {"Startup", sfStartup, ".config/autostart"},
                      SpecialCase {"Programs", sfPrograms, ".local/share/applications"},
                      SpecialCase {"StartMenu", sfStartMenu, ".local/share/applications"},
                      SpecialCase {"Fonts", sfFonts, ".local/share/fonts"},
                      SpecialCase {"BitBucket", sfBitBucket, ".local/share/Trash/files"},
                      SpecialCase {"InternetCache", sfInternetCache, ".cache"},
                      SpecialCase {"Drives", sfDrives, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpecialFolderTest, XdgBaseVariablesAreHonoured)
{
    // The variable replaces the .config base as a whole: autostart is appended directly to the
    // given folder.
    const QByteArray config = home.makeFolder("elsewhere/config");
    qputenv("XDG_CONFIG_HOME", config);
    watcher->setSpecialWatchFolder(sfStartup);
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(config + "/autostart"));
    // A relative value is not a base folder.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // Takes a different special folder than before, because setting the same one again counts as
    // no change. The relative value is passed over and the default below the home applies.
    watcher->setSpecialWatchFolder(sfAppData);
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(home.path() + "/.config"));
}

// The desktop choice registers without any folder, which drops the list that came from the plain
// folder. The counts are 1 after the start and 2 after the choice, and they stay at 2 for the
// repeat and for none.
TEST_F(SpecialFolderTest, DesktopWatchesWithoutAList)
{
    QTemporaryDir dir;
    watcher->setWatchFolder(dir.path());
    start();
    watcher->setSpecialWatchFolder(sfDesktop);
    EXPECT_FALSE(watcher->WatchItemIdList().has_value());
    EXPECT_FALSE(service.last().folder.has_value());
    EXPECT_EQ(service.registerCount(), 2);

    // The same value again is no change.
    watcher->setSpecialWatchFolder(sfDesktop);
    EXPECT_EQ(service.registerCount(), 2);

    // Back to none only records the choice.
    watcher->setSpecialWatchFolder(sfNone);
    EXPECT_EQ(watcher->SpecialWatchFolder(), sfNone);
    EXPECT_EQ(service.registerCount(), 2);
}

// The two ways of choosing a folder exclude each other: a plain folder resets the special one to
// none and replaces its list, just as the special one clears the plain text.
TEST_F(SpecialFolderTest, WatchFolderClearsTheSpecialFolder)
{
    QTemporaryDir dir;
    watcher->setSpecialWatchFolder(sfDrives);
    watcher->setWatchFolder(dir.path());
    EXPECT_EQ(watcher->SpecialWatchFolder(), sfNone);
    EXPECT_EQ(watcher->WatchItemIdList(), IdList(QFile::encodeName(dir.path())));
}
