#include "app/NoWindow.h"

#include "Files.h"
#include "TestUtil.h"
#include "app/Startup.h"
#include "core/LiveLog.h"
#include "core/StartFailure.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using dirvane::app::ConsoleView;
using dirvane::core::LineColor;
using dirvane::core::LiveLog;
using dirvane::test::readAvailable;
using dirvane::test::waitUntil;

namespace {

// Both ends are close-on-exec, so a child process gets an end only through dup2, whose copy does
// not carry that flag. The destructor closes both ends; a test that closes one earlier must leave
// -1 in its place, or a descriptor that has since taken the same number would be closed instead.
struct Pipe
{
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        // When pipe2 fails both ends stay -1: reads then give nothing and the closes fail without
        // effect.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        ::close(read);
        ::close(write);
    }
};

// ---------------------------------------------------------------- the console view

TEST(ConsoleView, ColoursLinesOnlyOnATerminal)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The terminal must not turn "\n" into "\r\n" for the comparison below.
    termios mode {};
    ::tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    Pipe pipe;
    Pipe err;
    qunsetenv("NO_COLOR");
    const QByteArray term = qgetenv("TERM");
    // TERM and NO_COLOR are settled before the views are built, so the result does not depend on
    // the terminal the tests are started from.
    qputenv("TERM", "xterm");

    ConsoleView onTerminal(slave, err.write);
    ConsoleView onPipe(pipe.write, err.write);
    EXPECT_TRUE(onTerminal.colour());
    EXPECT_FALSE(onPipe.colour());
    // A view built while NO_COLOR is set must refuse colour even on the terminal. The variable is
    // removed again before a line is logged.
    qputenv("NO_COLOR", "1");
    EXPECT_FALSE(ConsoleView(slave, err.write).colour()) << "NO_COLOR asks for no escapes";
    qunsetenv("NO_COLOR");
    qputenv("TERM", term);

    LiveLog log;
    // Both views follow one log, so the same AddLine has to come out with escapes on the terminal
    // and plain on the pipe.
    onTerminal.follow(log);
    onPipe.follow(log);
    // Black is the plain case and gets no escape even on a terminal. The others are wrapped in 34,
    // 32 or 31 and reset before the newline, so the colour does not run on into the next line.
    const struct
    {
        LineColor colour;
        const char *text;
        const char *onTerminal;
    } lines[] = {
        {LineColor::Black, "Dirvane 2.3", "Dirvane 2.3\n"},
        {LineColor::Blue, "Sub Folder Monitor Added", "\x1b[34mSub Folder Monitor Added\x1b[0m\n"},
        {LineColor::Green, "started", "\x1b[32mstarted\x1b[0m\n"},
        {LineColor::Red, "event", "\x1b[31mevent\x1b[0m\n"},
    };
    QByteArray expectTerminal;
    QByteArray expectPipe;
    for (const auto &line : lines) {
        log.setCurrentColor(line.colour);
        log.AddLine(QString::fromLatin1(line.text));
        expectTerminal += line.onTerminal;
        expectPipe += QByteArray(line.text) + '\n';
    }
    // This waits for the pipe's view alone, which is why the pipe can be read in one go below,
    // while the terminal's bytes are polled for.
    onPipe.finishOutput(std::chrono::seconds(10));
    QByteArray fromTerminal;
    EXPECT_TRUE(waitUntil([&] {
        // One poll may catch a part of the output, so the pieces are joined. Stopping at "at least
        // as long" lets surplus bytes show up as a mismatch in the comparison.
        fromTerminal += readAvailable(master);
        return fromTerminal.size() >= expectTerminal.size();
    }));
    EXPECT_EQ(fromTerminal, expectTerminal);
    EXPECT_EQ(readAvailable(pipe.read), expectPipe);
    EXPECT_EQ(readAvailable(err.read), QByteArray());
    ::close(master);
    ::close(slave);
}

TEST(ConsoleView, MessagesGoToStandardErrorUnderTheirBoxTitle)
{
    Pipe out;
    Pipe err;
    ConsoleView view(out.write, err.write, false);
    view.showMessage(dirvane::core::MessageKind::Information,
                     "Can't change configuration while monitoring !");
    view.showMessage(dirvane::core::MessageKind::Warning, "Ini file does not exists !");
    view.showMessage(dirvane::core::MessageKind::Error,
                     QString::fromUtf8("No folder\x1b[2J selected"));
    // Messages go out from a thread of their own, as live-log lines do.
    view.finishOutput(std::chrono::seconds(10));
    EXPECT_EQ(readAvailable(err.read),
              "Information: Can't change configuration while monitoring !\n"
              "Warning: Ini file does not exists !\n"
              "Error: No folder\\x1b[2J selected\n");
    EXPECT_EQ(readAvailable(out.read), QByteArray());
}

// systemd's name for a stream: "device:inode".
QByteArray streamName(int fd)
{
    struct stat st
    {
    };
    ::fstat(fd, &st);
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
}

// A ConsoleView whose out and err are the journal as systemd names it in JOURNAL_STREAM.
struct JournalConsole
{
    Pipe out;
    Pipe err;
    // Holds the entries the view tried to file, refused ones too, because the sender stores the
    // fields before it answers.
    std::vector<std::vector<QByteArray>> filed;
    // The sender reads this at the time of the call, so a test can make the journal refuse from
    // the next entry on.
    bool journalTakes = true;
    std::unique_ptr<ConsoleView> view;
    explicit JournalConsole(bool errToo = true)
    {
        // The variable is put back as soon as the view is built, so these tests rely on the view
        // reading JOURNAL_STREAM in its constructor and not later.
        const QByteArray saved = qgetenv("JOURNAL_STREAM");
        // systemd names one stream; here both ends are one pipe each, so name the one asked.
        qputenv("JOURNAL_STREAM", streamName(out.write));
        // With errToo false, standard error is a pipe the variable does not name, and so counts as
        // no journal.
        const int errFd = errToo ? out.write : err.write;
        view = std::make_unique<ConsoleView>(out.write, errFd, false);
        // A null value means the variable was not set at all; putting it back as an empty string
        // would leave it set for the tests that follow.
        if (saved.isNull())
            qunsetenv("JOURNAL_STREAM");
        else
            qputenv("JOURNAL_STREAM", saved);
        // The sender holds on to this object's address, so a JournalConsole must stay where it was
        // built.
        view->setJournalSender([this](const std::vector<QByteArray> &fields) {
            filed.push_back(fields);
            return journalTakes;
        });
    }
};

TEST(ConsoleView, LinesOnTheJournalCarryTheirPriority)
{
    JournalConsole journal;
    LiveLog log;
    journal.view->follow(log);
    log.setCurrentColor(LineColor::Blue);
    log.AddLine(QStringLiteral("File Create Monitor Added"));
    log.setCurrentColor(LineColor::Notice);
    log.AddLine(QStringLiteral("Not watched: 3 folders"));
    journal.view->showMessage(dirvane::core::MessageKind::Error,
                              QStringLiteral("No folder selected to monitor"));
    journal.view->showMessage(dirvane::core::MessageKind::Information,
                              QStringLiteral("two\nlines"));
    journal.view->finishOutput(std::chrono::seconds(10));
    // Live-log lines and messages go out from threads of their own: each keeps its order, and a
    // message its lines together, but the two may meet in either order on one stream.
    const QByteArray written = readAvailable(journal.out.read);
    for (const auto &[first, second] :
         {std::pair<QByteArray, QByteArray> {"<6>File Create Monitor Added\n",
                                             "<4>Not watched: 3 folders\n"},
          {"<3>Error: No folder selected to monitor\n", "<6>Information: two\n<6>lines\n"}}) {
        EXPECT_TRUE(written.contains(first) && written.contains(second)
                    && written.indexOf(first) < written.indexOf(second))
            << written.toStdString();
    }
    EXPECT_EQ(written.count('\n'), 5) << written.toStdString();

    // Standard error sent elsewhere by a shell: no prefixes there.
    JournalConsole outOnly(false);
    outOnly.view->showMessage(dirvane::core::MessageKind::Warning, QStringLiteral("w"));
    outOnly.view->finishOutput(std::chrono::seconds(10));
    EXPECT_EQ(readAvailable(outOnly.err.read), "Warning: w\n");
}

TEST(ConsoleView, EventsGoToTheJournalWithFieldsOfTheirOwnAndOnce)
{
    JournalConsole journal;
    LiveLog log;
    journal.view->follow(log);
    const QString line = QStringLiteral("12:00:00: File rename event, file name: /w/a changed to: /w/b");
    // The path ends in the byte 0xE9, which is not valid UTF-8. DIRVANE_PATH must carry that byte
    // as it is, while MESSAGE is the line's text in UTF-8.
    const dirvane::core::ReportedEvent rename {dirvane::core::EventKind::FileRename, line, "/w/b\xe9",
                                               "/w/a", "/w"};
    // The order matters: the event is reported first, and the same text then arrives as a log
    // line. The view has to recognise that line as already filed and not print it again.
    journal.view->eventReported(rename);
    log.setCurrentColor(LineColor::Red);
    log.AddLine(line);
    ASSERT_EQ(journal.filed.size(), 1u);
    EXPECT_EQ(journal.filed[0],
              (std::vector<QByteArray> {"MESSAGE=" + line.toUtf8(), "PRIORITY=6",
                                        "SYSLOG_IDENTIFIER=dirvane", "DIRVANE_EVENT=file-rename",
                                        "DIRVANE_PATH=/w/b\xe9", "DIRVANE_OLD_PATH=/w/a",
                                        "DIRVANE_FOLDER=/w"}));
    EXPECT_EQ(readAvailable(journal.out.read), QByteArray()) << "the entry is the line";

    // A journal that refuses the entry: the plain line is not lost.
    journal.journalTakes = false;
    const dirvane::core::ReportedEvent space {dirvane::core::EventKind::FreeSpaceChange,
                                              QStringLiteral("space"), {}, {}, "/w"};
    journal.view->eventReported(space);
    log.AddLine(QStringLiteral("space"));
    ASSERT_EQ(journal.filed.size(), 2u);
    // The five are MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, DIRVANE_EVENT and DIRVANE_FOLDER. The
    // rename above had seven, with its two paths.
    EXPECT_EQ(journal.filed[1].size(), 5u) << "no empty path fields";
    journal.view->finishOutput(std::chrono::seconds(10));
    // The log's current colour is still Red from the rename, and Red maps to priority 6 like Blue.
    EXPECT_EQ(readAvailable(journal.out.read), "<6>space\n");

    // Not on the journal: plain lines, nothing filed.
    Pipe out;
    Pipe err;
    ConsoleView plain(out.write, err.write, false);
    int sent = 0;
    // This sender would accept an entry, so a count of 0 shows that it was not called, not that it
    // refused.
    plain.setJournalSender([&](const std::vector<QByteArray> &) { return ++sent > 0; });
    // The log has been given two lines by now. The output expected below holds just the one added
    // after this call, so following a log does not replay its past.
    plain.follow(log);
    plain.eventReported(rename);
    log.AddLine(line);
    EXPECT_EQ(sent, 0);
    plain.finishOutput(std::chrono::seconds(10));
    EXPECT_EQ(readAvailable(out.read), line.toUtf8() + '\n');
}

TEST(ConsoleView, PrintsEveryLineButKeepsOnlyTheLastOnesInMemory)
{
    Pipe out;
    Pipe err;
    ConsoleView view(out.write, err.write, false);
    LiveLog log;
    view.follow(log);
    QByteArray printed;
    qsizetype most = 0;
    for (int i = 0; i < 3000; ++i) {
        log.AddLine(QStringLiteral("line %1").arg(i));
        most = std::max(most, log.count());
        // Reading in every round keeps the pipe from filling up, since lines may be dropped when
        // nobody reads.
        printed += readAvailable(out.read);
    }
    view.finishOutput(std::chrono::seconds(10));
    printed += readAvailable(out.read);
    const QList<QByteArray> lines = printed.split('\n');
    // 3000 lines that each end in a newline split into 3001 parts, the last of them empty.
    ASSERT_EQ(lines.size(), 3001);
    EXPECT_EQ(lines[0], "line 0");
    EXPECT_EQ(lines[2999], "line 2999");
    // The peak is taken after each AddLine, so the log must shed old lines as it goes, not in one
    // sweep at the end.
    EXPECT_LE(most, 1000);
}

TEST(NoWindowCommandLine, TakesExactlyOneFileByteForByte)
{
    // The name has a byte that is not UTF-8, a space and double quotes. It must come back
    // unchanged: not decoded, not split and not unquoted.
    const char *withFile[] = {"dirvane", "--no-window", "c\xe9 \"x\".ini"};
    EXPECT_EQ(dirvane::app::noWindowConfigFile(3, withFile), QByteArray("c\xe9 \"x\".ini"));
    const char *none[] = {"dirvane", "--no-window"};
    EXPECT_FALSE(dirvane::app::noWindowConfigFile(2, none));
    // One argument too many is refused as a whole; the first file is not taken with the rest
    // ignored.
    const char *two[] = {"dirvane", "--no-window", "a.ini", "/s"};
    EXPECT_FALSE(dirvane::app::noWindowConfigFile(4, two));
    const char *other[] = {"dirvane", "--No-Window", "a.ini"};
    EXPECT_FALSE(dirvane::app::noWindowConfigFile(3, other));
}

TEST(NoWindowCommandLine, HelpListsEveryExitCode)
{
    const QString help = *dirvane::app::infoOptionText({"--help"});
    EXPECT_TRUE(help.contains("dirvane --no-window CONFIGURATION-FILE"));
    // An exit code is set in two columns and followed by two spaces, so 0 reads " 0  " and 12
    // reads "12  ". A failure added to the table but not to the help text fails in the loop below.
    EXPECT_TRUE(help.contains(QStringLiteral(" 0  %1").arg(dirvane::core::StoppedMeaning)));
    for (const auto &failure : dirvane::core::startFailures())
        EXPECT_TRUE(help.contains(
            QStringLiteral("%1  %2").arg(failure.exitCode, 2).arg(failure.meaning)))
            << failure.exitCode;
}

// The user and the system unit must not restart a run whose failure lasts (it would fail every
// ten seconds for ever) and must restart one whose failure may pass.
TEST(NoWindowCommandLine, TheUnitsRestartOnlyFailuresThatMayPass)
{
    QStringList lasting;
    for (const auto &failure : dirvane::core::startFailures())
        if (failure.persistence == dirvane::core::Persistence::Lasting)
            lasting += QString::number(failure.exitCode);
    for (const char *name : {"dirvane@.service.in", "dirvane-system@.service.in"}) {
        QFile unit(QStringLiteral(DIRVANE_SOURCE_DIR "/packaging/") + QLatin1String(name));
        ASSERT_TRUE(unit.open(QIODevice::ReadOnly)) << name;
        QStringList prevented;
        for (const QByteArray &line : unit.readAll().split('\n'))
            if (line.startsWith("RestartPreventExitStatus="))
                prevented += QString::fromUtf8(line.mid(line.indexOf('=') + 1))
                                 .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        EXPECT_EQ(prevented, lasting) << name;
    }
}

// ---------------------------------------------------------------- the real program

// A real dirvane --no-window in a temporary folder, with no display of any kind in sight.
class NoWindowProgram : public testing::Test
{
protected:
    // The log folder lies beside the watched one, not in it, because a log inside the watched
    // folder is refused at the start with code 11. LC_ALL fixes the language of system messages
    // such as "Broken pipe" and makes file names UTF-8, both of which the tests compare.
    NoWindowProgram()
    {
        root = QDir::cleanPath(dir.path());
        watched = root + "/watched";
        logs = root + "/logs";
        QDir().mkpath(watched);
        QDir().mkpath(logs);
        logFile = logs + "/events.log";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("LC_ALL", "C.UTF-8");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(root);
    }
    ~NoWindowProgram() override
    {
        // Reached with a live program when a test gave up half-way. SIGKILL cannot be ignored, and
        // the wait makes sure that the process is gone before its temporary folder is deleted.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }

    // The watched folder with its subfolders, the file events and the log file.
    QString standardIni()
    {
        // The file is closed, and with that flushed, when this function returns, so the program
        // finds the whole text. Calling it again writes the same file anew.
        QFile f(root + "/set-up.ini");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[folder]\r\npath=" + QFile::encodeName(watched)
                + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\nfdelete=1\r\nfrename=1\r\n"
                  "[actions]\r\nlog="
                + QFile::encodeName(logFile) + "\r\n");
        return f.fileName();
    }

    void start(const QStringList &args)
    {
        program.start(QStringLiteral(DIRVANE_PROGRAM), args);
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    static QByteArray read(const QString &file) { return dirvane::test::readAll(file); }
    // A set-up that shows a desktop alert and logs each file made in the watched folder.
    QString alertSetUp() const
    {
        const QString name = root + "/alerts.ini";
        QFile ini(name);
        if (!ini.open(QIODevice::WriteOnly))
            return {};
        ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
                  + "\r\n[events]\r\nfcreate=1\r\n[actions]\r\ndesktop=1\r\nlog="
                  + QFile::encodeName(logFile) + "\r\n");
        return name;
    }

    bool waitForLog(const QByteArray &text, int timeoutMs = 20000)
    {
        return waitUntil([&] { return read(logFile).contains(text); }, timeoutMs);
    }
    // Makes that many files in the watched folder and waits until the log file holds each of
    // them. Long names, so that the live log outgrows a pipe and the output's bound with few
    // files.
    void makeFilesAndWaitForTheLog(int files)
    {
        const QString stem = watched + "/" + QString(200, 'n');
        for (int i = 0; i < files; ++i)
            QFile(stem + QString::number(i)).open(QIODevice::WriteOnly);
        const QByteArray last = QFile::encodeName(stem) + QByteArray::number(files - 1) + "\r\n";
        EXPECT_TRUE(waitForLog(last, 60000)) << "the log file fell behind";
        EXPECT_EQ(read(logFile).count(" File create event, "), files);
    }
    // The exit code once the program has ended on its own.
    int finish()
    {
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        return program.exitCode();
    }

    // Declared before the process and therefore destroyed after it, so the folder outlives the
    // program that works in it.
    QTemporaryDir dir;
    QString root, watched, logs, logFile;
    QProcess program;
};

TEST_F(NoWindowProgram, ReportsRealChangesToStandardOutputAndTheLogFileUntilSIGTERM)
{
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();

    // No window platform plugin in the process: it would need a display.
    const QByteArray maps = read(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    // An empty read would let the next check pass without having looked at anything.
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_FALSE(maps.contains("/platforms/")) << "a Qt platform plugin is loaded";

    QFile f(watched + "/new.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::rename(watched + "/new.txt", watched + "/renamed.txt"));
    ASSERT_TRUE(QFile::remove(watched + "/renamed.txt"));
    // Waiting for the last of the three events is enough: the log keeps their order, so the create
    // and rename lines are in it by then.
    ASSERT_TRUE(waitForLog("File delete event, file name: " + QFile::encodeName(watched)
                           + "/renamed.txt\r\n"))
        << read(logFile).toStdString();

    program.terminate();
    EXPECT_EQ(finish(), 0);

    const QList<QByteArray> logLines = read(logFile).split('\n');
    // Six parts: the start line, three events, the stop line, and the empty rest after the last
    // newline.
    ASSERT_EQ(logLines.size(), 6) << read(logFile).toStdString();
    EXPECT_TRUE(logLines[0].startsWith("***"));
    EXPECT_TRUE(logLines[4].startsWith("***")) << "the stop line comes last";
    // Lines in the log file end in "\r\n"; splitting at '\n' leaves the '\r' behind.
    EXPECT_TRUE(logLines[4].endsWith(" Stop monitoring folder: watched***\r"));
    EXPECT_EQ(logLines[5], "");

    // The live log's lines, one per line, without colour escapes on a pipe: the event lines are
    // those of the log file with the same time stamps.
    const QList<QByteArray> out = program.readAllStandardOutput().split('\n');
    ASSERT_GE(out.size(), 4);
    EXPECT_EQ(out.first(), "Dirvane 2.3");
    EXPECT_TRUE(out.contains("Monitoring Configuration loaded from: " + QFile::encodeName(root)
                             + "/set-up.ini"));
    QList<QByteArray> eventLines;
    for (const QByteArray &line : out)
        if (line.contains(" event, file name: "))
            eventLines.append(line);
    ASSERT_EQ(eventLines.size(), 3);
    // Event i on standard output is log line i + 1, since the start line takes index 0. The '\r'
    // is added because standard output ends its lines in a bare newline.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(eventLines[i] + '\r', logLines[i + 1]);
    // The last part is the empty rest after the final newline, so the last real line is at size -
    // 2.
    EXPECT_TRUE(out[out.size() - 2].contains(" Dirvane Monitor stopped for Folder: watched"));
    EXPECT_FALSE(program.readAllStandardOutput().contains('\x1b'));
    EXPECT_EQ(program.readAllStandardError(), QByteArray());
}

// With [options] catchup=1 a run without a window tells at its start what was changed since the
// last one stopped, as ordinary events in the live log and the log file, after a notice.
TEST_F(NoWindowProgram, ReportsWhatChangedSinceTheLastRunStopped)
{
    QProcessEnvironment env = program.processEnvironment();
    env.insert("XDG_STATE_HOME", root + "/state");
    program.setProcessEnvironment(env);
    QFile old(watched + "/old.txt");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    QFile ini(root + "/catchup.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
              + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\nfdelete=1\r\n[actions]\r\nlog="
              + QFile::encodeName(logFile) + "\r\n[options]\r\ncatchup=1\r\n");
    ini.close();

    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();
    program.terminate();
    ASSERT_EQ(finish(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().contains(
        "No picture of the watched folder from an earlier run"));

    ASSERT_TRUE(QFile::remove(watched + "/old.txt"));
    QFile made(watched + "/made.txt");
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();

    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitForLog("File create event, file name: " + QFile::encodeName(watched)
                           + "/made.txt\r\n"))
        << read(logFile).toStdString() << program.readAllStandardError().toStdString();
    program.terminate();
    EXPECT_EQ(finish(), 0);
    const QByteArray log = read(logFile);
    EXPECT_LT(log.indexOf("File delete event, file name: " + QFile::encodeName(watched)
                          + "/old.txt"),
              log.indexOf("File create event, file name: " + QFile::encodeName(watched)
                          + "/made.txt"));
    const QList<QByteArray> out = program.readAllStandardOutput().split('\n');
    qsizetype notice = -1, deleted = -1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].contains("Changes made while not monitoring, since ") && out[i].endsWith(": 2."))
            notice = i;
        if (out[i].contains("File delete event, file name: "))
            deleted = i;
    }
    EXPECT_GE(notice, 0) << out.join('\n').toStdString();
    EXPECT_LT(notice, deleted);
}

// Stopped by SIGTERM right after a burst of changes, the run ends with reports still queued: they
// are in the picture saved as it stopped, so the next start tells them, and each file is in the
// log file once over the two runs.
TEST_F(NoWindowProgram, ReportsNotShownAtATerminationComeAtTheNextStart)
{
    QProcessEnvironment env = program.processEnvironment();
    env.insert("XDG_STATE_HOME", root + "/state");
    program.setProcessEnvironment(env);
    QFile ini(root + "/catchup.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
              + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\n[actions]\r\nlog="
              + QFile::encodeName(logFile) + "\r\n[options]\r\ncatchup=1\r\n");
    ini.close();

    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();
    constexpr int Files = 5000;
    for (int i = 0; i < Files; ++i)
        QFile(watched + "/f" + QString::number(i)).open(QIODevice::WriteOnly);
    program.terminate();
    ASSERT_EQ(finish(), 0);
    const qsizetype shownFirst = read(logFile).count(" File create event, ");

    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitUntil([&] { return read(logFile).count("Start monitoring folder") == 2; }))
        << program.readAllStandardError().toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return read(logFile).count(" File create event, ") >= Files; }, 30000))
        << "shown in the first run: " << shownFirst;
    program.terminate();
    EXPECT_EQ(finish(), 0);
    const QByteArray log = read(logFile);
    EXPECT_EQ(log.count(" File create event, "), Files) << "shown in the first run: " << shownFirst;
    for (int i = 0; i < Files; ++i)
        ASSERT_EQ(log.count("/f" + QByteArray::number(i) + "\r\n"), 1) << "f" << i;
    const QByteArray out = program.readAllStandardOutput();
    if (shownFirst < Files) {
        EXPECT_TRUE(out.contains("Changes made before monitoring stopped that were not reported "
                                 "then: "
                                 + QByteArray::number(Files - shownFirst) + "."))
            << out.toStdString();
    }
}

struct SignalCase
{
    const char *name;
    int signalNumber;
    bool ignoredByStarter;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the bytes of the struct, pointer included.
void PrintTo(const SignalCase &c, std::ostream *out)
{
    *out << c.name;
}

class StopSignal : public NoWindowProgram, public testing::WithParamInterface<SignalCase>
{
};

TEST_P(StopSignal, WritesTheStopLineAndEndsWithZero)
{
    const SignalCase &c = GetParam();
    // The modifier runs in the child between fork and exec. An ignored signal stays ignored across
    // exec, whereas a handler would not, so the program starts out just as nohup would leave it.
    // The number is captured by value.
    if (c.ignoredByStarter)
        program.setChildProcessModifier([n = c.signalNumber] { ::signal(n, SIG_IGN); });
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    ASSERT_EQ(::kill(pid_t(program.processId()), c.signalNumber), 0);
    if (c.ignoredByStarter) {
        // Started as nohup starts it: the terminal's hang-up is not ours to act on.
        EXPECT_FALSE(program.waitForFinished(1500));
        EXPECT_FALSE(read(logFile).contains("Stop monitoring"));
        // SIGHUP has had no effect by now, so SIGTERM has to end the run for the checks below.
        program.terminate();
    }
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"))
        << read(logFile).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SignalCase {"SIGTERM", SIGTERM, false},
                                         SignalCase {"SIGINT", SIGINT, false},
                                         SignalCase {"SIGHUP", SIGHUP, false},
                                         SignalCase {"SIGHUPIgnoredByNohup", SIGHUP, true}),
                         [](const testing::TestParamInfo<SignalCase> &info) {
                             // GoogleTest builds the test's name from this, so case names must be
                             // unique and made of letters and digits, without spaces or dashes.
                             return std::string(info.param.name);
                         });

TEST_F(NoWindowProgram, ClosedStandardOutputDoesNotEndTheRunBeforeTheStopLine)
{
    // Standard output is a pipe of ours whose reading end we close: every later write of the
    // program fails with EPIPE (or would raise SIGPIPE).
    Pipe outputPipe;
    // The program's standard output becomes a copy of the writing end. The reading end closes in
    // the child at exec, so once the test closes its own there is no reader left and writes fail.
    program.setChildProcessModifier([fd = outputPipe.write] { ::dup2(fd, STDOUT_FILENO); });
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    ::close(std::exchange(outputPipe.read, -1));
    // Each event writes a live-log line into the closed pipe.
    for (int i = 0; i < 3; ++i) {
        QFile f(watched + QStringLiteral("/file%1").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The third file's line proves that events still reach the log file after several writes to
    // standard output have failed.
    ASSERT_TRUE(waitForLog("file2\r\n"));
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"));
    EXPECT_TRUE(program.readAllStandardError().startsWith(
        "Warning: Standard output cannot be written (Broken pipe)"));
}

// The log file's folder turned, while monitoring, into a link into the watched folder: the start
// checks would refuse it now, but a stop is never refused.
TEST_F(NoWindowProgram, SIGTERMStopsEvenWhenTheLogFileCameInsideTheWatchedFolder)
{
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    ASSERT_TRUE(QDir().rename(logs, root + "/logs.old"));
    // The log file's path now leads to watched/events.log. The stop line is expected there and not
    // in logs.old, so the program must open the log by name when it writes and not hold it open
    // from the start.
    ASSERT_TRUE(QFile::link(watched, logs));
    program.terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(read(watched + "/events.log").endsWith(" Stop monitoring folder: watched***\r\n"))
        << read(watched + "/events.log").toStdString();
    EXPECT_EQ(program.readAllStandardError(), QByteArray());
}

// Names that differ only in bytes that are not UTF-8, or in a backslash, read back as one in
// the log file and on standard output; the started program gets the exact bytes.
TEST_F(NoWindowProgram, EachLineReadsBackToOneName)
{
    const QByteArray seen = QFile::encodeName(root) + "/seen";
    const QByteArray script = QFile::encodeName(root) + "/record.sh";
    {
        // The inner scope closes the script before the program runs it: Linux refuses to execute a
        // file that is still open for writing.
        QFile f(QFile::decodeName(script));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script ends each argument with a NUL, the one byte a path cannot contain. With a
        // newline as separator, the name "n\nl" would look like two records.
        f.write("#!/bin/sh\nprintf '%s\\0' \"$1\" >> '" + seen + "'\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile ini(root + "/set-up.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
              + "\r\n[events]\r\nfcreate=1\r\n[actions]\r\nlog=" + QFile::encodeName(logFile)
              + "\r\nexec=" + script + "\r\narguments=1\r\nargindex=0\r\n");
    ini.close();
    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));

    const QByteArray w = QFile::encodeName(watched);
    // A byte that is not UTF-8 is shown as \xff or \xfe. A real U+FFFD (ef bf bd) stays as it is
    // and so cannot be taken for a replaced byte. A newline is shown as backslash and n, and a
    // real backslash is doubled, which keeps the last two names apart.
    const struct
    {
        QByteArray name;
        QByteArray shown;
    } names[] = {
        {"f_\xff", "f_\\xff"},
        {"f_\xfe", "f_\\xfe"},
        {"f_\xef\xbf\xbd", "f_\xef\xbf\xbd"},
        {"n\nl", "n\\nl"},
        {"n\\nl", "n\\\\nl"},
    };
    QByteArray expectedSeen;
    for (const auto &n : names) {
        const QByteArray path = w + '/' + n.name;
        // The system call takes the bytes as they are, without the detour through QString that
        // need not keep 0xFF. O_EXCL makes sure that the file is new and therefore gives a create
        // event.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << n.shown.constData();
        ::close(fd);
        ASSERT_TRUE(waitForLog("File create event, file name: " + w + '/' + n.shown + "\r\n"))
            << read(logFile).toStdString();
        // One program at a time: the next event waits until this one has recorded its argument.
        expectedSeen += path + '\0';
        ASSERT_TRUE(waitUntil([&] { return read(QFile::decodeName(seen)) == expectedSeen; }))
            << read(QFile::decodeName(seen)).toHex().toStdString();
        // Until its end is reaped, the program counts as running and the next event starts none.
        QTest::qWait(300);
    }
    program.terminate();
    EXPECT_EQ(finish(), 0);
    const QByteArray out = program.readAllStandardOutput();
    for (const auto &n : names) {
        EXPECT_TRUE(out.contains("File create event, file name: " + w + '/' + n.shown + "\n"))
            << n.shown.constData();
        // The "Program:" line shows the escaped name, although the script was given the raw bytes.
        EXPECT_TRUE(out.contains("Program: " + script + " \"" + w + '/' + n.shown + "\""))
            << n.shown.constData();
    }
}

// Standard output is a pipe nobody reads (a pager left open, a stopped pipeline): the log file
// keeps its pace, lines beyond the bound are dropped with one warning, and SIGTERM still ends the
// run at once with its stop line and the count of lines standard output lost.
TEST_F(NoWindowProgram, StandardOutputNobodyReadsHoldsUpNothing)
{
    Pipe outputPipe;
    program.setChildProcessModifier([fd = outputPipe.write] {
        ::dup2(fd, STDOUT_FILENO);
        ::fcntl(STDOUT_FILENO, F_SETFL, 0); // blocking, as a shell's pipe is
    });
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    const int files = 5000;
    makeFilesAndWaitForTheLog(files);

    program.terminate();
    EXPECT_EQ(finish(), 0) << "SIGTERM did not end the run";
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"));
    const QList<QByteArray> err = program.readAllStandardError().split('\n');
    ASSERT_EQ(err.size(), 3) << err.join('\n').toStdString();
    EXPECT_TRUE(err[0].startsWith("Warning: Standard output is not read fast enough; live-log "
                                  "lines are dropped there"));
    EXPECT_TRUE(err[1].startsWith("Warning: Standard output lost ")) << err[1].toStdString();
    const qsizetype lost = err[1].split(' ')[4].toLongLong();
    // What the pipe holds is what was not lost, the start's own lines before the events.
    const QByteArray shown = readAvailable(outputPipe.read);
    EXPECT_GT(lost, 0);
    EXPECT_GE(shown.count('\n') + lost, files + 2);
}

// Standard output and error share one pipe nobody reads (`2>&1 | less` left open after its
// first screen): the warning about dropped live-log lines and the count at the stop must not
// hold the monitor up where the lines themselves do not. Once a reader comes after SIGTERM, the
// warnings and the count get through.
TEST_F(NoWindowProgram, StandardOutputAndErrorOnOnePipeNobodyReadsHoldUpNothing)
{
    Pipe sharedPipe;
    // Full to the last byte before the program starts: not even a short line fits any more.
    const QByteArray page(4096, '.');
    while (::write(sharedPipe.write, page.constData(), std::size_t(page.size())) > 0) { }
    while (::write(sharedPipe.write, ".", 1) == 1) { }
    program.setChildProcessModifier([fd = sharedPipe.write] {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::fcntl(STDOUT_FILENO, F_SETFL, 0); // blocking, as a shell's pipe is
    });
    start({"--no-window", standardIni()});
    // Only the program holds the writing end: its end is the end of the pipe.
    ::close(std::exchange(sharedPipe.write, -1));
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    const int files = 5000;
    makeFilesAndWaitForTheLog(files);

    program.terminate();
    QByteArray shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown += readAvailable(sharedPipe.read);
            return program.state() == QProcess::NotRunning;
        },
        30000))
        << "SIGTERM did not end the run";
    shown += readAvailable(sharedPipe.read);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << shown.right(2000).toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"));
    EXPECT_EQ(shown.count("Warning: Standard output is not read fast enough"), 1);
    const qsizetype at = shown.indexOf("Warning: Standard output lost ");
    ASSERT_GE(at, 0) << shown.right(400).toStdString();
    EXPECT_GT(shown.mid(at).split(' ')[4].toLongLong(), 0);
    EXPECT_FALSE(shown.contains("Standard error lost")) << "two warnings fit in any bound";
}

// Each way the set-up or its start can fail: its message on standard error, its exit code,
// and nothing started.
struct FailureCase
{
    const char *name;
    const char
        *ini; // the configuration file's text; {W} stands for the watched folder, {R} for the
    // temporary root
    const char *file; // the name given, when not that of the written file
    // The whole of standard error without its final newline; a second message would fail the
    // comparison.
    const char *message;
    int exitCode;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class StartFailure : public NoWindowProgram, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(StartFailure, SaysWhyOnStandardErrorAndEndsWithItsCode)
{
    const FailureCase &c = GetParam();
    // Fills in the two placeholders at run time, because the table is built before the fixture has
    // made its temporary folder.
    auto fill = [&](const char *text) {
        return QByteArray(text)
            .replace("{W}", QFile::encodeName(watched))
            .replace("{R}", QFile::encodeName(root));
    };
    QFile ini(root + "/case.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(fill(c.ini));
    ini.close();
    // Without a name of its own the case uses case.ini. That file is written either way, so for a
    // case with a name it lies there unused.
    start({"--no-window", c.file ? QFile::decodeName(fill(c.file)) : ini.fileName()});
    EXPECT_EQ(finish(), c.exitCode);
    EXPECT_EQ(program.readAllStandardError(), QByteArray(c.message) + '\n');
    // Only a failed start line comes after the live log's start line, as in the window.
    EXPECT_EQ(program.readAllStandardOutput().contains("Dirvane Monitor started"),
              c.exitCode == 12);
    // A log file that was never made reads as empty and passes too, which is the usual outcome
    // here.
    EXPECT_FALSE(read(logFile).contains("Start monitoring"));
}

// Macros and not constants, because the table joins them with neighbouring string literals, and
// that works on literals alone.
#define EVENTS "[events]\r\nfcreate=1\r\n"
#define FOLDER "[folder]\r\npath={W}\r\n" EVENTS

// Each case gets past the checks that answer with other codes. "popup=0", for example, supplies an
// [actions] section that switches nothing on: without that section the answer would be code 4, as
// in noActions, and not the folder's 5 or 7. A folder given as the configuration file counts as
// missing (3), and both bad values of argindex share code 6.
INSTANTIATE_TEST_SUITE_P(
    Table, StartFailure,
    testing::Values(
        FailureCase {"missingFile", "", "{R}/missing.ini", "Warning: Ini file does not exists !",
                     3},
        FailureCase {"folderAsFile", "", "{W}", "Warning: Ini file does not exists !", 3},
        FailureCase {"noSections", "not an ini file\r\n", nullptr,
                     "Error: Configuration file incompatible", 4},
        FailureCase {"noActions", FOLDER, nullptr, "Error: Configuration file incompatible", 4},
        FailureCase {"invalidFolder",
                     "[folder]\r\npath={R}/no/such/folder\r\n" EVENTS "[actions]\r\npopup=0\r\n",
                     nullptr, "Dirvane 2.3: Invalid folder.", 5},
        FailureCase {"argindexNotANumber",
                     FOLDER "[actions]\r\nexec=/bin/true\r\narguments=1\r\nargindex=two\r\n",
                     nullptr, "Dirvane 2.3: 'two' is not a valid integer value.", 6},
        FailureCase {"argindexOutOfBounds",
                     FOLDER "[actions]\r\nexec=/bin/true\r\narguments=1\r\nargindex=15\r\n",
                     nullptr, "Dirvane 2.3: List index out of bounds (15)", 6},
        FailureCase {"noFolder", "[folder]\r\npath=\r\n" EVENTS "[actions]\r\npopup=0\r\n", nullptr,
                     "Error: No folder selected to monitor", 7},
        FailureCase {"logInsideWatchedFolder", FOLDER "[actions]\r\nlog={W}/events.log\r\n",
                     nullptr, "Error: Log file can't be inside the monitored path", 11},
        FailureCase {"logFileCannotBeWritten",
                     FOLDER "[actions]\r\nlog={R}/no/such/folder/events.log\r\n", nullptr,
                     "Dirvane 2.3: Invalid filename.", 12}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(NoWindowProgram, LogFileErrorsOfTheRunGoToStandardErrorAndMonitoringGoesOn)
{
    start({"--no-window", standardIni()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
    ASSERT_TRUE(QDir(logs).removeRecursively());
    // The temporary QFile creates the file and closes it at the end of the statement.
    QFile(watched + "/lost.txt").open(QIODevice::WriteOnly);
    QByteArray err;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Each call takes out what has arrived so far, so the pieces are collected until a
            // full line is there.
            err += program.readAllStandardError();
            return err.contains('\n');
        },
        20000));
    EXPECT_EQ(err, "Dirvane 2.3: Invalid filename.\n");

    ASSERT_TRUE(QDir().mkpath(logs));
    // With the folder back, the next event must reach the log without a restart: a failed write
    // does not switch logging off for the rest of the run.
    QFile(watched + "/kept.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitForLog("/kept.txt\r\n"));
    program.terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"));
    EXPECT_TRUE(program.readAllStandardOutput().contains(
        "File create event, file name: " + QFile::encodeName(watched) + "/lost.txt"))
        << "the live log keeps the line the log file could not take";
}

TEST_F(NoWindowProgram, TakesAConfigurationFileWhoseNameIsNotUtf8)
{
    // QProcess would re-encode the argument: a shell hands the program the exact bytes.
    const QByteArray name = QFile::encodeName(root) + "/c\xe9.ini";
    // Borrows the text of the standard set-up; the file under test is the copy with the byte 0xE9
    // in its name.
    const QByteArray text = read(standardIni());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
    ::close(fd);
    // printf turns octal 351 into the byte 0xE9. The relative name works because the working
    // directory is the temporary root. "exec" puts the program in the shell's place under the same
    // process id, so terminate() reaches the program and not a shell waiting for it.
    program.start("/bin/sh",
                  {"-c", "exec \"$0\" --no-window \"$(printf 'c\\351.ini')\"",
                   QStringLiteral(DIRVANE_PROGRAM)});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();
    program.terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(read(logFile).endsWith(" Stop monitoring folder: watched***\r\n"));
}

// A session bus of the test's own (dbus-daemon), and on it, when asked, a desktop notification
// service that records what it is asked to show.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        uint replaces;
        QString summary;
        QString body;
    };
    std::vector<Shown> shown;

public slots:
    // QtDBus derives the call's signature from these parameter types, so the unused ones have to
    // stay, in this order, or the program's call would not match. The slot runs from the event
    // loop of the test's thread, so the vector needs no lock.
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &, int)
    {
        shown.push_back({replacesId, summary, body});
        // The count serves as the id: the first alert gets 1, which the program should send back
        // as replacesId with its second.
        return uint(shown.size());
    }
};

class SessionBus
{
public:
    SessionBus()
    {
        // --nofork keeps the daemon our child, so that terminate() reaches it. --print-address
        // makes it write its address as a line on standard output.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address")});
        // Without a dbus-daemon, or with no answer in time, the address stays empty; the tests
        // check for that first.
        if (daemon.waitForStarted(10000) && waitUntil([&] { return daemon.canReadLine(); }, 10000))
            address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    ~SessionBus()
    {
        // Qt keeps a connection under its name after the last handle is gone. It has to be dropped
        // by name, or a later connectToBus with "test-bus" would get the old one, whose daemon has
        // ended.
        QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
    bool offerNotifications(FakeNotifications &service)
    {
        // The object is registered before the service name, so a client that sees the name on the
        // bus finds Notify already there.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-bus"));
        return bus.isConnected()
            && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                  QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QProcess daemon;
    QString address;
};

TEST_F(NoWindowProgram, DesktopAlertsGoToTheDesktopsNotificationService)
{
    SessionBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    FakeNotifications service;
    ASSERT_TRUE(bus.offerNotifications(service));
    // Starts from the fixture's environment, which has no display in it, and adds the private bus.
    // It must be set before start(), as a running process does not see the change.
    QProcessEnvironment env = program.processEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address);
    program.setProcessEnvironment(env);
    start({"--no-window", alertSetUp()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();
    QFile(watched + "/one.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return !service.shown.empty(); }, 20000));
    EXPECT_EQ(service.shown[0].summary, "Dirvane New Event");
    EXPECT_TRUE(service.shown[0].body.endsWith(": File create event, file name: " + watched
                                               + "/one.txt"))
        << service.shown[0].body.toStdString();
    // A replacesId of 0 means that there is no earlier alert to take the place of.
    EXPECT_EQ(service.shown[0].replaces, 0u);
    QFile(watched + "/two.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 2; }, 20000));
    EXPECT_EQ(service.shown[1].replaces, 1u) << "the new alert takes the place of the one before";
    program.terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(program.readAllStandardError(), QByteArray()) << "the alerts can be shown";
}

TEST_F(NoWindowProgram, WithoutANotificationServiceDesktopAlertsAreMissedOnceAloud)
{
    SessionBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    // Two ways to be without a service: a working bus on which nobody owns the name, and an
    // address at which no bus answers. Both must give the same single warning.
    for (const QString &address : {bus.address, QStringLiteral("unix:path=/nonexistent/bus")}) {
        QProcessEnvironment env = program.processEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        program.setProcessEnvironment(env);
        start({"--no-window", alertSetUp()});
        ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"));
        // The address length serves as the file name, to give each pass a file of its own: opening
        // one that is already there would not be a creation.
        QFile(watched + "/" + QString::number(address.size()) + ".txt").open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitForLog(".txt\r\n"));
        program.terminate();
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(program.readAllStandardError(),
                  "Warning: Desktop alerts cannot be shown without a window or a desktop "
                  "notification service; monitoring goes on without them\n")
            << address.toStdString();
        // Otherwise the second pass would find the first one's start line and ".txt" line at once
        // and stop the program too early.
        QFile::remove(logFile);
    }
}

TEST_F(NoWindowProgram, WrongCommandLineEndsWithTheUsageCode)
{
    // The second list begins with a good configuration file, so the extra argument alone must lead
    // to code 2.
    for (const QStringList &args :
         {QStringList {"--no-window"}, QStringList {"--no-window", standardIni(), "/s"}}) {
        start(args);
        EXPECT_EQ(finish(), 2) << args.join(' ').toStdString();
        EXPECT_EQ(program.readAllStandardError(),
                  "Usage: dirvane --no-window CONFIGURATION-FILE\n");
    }
}

} // namespace

#include "NoWindowTest.moc"

// The same patterns without a window: the first lines say how many are in force, what they
// leave out is not reported, and a pattern that cannot be read ends the run as incompatible.
TEST_F(NoWindowProgram, FiltersHoldWithoutAWindow)
{
    QDir().mkpath(watched + "/node_modules/pkg");
    QFile ini(root + "/filtered.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
              + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\n[actions]\r\nlog="
              + QFile::encodeName(logFile)
              + "\r\n[filters]\r\nexclude1=node_modules/\r\nexclude2=*.swp\r\n");
    ini.close();
    start({"--no-window", ini.fileName()});
    ASSERT_TRUE(waitForLog("Start monitoring folder: watched***\r\n"))
        << program.readAllStandardError().toStdString();
    for (const char *name : {"/node_modules/pkg/index.js", "/a.swp", "/kept.txt"}) {
        QFile f(watched + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(waitForLog("kept.txt")) << read(logFile).toStdString();
    program.terminate();
    EXPECT_EQ(finish(), 0);
    const QByteArray out = program.readAllStandardOutput();
    EXPECT_TRUE(out.contains("Filters in force: 2 patterns (2 exclude, 0 include)"))
        << out.toStdString();
    EXPECT_FALSE(read(logFile).contains("index.js"));
    EXPECT_FALSE(read(logFile).contains("a.swp"));

    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("exclude3=[oops\r\n");
    ini.close();
    start({"--no-window", ini.fileName()});
    EXPECT_EQ(finish(), dirvane::core::startFailure(dirvane::core::StartFailure::IniIncompatible)
                            .exitCode);
    EXPECT_TRUE(program.readAllStandardError().contains(
        "Configuration file incompatible: the pattern \"[oops\" (exclude3) cannot be read"));
}
