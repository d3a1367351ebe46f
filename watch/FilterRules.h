#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstdint>
#include <vector>

namespace dirvane::watch {

// The exclude and include patterns of a set-up, with the rules of a gitignore file, which users
// of folder tools already know:
// - "*" matches any run of characters but "/", "?" one character but "/", "[...]" one character
//   of a set ("[!...]" or "[^...]" one not in it, "a-z" ranges by byte, "[:alpha:]" classes);
//   "\" takes the next character literally;
// - "**" as a whole path component matches any number of folders: "**/x" at any depth, "a/**/b"
//   zero or more folders between, "a/**" everything inside a (not a itself);
// - a pattern with a "/" at its start or in its middle is anchored at the watched folder,
//   otherwise it matches a name at any depth;
// - a trailing "/" matches folders only;
// - "!" re-includes what an earlier pattern matched; the last pattern that matches decides.
//   Nothing below a folder that is matched can come back: that folder is never read;
// - blank lines and lines beginning with "#" are no patterns, trailing blanks are dropped unless
//   escaped ("\ ").
//
// Patterns are matched one name at a time while folders are walked: a folder's FilterState holds
// how far each anchored pattern has come on the way from the watched folder, so no path text is
// ever rebuilt. A pattern that floats (no anchoring "/") needs no state at all.
//
// The include list uses the same rules and the same walk: a file is reported when no include is
// set, or when it or a folder above it is matched by the include list.

// A pattern that cannot be read: a "[" that is never closed, an unknown character class, a
// trailing lone "\".
class FilterPatternError
{
public:
    explicit FilterPatternError(QByteArray pattern) : m_pattern(std::move(pattern)) {}
    const QByteArray &pattern() const { return m_pattern; }

private:
    QByteArray m_pattern;
};

// Where the walk stands for one folder. Small: usually empty below the first levels.
struct FilterState
{
    // For each anchored pattern still in play: (list << 31) | (pattern << 8) | position.
    std::vector<uint32_t> positions;
    // A folder at or above this one is matched by the include list.
    bool included = false;
    bool operator==(const FilterState &) const = default;
};

enum class FilterList : uint8_t { Exclude, Include };

// What decided about one name.
struct FilterMatch
{
    int pattern = -1; // index in its list of the last pattern that matched; -1 when none
    bool negated = false; // that pattern began with "!"
    bool matched() const { return pattern >= 0 && !negated; }
};

// What the walk says about one entry of a folder.
struct FilterVerdict
{
    FilterMatch exclude; // exclude.matched(): never watched, listed or reported
    FilterMatch include; // the entry's own include match
    bool reported = true; // a file: not excluded and included (or no include set)
};

class FilterRules
{
public:
    FilterRules() = default;
    // Raises FilterPatternError naming the first pattern that cannot be read. Blank and comment
    // lines are kept (so indexes match the lists as written) but never match.
    FilterRules(const QList<QByteArray> &excludes, const QList<QByteArray> &includes);

    // No pattern in force: every name is watched and reported.
    bool isEmpty() const { return m_inForce == 0; }
    bool hasIncludes() const { return m_includesInForce > 0; }
    // Patterns in force (blank and comment lines do not count).
    int patternCount() const { return m_inForce; }
    int excludeCount() const { return m_inForce - m_includesInForce; }
    int includeCount() const { return m_includesInForce; }
    // Whether a folder's state depends on the way down to it (anchored patterns, includes); when
    // not, every folder has the root's state and names alone decide.
    bool needsWalk() const { return m_needsWalk; }
    const QList<QByteArray> &patterns(FilterList list) const
    {
        return list == FilterList::Exclude ? m_excludeText : m_includeText;
    }

    // The state of the watched folder itself.
    FilterState rootState() const;
    // The verdict on the entry `name` of a folder in state `parent`. For a folder that is not
    // excluded, `child` (if given) receives its state, for walking on.
    FilterVerdict decide(const FilterState &parent, QByteArrayView name, bool isFolder,
                         FilterState *child = nullptr) const;
    // The state of the folder `name` in a folder of state `parent`, for walking down to a folder
    // known not to be excluded (it is in the tree): only what the children need is worked out.
    FilterState descend(const FilterState &parent, QByteArrayView name) const;

    // For the "test a path" field: the verdict on a path relative to the watched folder, walked
    // component by component, and where it was decided.
    struct Explanation
    {
        FilterVerdict verdict;
        bool excluded = false;
        int excludedAt = -1; // index of the component (folder or the entry) that was excluded
        int includedAt = -1; // index of the component whose include match decided, if any
        int includePattern = -1; // the include pattern that matched there
        QList<QByteArray> components;
    };
    // path: components separated by "/"; isFolder says what the last component is.
    Explanation explain(QByteArrayView path, bool isFolder) const;

private:
    struct Component
    {
        enum Kind : uint8_t { Glob, AnyDepth } kind = Glob;
        QByteArray glob;
        // Most globs users write are a name, "*" and a name, or a name and "*": those are
        // compared directly. `text` holds the name without its star.
        enum Shape : uint8_t { General, Literal, Suffix, Prefix, Anything } shape = General;
        QByteArray text {};
        bool matches(QByteArrayView name) const;
    };
    static Component globComponent(const QByteArray &glob);
    struct Pattern
    {
        bool inForce = false;
        bool negated = false;
        bool folderOnly = false;
        bool floating = false; // matches a name at any depth: components holds the one glob
        std::vector<Component> components;
    };
    struct List
    {
        std::vector<Pattern> patterns;
    };

    static Pattern compile(const QByteArray &text);
    FilterMatch match(FilterList which, const FilterState &parent, QByteArrayView name,
                      bool isFolder, FilterState *child, bool positionsOnly = false) const;
    void closure(uint32_t list, uint32_t pattern, uint32_t position,
                 std::vector<uint32_t> &into) const;
    bool accepting(const Pattern &pattern, uint32_t position) const;

    List m_lists[2];
    QList<QByteArray> m_excludeText;
    QList<QByteArray> m_includeText;
    int m_inForce = 0;
    int m_includesInForce = 0;
    bool m_needsWalk = false;
};

// One name against one glob component with the rules above ("*" never meets a "/" here: names
// hold none). Exposed for the tests.
bool globMatch(QByteArrayView glob, QByteArrayView name);
// Whether a glob can be read; false for an unclosed "[", an unknown class or a lone final "\".
bool globReadable(QByteArrayView glob);

} // namespace dirvane::watch
