/*
 * Tests an INI reader and writer that edits the text in place, first on bytes in memory and then
 * on real files. The tables parse a text and compare one answer, or make one write and compare the
 * whole text byte for byte, and the edited object is then checked against a fresh parse of its own
 * text. The disk tests share a temporary folder: they load a file, change an entry, call Save,
 * then read the file back independently and list the folder for leftovers. A write hook makes
 * saves short, failing or slow, and forked children play the processes that die in a save or run
 * without privilege.
 */
#include "config/IniFile.h"

#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using dirvane::config::IniFile;
using dirvane::config::IniFileError;

using dirvane::test::writeAll;

namespace {

QByteArray readAll(const QString &path)
{
    return dirvane::test::readAll(path, "<unreadable>");
}

// Text with embedded NUL bytes, taken whole.
template<size_t N> QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL that ends the literal, so N - 1 drops only that one: "a\0b" has N = 4 and
    // gives three bytes. The QByteArray constructor without a length would stop at the first NUL.
    return QByteArray(text, N - 1);
}

// ---------------------------------------------------------------- reading

struct ReadCase
{
    // Becomes the end of the test's name through the lambda of the table, so it must be unique
    // there and hold no blanks or punctuation.
    const char *name;
    QByteArray file;
    const char *section;
    const char *key;
    QByteArray expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class IniRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(IniRead, ValueFollowsPrivateProfileRules)
{
    const ReadCase &c = GetParam();
    EXPECT_EQ(IniFile::fromBytes(c.file).ReadString(c.section, c.key), c.expected);
}

// Must be longer than the 2047 characters a read returns, or longValueCut would see no cut.
const QByteArray longValue(3000, 'v');

// Quotes go only as a matching pair and only once: ""x"" reads as "x", while a lone quote stays.
// The cut counts characters: 2046 letters and two é make 2048 characters in 2050 bytes, and the
// read keeps 2047 characters, which are 2048 bytes, so no é is split. An absent key or section
// reads as empty, the same as a key without a value.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    testing::Values(
        ReadCase {"plain", "[folder]\r\npath=/home/a\r\nsub=1\r\n", "folder", "sub", "1"},
        ReadCase {"lfOnly", "[folder]\npath=/home/a\nsub=1\n", "folder", "path", "/home/a"},
        ReadCase {"noFinalLineEnd", "[folder]\r\nsub=1", "folder", "sub", "1"},
        ReadCase {"sectionCase", "[EVENTS]\r\nfcreate=1\r\n", "events", "fcreate", "1"},
        ReadCase {"keyCase", "[events]\r\nFCreate=1\r\n", "events", "fcreate", "1"},
        ReadCase {"blanksAroundEverything", "  [ folder ]  \r\n\t sub \t=  1  \r\n", "folder",
                  "sub", "1"},
        ReadCase {"doubleQuotes", "[f]\r\nsub=\"1\"\r\n", "f", "sub", "1"},
        ReadCase {"singleQuotes", "[f]\r\nk=' a b '\r\n", "f", "k", " a b "},
        ReadCase {"quotesThenBlanks", "[f]\r\nk=  \"x\"  \r\n", "f", "k", "x"},
        ReadCase {"unmatchedQuotes", "[f]\r\nk=\"x'\r\n", "f", "k", "\"x'"},
        ReadCase {"onlyOnePairRemoved", "[f]\r\nk=\"\"x\"\"\r\n", "f", "k", "\"x\""},
        ReadCase {"loneQuote", "[f]\r\nk=\"\r\n", "f", "k", "\""},
        ReadCase {"emptyValue", "[f]\r\nk=\r\n", "f", "k", ""},
        ReadCase {"equalsInValue", "[f]\r\nk=a=b\r\n", "f", "k", "a=b"},
        ReadCase {"absentKey", "[f]\r\nk=1\r\n", "f", "other", ""},
        ReadCase {"absentSection", "[f]\r\nk=1\r\n", "g", "k", ""},
        ReadCase {"firstDuplicateKeyWins", "[f]\r\nk=1\r\nk=2\r\n", "f", "k", "1"},
        ReadCase {"repeatedSectionActsAsOne", "[f]\r\na=1\r\n[g]\r\nx=0\r\n[F]\r\nb=2\r\n", "f",
                  "b", "2"},
        ReadCase {"keyOutsideAnySection", "k=1\r\n[f]\r\nj=2\r\n", "f", "k", ""},
        ReadCase {"commentIsNoKey", "[f]\r\n;k=1\r\n", "f", ";k", ""},
        ReadCase {"headerWithoutBracket", "[f\r\nk=1\r\n", "f", "k", "1"},
        ReadCase {"textAfterHeader", "[f] ; note\r\nk=1\r\n", "f", "k", "1"},
        ReadCase {"byteOrderMark", "\xEF\xBB\xBF[f]\r\nk=1\r\n", "f", "k", "1"},
        ReadCase {"binaryJunkAround", bytes("\x01\xff[\0\r\n[f]\r\nk=\x80v\r\n\x00\x00"), "f", "k",
                  "\x80v"},
        ReadCase {"utf8Value", "[f]\r\np=/home/\xc3\xa9t\xc3\xa9\r\n", "f", "p",
                  "/home/\xc3\xa9t\xc3\xa9"},
        ReadCase {"longValueCut", "[f]\r\nk=" + longValue + "\r\n", "f", "k", longValue.left(2047)},
        ReadCase {"cutCountsCharactersNotBytes",
                  "[f]\r\nk=" + QByteArray(2046, 'a') + "\xc3\xa9\xc3\xa9" + "\r\n", "f", "k",
                  QByteArray(2046, 'a') + "\xc3\xa9"}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

struct SectionCase
{
    const char *name;
    QByteArray file;
    // True needs at least one line with a key name and an equals sign under a header of that name;
    // the value may be empty.
    bool present;
};

void PrintTo(const SectionCase &c, std::ostream *out)
{
    *out << c.name;
}

class IniSectionPresence : public testing::TestWithParam<SectionCase>
{
};

TEST_P(IniSectionPresence, OnlyASectionWithAKeyCounts)
{
    EXPECT_EQ(IniFile::fromBytes(GetParam().file).SectionExists("actions"), GetParam().present);
}

// The two literals of notIniText are kept apart because the E would otherwise be read as one more
// hex digit of \x7f.
INSTANTIATE_TEST_SUITE_P(
    Table, IniSectionPresence,
    testing::Values(
        SectionCase {"withKey", "[actions]\r\nexec=\r\n", true},
        SectionCase {"headerOnly", "[folder]\r\np=1\r\n[actions]\r\n", false},
        SectionCase {"headerThenOtherSection", "[actions]\r\n\r\n[x]\r\nexec=1\r\n", false},
        SectionCase {"onlyComments", "[actions]\r\n; exec=1\r\n# log=\r\n", false},
        SectionCase {"lineWithoutEquals", "[actions]\r\nexec\r\n", false},
        SectionCase {"emptyKeyName", "[actions]\r\n=1\r\n", false},
        SectionCase {"emptyThenFilledDuplicate", "[actions]\r\n[ACTIONS]\r\nk=1\r\n", true},
        SectionCase {"emptyFile", "", false},
        SectionCase {"notIniText",
                     "\x7f"
                     "ELF\x02\x01\x01\x00 junk",
                     false}),
    [](const testing::TestParamInfo<SectionCase> &info) { return std::string(info.param.name); });

TEST(IniFile, ReadSectionListsEachKeyOnceInFileOrder)
{
    const IniFile ini
        = IniFile::fromBytes("[a]\r\nx=1\r\n;c=3\r\nY=2\r\n[b]\r\nz=1\r\n[A]\r\ny=5\r\nw=\r\n");
    // The first spelling wins: y=5 in the second section repeats Y=2 and adds nothing, the line
    // with ;c is a comment, and w follows because [A] continues [a].
    EXPECT_EQ(ini.ReadSection("a"), (QList<QByteArray> {"x", "Y", "w"}));
    EXPECT_TRUE(ini.ReadSection("c").isEmpty());
}

// ---------------------------------------------------------------- in-place writes

struct WriteCase
{
    const char *name;
    QByteArray before;
    const char *section;
    const char *key;
    QByteArray value;
    QByteArray after;
};

void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << c.name;
}

class IniWrite : public testing::TestWithParam<WriteCase>
{
};

// What the edited object reads agrees with the text read afresh: its index follows the edits.
void expectSameReading(const IniFile &edited)
{
    // Parsing the edited text again gives the reference: an index that kept stale positions after
    // an insertion or a change of length would answer differently here.
    const IniFile fresh = IniFile::fromBytes(edited.content());
    // Names that the text lacks are compared too, since both objects must then agree that the
    // section is absent.
    for (const char *section : {"f", "g", "folder", "events", "actions"}) {
        EXPECT_EQ(edited.SectionExists(section), fresh.SectionExists(section)) << section;
        const QList<QByteArray> keys = fresh.ReadSection(section);
        EXPECT_EQ(edited.ReadSection(section), keys) << section;
        for (const QByteArray &key : keys)
            EXPECT_EQ(edited.ReadString(section, key), fresh.ReadString(section, key))
                << section << "/" << key.toStdString();
    }
}

TEST_P(IniWrite, ChangesOnlyTheEntry)
{
    const WriteCase &c = GetParam();
    IniFile ini = IniFile::fromBytes(c.before);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ini.content(), c.after);
    // Reading back must give the value as it was passed, so quotes added on writing have to come
    // off again: "/tmp/dir " is stored with quotes and returned without them, its last blank
    // intact.
    EXPECT_EQ(IniFile::fromBytes(ini.content()).ReadString(c.section, c.key), c.value);
    expectSameReading(ini);
}

// A save's twenty writes into a file that already holds some of them, in several sections of the
// same name, with lines that are no entries in between.
TEST(IniFile, IndexFollowsASequenceOfWrites)
{
    // Holds the events section twice in different spelling, and ends in a comment without a line
    // end, so a section added later must first finish that line.
    IniFile ini = IniFile::fromBytes("; head\r\n[events]\r\nfcreate=0\r\n\r\n[folder]\r\nsub=1\r\n"
                                     "[Events]\r\nasso=1\r\n[actions]\r\nlog=/x\r\n; tail");
    const char *const keys[] = {"path",    "sub",     "fcreate", "fdelete", "fchange",
                                "frename", "asso",    "space",   "dcreate", "ddelete",
                                "drename", "dchange", "minsert", "mremove", "exec",
                                "log",     "popup",   "desktop", "arguments", "argindex"};
    int n = 0;
    for (const char *key : keys) {
        // Numbers 0 and 1 go to folder, 2 to 13 to events and 14 to 19 to actions, so the order of
        // the keys above decides where each one lands.
        const char *section = n < 2 ? "folder" : n < 14 ? "events" : "actions";
        // Every third value is long and the others short, so the text behind an entry moves by
        // differing amounts. For n = 6, asso gets "a longer value g", which the last check
        // expects.
        ini.WriteString(section, key, QByteArray(n % 3 ? "1" : "a longer value ") + char('a' + n));
        ++n;
        // Compared after every write, so a failure shows at the write that caused it and not only
        // at the end.
        expectSameReading(ini);
    }
    ini.WriteString("new", "k", "v");
    // Shortens an entry near the start, which moves everything behind it towards the front, the
    // newly added section included.
    ini.WriteString("folder", "path", "");
    expectSameReading(ini);
    // Checked by itself because expectSameReading does not look at a section called new.
    EXPECT_EQ(ini.ReadString("new", "k"), "v");
    // The key already stood in the second of the two sections, so the write must have found it
    // there and the read must find it again under a third spelling.
    EXPECT_EQ(ini.ReadString("EVENTS", "asso"), "a longer value g");
}

// Replacing rewrites the whole line but keeps the file's spelling of the key: "  Sub = 0 ; old"
// becomes "Sub=1", with blanks and trailing text gone. A new key goes straight after the last key
// of its section, ahead of blank lines and of comments that lead to the next header. Added lines
// use the line end of the file, CRLF when it has none, and a last line without an end stays
// without one. Quotes are added only where reading would otherwise strip blanks or a pair of
// quotes at the ends.
INSTANTIATE_TEST_SUITE_P(
    Table, IniWrite,
    testing::Values(
        WriteCase {"newFile", "", "folder", "path", "/tmp", "[folder]\r\npath=/tmp\r\n"},
        WriteCase {"replaceWhereItStands",
                   "; my settings\r\n[folder]\r\npath=/a\r\n  Sub = 0 ; old\r\nmine=x\r\n",
                   "folder", "sub", "1",
                   "; my settings\r\n[folder]\r\npath=/a\r\nSub=1\r\nmine=x\r\n"},
        WriteCase {"replaceFirstDuplicate", "[f]\r\nk=1\r\nk=2\r\n", "f", "k", "3",
                   "[f]\r\nk=3\r\nk=2\r\n"},
        WriteCase {"newKeyAfterLastKeyOfSection", "[f]\r\na=1\r\n\r\n; about g\r\n[g]\r\nb=2\r\n",
                   "F", "c", "3", "[f]\r\na=1\r\nc=3\r\n\r\n; about g\r\n[g]\r\nb=2\r\n"},
        WriteCase {"newKeyUnderEmptyHeader", "[f]\r\n\r\n[g]\r\nb=2\r\n", "f", "c", "3",
                   "[f]\r\nc=3\r\n\r\n[g]\r\nb=2\r\n"},
        WriteCase {"newKeyAtEndWithoutLineEnd", "[f]\r\na=1", "f", "c", "3", "[f]\r\na=1\r\nc=3"},
        WriteCase {"newSectionAtEnd", "[f]\r\na=1\r\n", "g", "b", "",
                   "[f]\r\na=1\r\n[g]\r\nb=\r\n"},
        WriteCase {"newSectionAfterMissingLineEnd", "[f]\r\na=1", "g", "b", "2",
                   "[f]\r\na=1\r\n[g]\r\nb=2\r\n"},
        WriteCase {"lfFileKeepsLf", "[f]\na=1\n", "g", "b", "2", "[f]\na=1\n[g]\nb=2\n"},
        WriteCase {"byteOrderMarkKept", "\xEF\xBB\xBF", "f", "a", "1",
                   "\xEF\xBB\xBF[f]\r\na=1\r\n"},
        WriteCase {"keyOutsideSectionUntouched", "k=1\r\n", "f", "k", "2", "k=1\r\n[f]\r\nk=2\r\n"},
        WriteCase {"junkKeptByteForByte", bytes("\x00\x01junk\r\n[f]\r\na=1\r\n\xff"), "f", "a",
                   "2", bytes("\x00\x01junk\r\n[f]\r\na=2\r\n\xff")},
        WriteCase {"blanksAtEndsQuoted", "", "f", "p", "/tmp/dir ", "[f]\r\np=\"/tmp/dir \"\r\n"},
        WriteCase {"quotedValueQuotedAgain", "", "f", "p", "'x'", "[f]\r\np=\"'x'\"\r\n"},
        WriteCase {"innerQuotesLeftAlone", "", "f", "p", "/a \"b\" c", "[f]\r\np=/a \"b\" c\r\n"}),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

TEST(IniFile, ValuesThatNoLineCanHoldAreRefused)
{
    const QByteArray before = "[folder]\r\npath=/a\r\n";
    // A line break in a value would start a new line of the file: the first value would add an
    // actions section with an exec entry of its own. The last one is a single character over the
    // limit, so a read would return it cut.
    for (const QByteArray &value :
         {QByteArray("/tmp/x\r\n[actions]\r\nexec=/bin/sh"), QByteArray("a\nb"), QByteArray("a\rb"),
          bytes("a\0b"), QByteArray(2048, 'x')}) {
        IniFile ini = IniFile::fromBytes(before, "cfg.ini");
        EXPECT_THROW(ini.WriteString("folder", "path", value), IniFileError) << value.toStdString();
        // A refused write must leave the text as it was, with no half-made edit.
        EXPECT_EQ(ini.content(), before);
    }
    IniFile ini = IniFile::fromBytes(before);
    // 2047 is the longest value that reads back whole, so the limit for writing meets the limit
    // for reading exactly.
    EXPECT_NO_THROW(ini.WriteString("folder", "path", QByteArray(2047, 'x')));
    // Names are refused with another exception type than values. A bracket would end the header
    // early, an equals sign would end the key at "pa", and a leading blank would be trimmed on
    // reading, so none of these entries could be found again.
    EXPECT_THROW(ini.WriteString("fol]der", "path", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("folder", "pa=th", "1"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("folder", " path", "1"), std::invalid_argument);
}

// ---------------------------------------------------------------- files on disk

class IniFileOnDisk : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each gets an empty folder, which is
    // removed with the fixture.
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    QStringList entries() const
    {
        // Hidden is needed because the temporary files of a save begin with a dot. QDir sorts by
        // name unless told otherwise, so the tests can compare the list in a fixed order.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(IniFileOnDisk, SaveKeepsTheRestOfTheFileAndItsPermissions)
{
    const QString file = path("cfg.ini");
    writeAll(file, "; mine\r\n[other]\r\nx=1\r\n[folder]\r\npath=/old\r\nkeep=me\r\n");
    // A mode that a newly made file would not get under the common umask 022, so finding it after
    // the save shows that it was carried over from the old file.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);

    IniFile ini(file);
    ini.WriteString("folder", "path", "/new");
    ini.WriteString("events", "fcreate", "1");
    ini.Save();

    EXPECT_EQ(
        readAll(file),
        "; "
        "mine\r\n[other]\r\nx=1\r\n[folder]\r\npath=/new\r\nkeep=me\r\n[events]\r\nfcreate=1\r\n");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Hidden names are listed too, so a dot file left by the save would show up here.
    EXPECT_EQ(entries(), QStringList {"cfg.ini"}) << "no temporary file left behind";
}

TEST_F(IniFileOnDisk, NewFileGetsTheUmaskPermissions)
{
    // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The umask belongs to the
    // whole process, so it is put back before the assertions, which may leave the test early.
    const mode_t old = ::umask(027);
    IniFile ini(path("new.ini"));
    ini.WriteString("f", "k", "v");
    ini.Save();
    ::umask(old);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path("new.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniFileOnDisk, FailurePartWayThroughASaveLeavesTheOldFileWhole)
{
    const QString file = path("cfg.ini");
    const QByteArray old = "[folder]\r\npath=/old\r\n" + QByteArray(10000, ';') + "\r\n";
    writeAll(file, old);

    IniFile ini(file);
    ini.WriteString("folder", "path", "/new");
    // Counts the writes to show below that the save went on after the short one and gave up after
    // the failing one.
    int calls = 0;
    // Takes the place of write and follows its contract: it returns the number of bytes taken, or
    // -1 with errno set.
    ini.setWriteHook([&](int fd, const char *data, size_t size) -> ssize_t {
        if (++calls == 1)
            return ::write(fd, data, size / 2); // a short write first, as a full disk gives
        errno = ENOSPC;
        return -1;
    });
    try {
        ini.Save();
        FAIL() << "the save must report the failure";
    } catch (const IniFileError &e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + file);
    }
    EXPECT_EQ(calls, 2);
    // Half of the new text had gone out before the failure, so an unchanged file means that half
    // went to another file, which the next check shows to be gone.
    EXPECT_EQ(readAll(file), old);
    EXPECT_EQ(entries(), QStringList {"cfg.ini"});
}

TEST_F(IniFileOnDisk, ProcessKilledDuringASaveLeavesTheOldFileWhole)
{
    const QString file = path("cfg.ini");
    writeAll(file, "[folder]\r\npath=/old\r\n");
    // The save runs in a child because it has to die. It leaves through _exit, which runs no
    // destructors, so neither the save nor the fixture's folder is cleaned up, as with a real
    // kill.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        IniFile ini(file);
        ini.WriteString("folder", "path", "/new");
        ini.setWriteHook([](int fd, const char *data, size_t size) -> ssize_t {
            ::write(fd, data, size / 2);
            ::_exit(0); // the process ends in the middle of the write
        });
        ini.Save();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(readAll(file), "[folder]\r\npath=/old\r\n");
    // The old file and the temporary one, which nobody was left to remove.
    EXPECT_EQ(entries().size(), 2) << "the abandoned temporary file";
    // It does not stop the next save, which removes it.
    IniFile ini(file);
    ini.WriteString("folder", "path", "/new");
    ini.Save();
    EXPECT_EQ(readAll(file), "[folder]\r\npath=/new\r\n");
    EXPECT_EQ(entries(), QStringList {"cfg.ini"});
}

// Only what looks like our own leftover goes: a file of the user's with a similar name stays.
TEST_F(IniFileOnDisk, LeftoverCleaningSparesOtherFiles)
{
    writeAll(path("cfg.ini"), "[f]\r\nk=1\r\n");
    writeAll(path(".cfg.ini.abc123.tmp"), "left by a killed save");
    writeAll(path(".cfg.ini.my notes.tmp"), "mine");
    writeAll(path(".other.ini.abc123.tmp"), "another file's");
    IniFile ini(path("cfg.ini"));
    ini.WriteString("f", "k", "2");
    ini.Save();
    // In the order in which QDir sorts by name. Only the name made from cfg.ini with abc123 in it
    // has gone; a blank in that place or another file's name keeps a file out of the cleaning.
    EXPECT_EQ(entries(),
              (QStringList {".cfg.ini.my notes.tmp", ".other.ini.abc123.tmp", "cfg.ini"}));
}

// A save killed at any moment, as a crash or a power cut would: every name of the file holds
// exactly the old text or exactly the new one, never a mix or a padded tail, also when the file
// has several hard links (a file written in place cannot promise that). Old and new differ in
// length both ways, so a growing and a shrinking write are both caught.
TEST_F(IniFileOnDisk, SaveKilledAtAnyMomentLeavesTheOldOrTheNewTextWhole)
{
    struct Case
    {
        const char *what;
        bool hardLinked;
    };
    // The texts with k=1 and k=2 are 112 bytes long and the one with 2000 letters 2111, so
    // consecutive saves switch between a long and a short file. The row of semicolons makes a
    // missing or padded tail visible.
    const QByteArray small = "[f]\r\nk=1\r\n" + QByteArray(100, ';') + "\r\n";
    for (const Case c : {Case {"single name", false}, Case {"two hard links", true}}) {
        SCOPED_TRACE(c.what);
        const QString file = path(QString::fromLatin1(c.what).replace(' ', '_') + ".ini");
        // Exists only in the second case; the check further down skips it when it is absent.
        const QString other = file + ".other";
        writeAll(file, small);
        if (c.hardLinked) {
            ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                             QFile::encodeName(other).constData()),
                      0);
        }
        int mixed = 0;
        QByteArray seen;
        // The wait before the kill grows by 37 microseconds a round, from 0 to 2997 in round 81,
        // then starts over at 34 in round 82, so kills are spread over different points of a save.
        // The file is not reset between rounds: each starts from whatever the last kill left.
        for (int round = 0; round < 100; ++round) {
            // The child saves one text after the other without pause, so the kill finds it
            // somewhere inside a save: growing the file, shrinking it, or between the two.
            int ready[2];
            // The child sends one byte once its first save is done. The parent closes its own copy
            // of the writing end before it reads, so a child that dies early gives an end of file
            // and a failed assertion instead of an endless wait.
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(ready[0]);
                // Has no end of its own; the kill from the parent is what stops it.
                for (int i = 0;; ++i) {
                    IniFile ini(file);
                    ini.WriteString("f", "k", i % 2 ? QByteArray("2") : QByteArray(2000, 'v'));
                    // A slow disk: the text goes out in small pieces, so most kills land
                    // inside a write rather than between two saves.
                    ini.setWriteHook([](int fd, const char *data, size_t size) -> ssize_t {
                        ::usleep(50);
                        // With at most 256 bytes a call, the long text needs nine writes or more,
                        // each after a pause of at least 50 microseconds, which gives the kill a
                        // wide window.
                        return ::write(fd, data, std::min<size_t>(size, 256));
                    });
                    ini.Save();
                    // The first save of a forked child is slow (its memory is copied as it is
                    // touched); the kill is timed from the second on.
                    if (i == 0) {
                        // The result is named only to keep the compiler from warning that it is
                        // ignored.
                        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
                    }
                }
            }
            ::close(ready[1]);
            char byte;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            ::close(ready[0]);
            ::usleep(useconds_t(round * 37 % 3000));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Makes sure that the kill ended the child. If its save had failed and ended it, the
            // file would be whole without having been tested.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the saving child ended on its own: " << status;
            // Each name is judged by itself: both must hold a whole text, but it need not be the
            // same one.
            for (const QString &name : {file, other}) {
                if (!QFile::exists(name))
                    continue;
                const QByteArray text = readAll(name);
                const bool whole = text == small
                    || text == "[f]\r\nk=" + QByteArray(2000, 'v') + "\r\n" + QByteArray(100, ';')
                            + "\r\n"
                    || text == "[f]\r\nk=2\r\n" + QByteArray(100, ';') + "\r\n";
                // Counts every broken text but keeps only the first for the message: its first 40
                // bytes in hex and its full size.
                if (!whole && ++mixed == 1)
                    seen = text.left(40).toHex() + "... " + QByteArray::number(text.size());
            }
        }
        EXPECT_EQ(mixed, 0) << "first broken text: " << seen.constData();
    }
}

// A file the user may write, in a folder where no other file can be made: saved in place. Root
// may write any folder, so the save runs as an unprivileged user where one can be had.
TEST_F(IniFileOnDisk, FileInAFolderThatCannotBeWrittenIsSavedInPlace)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    const QString file = path("locked/target.ini");
    writeAll(file, "[f]\r\nk=1\r\n");
    const QByteArray folder = QFile::encodeName(path("locked"));
    const uid_t nobody = 65534;
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The user reaches the file and may write it, but not the folder.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        // Root's files would be closed to the unprivileged user, so the file is handed over while
        // the folder stays root's.
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), nobody, nobody), 0);
    }
    // Readable and enterable but not writable: the file can be opened, yet no temporary file can
    // be made beside it.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);

    // Giving up root cannot be undone within a process, so only a child does it. It answers by
    // exit status: 0 saved, 1 refused, 2 privilege not dropped, 3 folder writable after all.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: groups can be changed only while still root, so setuid comes last.
        if (asRoot && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
        // Without the privilege, the folder must refuse a new file, or the case is not made.
        const QByteArray probe = folder + "/probe";
        // O_EXCL makes the call fail on an existing name, so a success means that a new file
        // really was made.
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            ::_exit(3);
        }
        try {
            IniFile ini(file);
            ini.WriteString("f", "k", "2");
            ini.Save();
        } catch (const IniFileError &) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // The folder has to stay locked until the child has ended; only then is it opened again, so
    // that the fixture can empty and remove it.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.constData(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no unprivileged user to run the save as";
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "the folder can be written all the same here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save was refused";
    EXPECT_EQ(readAll(file), "[f]\r\nk=2\r\n");
    // The file was changed without any other name appearing or staying in the folder.
    EXPECT_EQ(QDir(path("locked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {"target.ini"});
}

TEST_F(IniFileOnDisk, SymbolicLinkIsWrittenThroughAndKept)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString target = path("real/cfg.ini");
    writeAll(target, "[f]\r\nk=1\r\n");
    // The target is relative, so it is resolved from the folder that holds the link and not from
    // the working folder.
    ASSERT_TRUE(QFile::link("real/cfg.ini", path("link.ini")));

    IniFile ini(path("link.ini"));
    EXPECT_EQ(ini.ReadString("f", "k"), "1");
    ini.WriteString("f", "k", "2");
    ini.Save();

    // Renaming a new file over the path as given would have put a plain file in place of the link
    // and left the target old, so the save has to follow the link first.
    EXPECT_TRUE(QFileInfo(path("link.ini")).isSymLink());
    EXPECT_EQ(readAll(target), "[f]\r\nk=2\r\n");
    EXPECT_EQ(QDir(path("real")).entryList(QDir::Files | QDir::Hidden), QStringList {"cfg.ini"});
}

TEST_F(IniFileOnDisk, DanglingLinkCreatesItsTarget)
{
    ASSERT_TRUE(QFile::link(path("target.ini"), path("link.ini")));
    IniFile ini(path("link.ini"));
    ini.WriteString("f", "k", "1");
    ini.Save();
    // QFileInfo tells what the path itself is, so this shows that the link is still a link and
    // that the new file was made under the name it points to.
    EXPECT_TRUE(QFileInfo(path("link.ini")).isSymLink());
    EXPECT_EQ(readAll(path("target.ini")), "[f]\r\nk=1\r\n");
}

TEST_F(IniFileOnDisk, NameWithoutFolderIsInTheWorkingFolder)
{
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process, so it is set back below before the result
    // is read through its full path.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        IniFile ini(QStringLiteral("plain.ini"));
        ini.WriteString("f", "k", "1");
        ini.Save();
        EXPECT_EQ(IniFile(QStringLiteral("plain.ini")).ReadString("f", "k"), "1");
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(readAll(path("plain.ini")), "[f]\r\nk=1\r\n");
}

TEST_F(IniFileOnDisk, WhatCannotBeWrittenReportsUnableToWrite)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.ini")).constData(), 0600), 0);
    // A missing parent folder, a folder, a FIFO and an empty name: none can be saved to, and each
    // must fail in Save and not already on loading.
    const QStringList names {path("missing/cfg.ini"), path("folder.ini"), path("pipe.ini"),
                             QString()};
    for (const QString &name : names) {
        IniFile ini(name); // reading a FIFO must not block
        // What cannot be read as a file counts as an empty text, and the write after it still
        // works in memory.
        EXPECT_FALSE(ini.SectionExists("f"));
        ini.WriteString("f", "k", "1");
        try {
            ini.Save();
            // ADD_FAILURE records the failure and goes on, so the remaining names are still tried;
            // FAIL would leave the test here.
            ADD_FAILURE() << "saved to " << name.toStdString();
        } catch (const IniFileError &e) {
            // The message ends in the name as the caller gave it, so for the empty name nothing
            // follows the last blank.
            EXPECT_EQ(e.Message(), "Unable to write to " + name);
        }
    }
    // The failed save must not have put a file in place of the folder.
    EXPECT_TRUE(QFileInfo(path("folder.ini")).isDir());
}

TEST_F(IniFileOnDisk, ReadOnlyFileIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    const QString file = path("ro.ini");
    writeAll(file, "[f]\r\nk=1\r\n");
    // Replacing a file by rename needs write permission on the folder only, which the user has
    // here, so the save must respect the mode of the file itself.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    IniFile ini(file);
    ini.WriteString("f", "k", "2");
    EXPECT_THROW(ini.Save(), IniFileError);
    EXPECT_EQ(readAll(file), "[f]\r\nk=1\r\n");
}

TEST_F(IniFileOnDisk, UnreadableFileIsNotOverwritten)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may read any file";
    const QString file = path("secret.ini");
    writeAll(file, "[f]\r\nk=1\r\nother=keep\r\n");
    // Writable but not readable. The object then knows nothing of the content, and saving would
    // leave only the new entry and lose other=keep, so Save has to refuse.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0200), 0);
    IniFile ini(file);
    ini.WriteString("f", "k", "2");
    EXPECT_THROW(ini.Save(), IniFileError);
    ::chmod(QFile::encodeName(file).constData(), 0600);
    EXPECT_EQ(readAll(file), "[f]\r\nk=1\r\nother=keep\r\n");
}

} // namespace

// A key removed goes with every line that spells it, in every section of that name, and nothing
// else changes; a section left without keys counts as absent.
TEST(IniFile, DeleteKeyRemovesEveryLineOfTheKeyAndNothingElse)
{
    IniFile ini = IniFile::fromBytes("[filters]\r\nexclude1=a\r\n; keep me\r\nEXCLUDE1 = b\r\n"
                                     "[other]\r\nexclude1=c\r\n[Filters]\r\nexclude1=d\r\n");
    ini.DeleteKey("filters", "exclude1");
    // Three lines go: a and b from the first section, whatever their case and blanks, and d from
    // the second one of that name. The comment, both headers and the entry in other stay.
    EXPECT_EQ(ini.content(), "[filters]\r\n; keep me\r\n[other]\r\nexclude1=c\r\n[Filters]\r\n");
    EXPECT_FALSE(ini.SectionExists("filters"));
    EXPECT_EQ(ini.ReadString("other", "exclude1"), "c");
    // Removing a key that is not there must pass without an exception.
    ini.DeleteKey("filters", "absent");
    // Both headers are still there without keys, so this shows that a removed key can be written
    // and found again.
    ini.WriteString("filters", "exclude1", "e");
    EXPECT_EQ(ini.ReadString("filters", "exclude1"), "e");
}
