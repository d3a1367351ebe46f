// The pattern rules against git's own: each row's patterns go into a .gitignore in a real
// repository with the row's paths made on disk, and `git check-ignore` says which pattern decides
// for each path. Our walk, one name at a time, must give the same answer and the same pattern.

#include "watch/FilterRules.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dirvane::watch;

namespace {

struct Row
{
    // Also becomes the parameter's name in the test suite, so it must be unique among the rows and
    // hold only letters, digits and underscores.
    const char *name;
    std::vector<const char *> patterns;
    // A trailing "/" makes a folder; every parent is made as a folder.
    std::vector<const char *> paths;
};

// All paths of a row are made in one tree, so none may be a file in one place and a folder in
// another; that is why /top has two rows, one with top as a folder and one as a file. Paths must
// also differ once the trailing "/" is off, since the answers are keyed by path and counted.
const Row rows[] = {
    {"FloatingName", {"node_modules"},
     {"node_modules/", "node_modules/x.js", "src/node_modules/", "src/node_modules/a/b.js",
      "node_modules_old/", "a/b/c.txt"}},
    {"FolderOnly", {"build/"}, {"build/", "build/out.o", "src/build", "src/build2/", "x/build/"}},
    {"StarAndQuestion", {"*.o", "?.tmp"},
     {"a.o", "src/b.o", "src/b.oo", "x.tmp", "xy.tmp", ".o", "d.o/", "d.o/inner.c"}},
    {"Sets", {"[abc].txt", "[!x-z]y", "[^0]z", "f[]]g", "h[-a]"},
     {"a.txt", "d.txt", "ay", "xy", "wy", "1z", "0z", "f]g", "fg", "h-", "ha", "hb"}},
    {"Classes", {"[[:digit:]]*", "[[:upper:][:punct:]]q", "[[:space:]]s"},
     {"1abc", "abc1", "Aq", "!q", "aq", " s", "xs"}},
    {"AnchoredAtStart", {"/top", "/docs/*.md"},
     {"top/", "top/x", "sub/top", "docs/a.md", "docs/sub/b.md", "x/docs/a.md"}},
    {"AnchoredFile", {"/top"}, {"top", "sub/top", "sub/x/top/"}},
    {"AnchoredInMiddle", {"src/gen", "a/*/c"},
     {"src/gen/", "src/gen/x", "x/src/gen/", "a/b/c", "a/b/d/c", "a/c"}},
    {"DoubleStarLeading", {"**/logs", "**/cache/tmp"},
     {"logs/", "a/logs", "a/b/logs/x", "cache/tmp", "a/cache/tmp/", "a/cache/b/tmp"}},
    {"DoubleStarMiddle", {"a/**/b"}, {"a/b", "a/x/b", "a/x/y/b/", "a/x/y/b/z", "x/a/b", "a/bb"}},
    {"DoubleStarTrailing", {"out/**"}, {"out/", "out/a", "out/b/", "out/b/c/", "out/b/c/d", "x/out/a"}},
    {"StarStarInsideName", {"a**b", "x/**y"}, {"ab", "a1b", "a/b", "x/y", "x/zy", "x/z/y"}},
    {"ReIncludeFiles", {"*.log", "!keep.log"}, {"a.log", "keep.log", "sub/keep.log", "sub/b.log"}},
    {"ReIncludeUnderExcludedFolderIsImpossible", {"cache/", "!cache/keep"},
     {"cache/", "cache/keep/", "cache/other"}},
    {"ReIncludeFolderThroughStar", {"a/*", "!a/b", "a/b/c"},
     {"a/", "a/b/", "a/b/c", "a/b/d", "a/c/", "a/c/d", "a/f"}},
    {"LastMatchDecides", {"!x", "x", "y", "!y"}, {"x", "y", "z/x", "z/y"}},
    {"Escapes", {"\\#hash", "\\!bang", "sp\\ ", "q\\?", "st\\*r", "br\\[x]"},
     {"#hash", "!bang", "sp ", "sp", "q?", "qa", "st*r", "stxr", "br[x]", "brx"}},
    {"CommentsBlanksTrailingBlanks", {"# not a pattern", "", "   ", "trail   "},
     {"# not a pattern", "trail", "trail   "}},
    {"DotFiles", {".*", "!.gitkeep"}, {".git/", ".git/config", ".gitkeep", "a/.swp", "a/b"}},
    {"SwapFilesAndTrees", {"*.sw[po]", "node_modules/", "/build/", ".git/"},
     {"a.swp", "a.swo", "a.swx", "src/.b.swp", "node_modules/", "pkg/node_modules/",
      "build/", "src/build/", "src/build/x", ".git/", "sub/.git/"}},
};

// Rows are named by their name alone in failure messages.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

// Gives the form shared by git's input, the keys of its answers and our own walk: "src/gen/"
// becomes "src/gen". Whether it was a folder must be asked of the original string.
QByteArray pathOf(const char *path)
{
    QByteArray p(path);
    if (p.endsWith('/'))
        p.chop(1);
    return p;
}

bool isFolderPath(const char *path)
{
    return QByteArray(path).endsWith('/');
}

// The defaults equal what git prints for a path with no match: its line and pattern fields are
// empty, which read as 0 and not negated.
struct GitAnswer
{
    int line = 0; // 1-based line of .gitignore, 0 when no pattern matched
    bool negated = false;
};

// Runs git check-ignore -v -n on every path of the row in a real repository.
std::map<QByteArray, GitAnswer> askGit(const Row &row, const QString &folder)
{
    QByteArray gitignore;
    for (const char *pattern : row.patterns)
        gitignore += QByteArray(pattern) + '\n';
    QFile file(folder + QStringLiteral("/.gitignore"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gitignore);
    file.close();
    for (const char *path : row.paths) {
        const QString full = folder + '/' + QString::fromUtf8(pathOf(path));
        if (isFolderPath(path)) {
            // Makes missing parents too and succeeds if the folder exists, so a row may list its
            // paths in any order.
            QDir().mkpath(full);
        } else {
            QDir().mkpath(QFileInfo(full).path());
            QFile made(full);
            EXPECT_TRUE(made.open(QIODevice::WriteOnly)) << path;
        }
    }
    // check-ignore needs a repository to run in. One QProcess runs one program at a time, so init
    // must have finished before the second start.
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")});
    git.waitForFinished();
    // The excludesFile setting keeps the user's own global ignore patterns from deciding. -n makes
    // git answer for unmatched paths too, which the count of answers relies on, and --no-index
    // leaves the index out of the decision. The exit code is not checked, as git also uses a
    // non-zero one for "nothing ignored".
    git.start(QStringLiteral("git"),
              {QStringLiteral("-c"), QStringLiteral("core.excludesFile=/dev/null"),
               QStringLiteral("check-ignore"), QStringLiteral("--no-index"),
               QStringLiteral("-v"), QStringLiteral("-n"), QStringLiteral("-z"),
               QStringLiteral("--stdin")});
    // NUL ends each path, so names with blanks such as "sp " arrive unchanged.
    QByteArray input;
    for (const char *path : row.paths)
        input += pathOf(path) + '\0';
    git.write(input);
    // Git reads paths until its input ends; without this it would keep waiting and the wait below
    // would time out.
    git.closeWriteChannel();
    EXPECT_TRUE(git.waitForFinished(30000));
    // -z: source, line, pattern, path, each ended by NUL.
    const QList<QByteArray> fields = git.readAllStandardOutput().split('\0');
    std::map<QByteArray, GitAnswer> answers;
    // The NUL after the last field leaves one empty piece at the end of the split. Two paths give
    // 9 pieces: the loop takes 0 and 4 and stops at 8, because 8 + 3 is not below 9.
    for (qsizetype i = 0; i + 3 < fields.size(); i += 4) {
        GitAnswer answer;
        answer.line = fields[i + 1].toInt();
        answer.negated = fields[i + 2].startsWith('!');
        answers[fields[i + 3]] = answer;
    }
    return answers;
}

class FilterRulesAgainstGit : public testing::TestWithParam<Row>
{};

TEST_P(FilterRulesAgainstGit, SameAnswerAndSamePattern)
{
    const Row &row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::map<QByteArray, GitAnswer> git = askGit(row, dir.path());
    // Checked before the loop, where at() would throw for a path without an answer.
    ASSERT_EQ(git.size(), row.paths.size()) << "git did not answer for every path";

    QList<QByteArray> patterns;
    for (const char *pattern : row.patterns)
        patterns.push_back(pattern);
    const FilterRules rules(patterns, {});
    for (const char *path : row.paths) {
        const GitAnswer expected = git.at(pathOf(path));
        const FilterRules::Explanation ours = rules.explain(pathOf(path), isFolderPath(path));
        const FilterMatch &decider = ours.verdict.exclude;
        EXPECT_EQ(ours.excluded, expected.line > 0 && !expected.negated) << path;
        // With no match git's line is 0, so our index has to be -1.
        EXPECT_EQ(decider.pattern + 1, expected.line) << path;
        EXPECT_EQ(decider.negated, expected.negated) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FilterRulesAgainstGit, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.name);
                         });

// The walk itself: what a folder passes on is all its children need, the path is never rebuilt.
TEST(FilterRules, StateWalkedNameByNameMatchesTheWholePath)
{
    // Both patterns have a slash before their end, so they are tied to the root and need state.
    // Here "**" takes the two folders named b, then c matches, and only d completes the pattern.
    const FilterRules rules({"a/**/c/d", "/x/y"}, {});
    FilterState state = rules.rootState();
    for (const char *name : {"a", "b", "b", "c"}) {
        FilterState next;
        EXPECT_FALSE(rules.decide(state, name, true, &next).exclude.matched()) << name;
        state = next;
    }
    EXPECT_TRUE(rules.decide(state, "d", false).exclude.matched());
    EXPECT_FALSE(rules.decide(state, "e", false).exclude.matched());
    // Below the first level only the patterns still in play keep a place: /x/y has none left.
    FilterState underA;
    // "z" is neither "a" nor "x", so both patterns drop out at the first name.
    rules.decide(rules.rootState(), "z", true, &underA);
    EXPECT_TRUE(underA.positions.empty());
}

TEST(FilterRules, FloatingPatternsNeedNoState)
{
    // A slash only at the end does not anchor a pattern, so these can match at any depth and have
    // no position to carry down.
    const FilterRules rules({"node_modules/", "*.swp", ".git"}, {});
    EXPECT_TRUE(rules.rootState().positions.empty());
    EXPECT_EQ(rules.patternCount(), 3);
}

TEST(FilterRules, CommentsAndBlanksAreNotCounted)
{
    // The include list holds only blanks, which must count as no includes at all; otherwise it
    // would hold back every file.
    const FilterRules rules({"# editor files", "", "*.swp"}, {"  "});
    EXPECT_EQ(rules.patternCount(), 1);
    EXPECT_EQ(rules.excludeCount(), 1);
    EXPECT_FALSE(rules.hasIncludes());
    EXPECT_TRUE(FilterRules().isEmpty());
}

TEST(FilterRules, UnreadablePatternIsRefusedByName)
{
    for (const char *bad : {"a[bc", "[", "x/[!", "a/b[:alpha:", "[[:nope:]]", "tail\\",
                            "[a\\"}) {
        try {
            // The good pattern comes first, so the error has to name the one that failed and not
            // just the first in the list.
            FilterRules({"ok", bad}, {});
            ADD_FAILURE() << bad << " was accepted";
        } catch (const FilterPatternError &error) {
            EXPECT_EQ(error.pattern(), QByteArray(bad));
        }
    }
    // The include list is checked like the exclude list, also when the bad pattern is not its
    // first.
    EXPECT_THROW(FilterRules({}, {"*.c", "src/[x"}), FilterPatternError);
    // A "[:" without ":]" is just a "[" in the set; "[]" followed by "]" is a set holding "]".
    EXPECT_NO_THROW(FilterRules({"[[:]", "[]]", "[!]]"}, {}));
}

// Includes: a file is reported when it or a folder above it is matched; folders themselves are
// never held back by includes (they are still watched).
TEST(FilterRules, IncludesLimitFilesOnly)
{
    struct Case
    {
        const char *path;
        bool folder;
        bool reported;
    };
    // "docs/" floats, so src/docs/any is reported through its folder. "!skip.c" comes after "*.c"
    // and takes skip.c out again. Excludes win over includes: docs/x.tmp lies in an included
    // folder but is still held back by "*.tmp".
    const FilterRules rules({"*.tmp"}, {"*.c", "docs/", "!skip.c"});
    const Case cases[] = {
        {"main.c", false, true},      {"src/util.c", false, true},
        {"src/util.h", false, false}, {"src/", true, true},
        {"docs/a.txt", false, true},  {"docs/deep/b.png", false, true},
        {"skip.c", false, false},     {"x.c.tmp", false, false},
        {"docs/x.tmp", false, false}, {"src/docs/any", false, true},
    };
    for (const Case &c : cases) {
        const auto ours = rules.explain(QByteArray(c.path), c.folder);
        EXPECT_EQ(ours.verdict.reported && !ours.excluded, c.reported) << c.path;
    }
    // Without includes every file counts as reported, though a.h matches nothing.
    const FilterRules none({"*.tmp"}, {});
    EXPECT_TRUE(none.explain("a.h", false).verdict.reported);
}

TEST(FilterRules, ExplanationSaysWhereItWasDecided)
{
    const FilterRules rules({"node_modules/", "*.log", "!keep.log"}, {"src/"});
    auto e = rules.explain("web/node_modules/pkg/index.js", false);
    EXPECT_TRUE(e.excluded);
    // Depth counts names from 0: web is 0 and node_modules is 1. The walk is decided there,
    // whatever lies below.
    EXPECT_EQ(e.excludedAt, 1);
    EXPECT_EQ(e.verdict.exclude.pattern, 0);
    e = rules.explain("src/keep.log", false);
    EXPECT_FALSE(e.excluded);
    // Both "*.log" (1) and "!keep.log" (2) match, and the later one decides.
    EXPECT_EQ(e.verdict.exclude.pattern, 2);
    EXPECT_TRUE(e.verdict.exclude.negated);
    EXPECT_EQ(e.includedAt, 0);
    EXPECT_TRUE(e.verdict.reported);
}

TEST(FilterRules, GlobMatchBacktracksThroughStars)
{
    // The first b is followed by "xxbxc", so the last star must stretch over "xxbx" to reach the
    // c. The next text has no c, so every way of stretching fails.
    EXPECT_TRUE(globMatch("*a*b*c", "xxaxxbxxbxc"));
    EXPECT_FALSE(globMatch("*a*b*c", "xxaxxbxxbx"));
    EXPECT_TRUE(globMatch("*", ""));
    EXPECT_FALSE(globMatch("?", ""));
    // Matching goes byte by byte: the two sets take the two UTF-8 bytes of one letter, and the
    // star takes the rest.
    EXPECT_TRUE(globMatch("[\xc3][\xa9]*", "\xc3\xa9t\xc3\xa9"));
}

} // namespace
