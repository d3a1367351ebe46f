/*
 * Compiles exclude and include patterns into lists of components and matches a path against them
 * one name at a time. A FilterState holds the places reached in the patterns tied to the top:
 * rootState() gives the first, and decide() reads a folder's state and fills the one for a
 * subfolder, so a path is worked from the top down. Patterns that float are tried on the name
 * itself and need no state. Within a list the last pattern that hits wins.
 */
#include "watch/FilterRules.h"

#include <algorithm>

namespace dirvane::watch {

namespace {

using uchar = unsigned char;

// The character classes a set may name, with the C locale's meaning: patterns compare bytes.
bool inClass(QByteArrayView name, uchar c)
{
    if (name == "alnum")
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (name == "alpha")
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return c < 0x20 || c == 0x7f;
    if (name == "digit")
        return c >= '0' && c <= '9';
    if (name == "graph")
        return c > 0x20 && c < 0x7f;
    if (name == "lower")
        return c >= 'a' && c <= 'z';
    if (name == "print")
        return c >= 0x20 && c < 0x7f;
    if (name == "punct")
        return c > 0x20 && c < 0x7f && !inClass("alnum", c);
    if (name == "space")
        return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "upper")
        return c >= 'A' && c <= 'Z';
    if (name == "xdigit")
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

// inClass() answers false for a name it does not know, so this test tells a misspelt class from
// one that lacks the character. The two lists of names must agree.
bool knownClass(QByteArrayView name)
{
    static const char *const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char *known) { return name == known; });
}

enum class Step { Match, NoMatch, Unreadable };

// One element of a glob at p (a literal, "\x", "?" or a set) against the character c. On a match
// or no match, *length is the element's length in the glob.
Step matchElement(QByteArrayView glob, qsizetype p, uchar c, qsizetype *length)
{
    // The position must be inside the glob, and the caller has to handle "*" first, or it would be
    // compared as a plain character. Characters are bytes: one of two UTF-8 bytes needs two "?".
    const qsizetype n = glob.size();
    const uchar g = uchar(glob[p]);
    if (g == '\\') {
        if (p + 1 >= n)
            return Step::Unreadable;
        *length = 2;
        return uchar(glob[p + 1]) == c ? Step::Match : Step::NoMatch;
    }
    if (g == '?') {
        *length = 1;
        return Step::Match;
    }
    if (g != '[') {
        *length = 1;
        return g == c ? Step::Match : Step::NoMatch;
    }
    // A set. A "]" right after "[" (or "[!") belongs to the set; "-" between two characters is a
    // range; "[:name:]" a class, and a "[:" without its ":]" just a "[".
    qsizetype q = p + 1;
    bool negated = false;
    if (q < n && (glob[q] == '!' || glob[q] == '^')) {
        negated = true;
        ++q;
    }
    bool matched = false;
    // The last single character, which may begin a range; -1 lies outside the byte values and
    // means none. A range clears it, so in "[a-c-e]" the second "-" is plain and the set holds a,
    // b, c, - and e.
    int previous = -1;
    bool first = true;
    // Goes on after a match: the length is known only at the closing "]", and a broken set has to
    // be found whatever the character is, which globReadable() relies on.
    for (;; first = false) {
        if (q >= n)
            return Step::Unreadable;
        uchar s = uchar(glob[q]);
        if (s == ']' && !first)
            break;
        if (s == '\\') {
            if (++q >= n)
                return Step::Unreadable;
            s = uchar(glob[q]);
            if (s == c)
                matched = true;
            previous = s;
        } else if (s == '-' && previous >= 0 && q + 1 < n && glob[q + 1] != ']') {
            ++q;
            uchar high = uchar(glob[q]);
            if (high == '\\') {
                if (++q >= n)
                    return Step::Unreadable;
                high = uchar(glob[q]);
            }
            if (c >= previous && c <= high)
                matched = true;
            previous = -1;
        } else if (s == '[' && q + 1 < n && glob[q + 1] == ':') {
            // For "[[:alpha:]]", start is 3 and end 9, the "]" after the second colon, so the name
            // is the 5 bytes from 3. q moves to 9, then to 10, where the outer "]" closes the set
            // with a length of 11.
            const qsizetype start = q + 2;
            qsizetype end = start;
            while (end < n && glob[end] != ']')
                ++end;
            if (end >= n)
                return Step::Unreadable;
            if (end - 1 < start || glob[end - 1] != ':') {
                // No ":]": the "[" stands for itself.
                if (c == '[')
                    matched = true;
                previous = '[';
            } else {
                const QByteArrayView name = glob.sliced(start, end - 1 - start);
                if (!knownClass(name))
                    return Step::Unreadable;
                if (inClass(name, c))
                    matched = true;
                q = end;
                previous = -1;
            }
        } else {
            if (s == c)
                matched = true;
            previous = s;
        }
        ++q;
    }
    *length = q + 1 - p;
    return matched != negated ? Step::Match : Step::NoMatch;
}

// Trailing blanks go unless escaped with "\".
QByteArray trimTrailingBlanks(QByteArray text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == ' ') {
        // Count the backslashes before the blank: an odd number escapes it.
        qsizetype slashes = 0;
        // Two backslashes escape each other, so the blank after them goes; after a single one it
        // stays, and the trimming ends there.
        while (end - 2 - slashes >= 0 && text[end - 2 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 1)
            break;
        --end;
    }
    text.truncate(end);
    return text;
}

// A key packs list, pattern and position into 1, 23 and 8 bits. Keys sorted as plain numbers are
// therefore in the order of list, pattern and position, which match() depends on; key(1, 2, 3) is
// 0x80000203.
constexpr uint32_t ListShift = 31;
constexpr uint32_t PatternShift = 8;
constexpr uint32_t PositionMask = (1u << PatternShift) - 1;
constexpr uint32_t MaxPatterns = (1u << (ListShift - PatternShift)) - 1;

uint32_t key(uint32_t list, uint32_t pattern, uint32_t position)
{
    return (list << ListShift) | (pattern << PatternShift) | position;
}

uint32_t keyPattern(uint32_t k)
{
    return k & ~PositionMask;
}

} // namespace

bool globMatch(QByteArrayView glob, QByteArrayView name)
{
    // starP is the place after the last "*", starT the place in the name where the rest of the
    // glob is tried. For "a*bc" on "abbc", b matches at 1 but c fails at 2; p returns to 2, starT
    // grows from 1 to 2, and bc matches to the end.
    const qsizetype m = glob.size();
    const qsizetype n = name.size();
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    // One "*" at a time is enough: a later star can always take over what an earlier one would
    // have matched, so backtracking to the last star alone finds every match.
    while (t < n) {
        if (p < m) {
            if (glob[p] == '*') {
                while (p < m && glob[p] == '*')
                    ++p;
                starP = p;
                starT = t;
                continue;
            }
            qsizetype length = 1;
            if (matchElement(glob, p, uchar(name[t]), &length) == Step::Match) {
                p += length;
                ++t;
                continue;
            }
        }
        if (starP < 0)
            return false;
        p = starP;
        t = ++starT;
    }
    while (p < m && glob[p] == '*')
        ++p;
    return p == m;
}

bool globReadable(QByteArrayView glob)
{
    for (qsizetype p = 0; p < glob.size();) {
        if (glob[p] == '*') {
            ++p;
            continue;
        }
        qsizetype length = 1;
        // Any character would do here: how an element is read to its end does not depend on the
        // one compared.
        if (matchElement(glob, p, 0, &length) == Step::Unreadable)
            return false;
        p += length;
    }
    return true;
}

FilterRules::Pattern FilterRules::compile(const QByteArray &original)
{
    // Blank and comment lines, and a lone "!" or "/", come back not in force instead of being
    // dropped, so that a pattern's index stays its place in the list given.
    Pattern pattern;
    QByteArray text = trimTrailingBlanks(original);
    if (text.isEmpty() || text.startsWith('#'))
        return pattern;
    if (text.startsWith('!')) {
        pattern.negated = true;
        text.remove(0, 1);
    }
    // Taken off before the search for a slash, so "build/" still floats and matches folders named
    // build at any depth, while "/build/" is tied to the top.
    if (text.endsWith('/')) {
        pattern.folderOnly = true;
        text.chop(1);
    }
    if (text.isEmpty())
        return pattern;
    pattern.inForce = true;
    if (!text.contains('/')) {
        pattern.floating = true;
        if (!globReadable(text))
            throw FilterPatternError(original);
        pattern.components.push_back({Component::Glob, text});
        return pattern;
    }
    if (text.startsWith('/'))
        text.remove(0, 1);
    const QList<QByteArray> parts = text.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part == "**") {
            // "a/**" holds what is inside a, not a itself: at least one more name.
            if (i + 1 == parts.size())
                pattern.components.push_back({Component::Glob, QByteArrayLiteral("*")});
            pattern.components.push_back({Component::AnyDepth, {}});
            continue;
        }
        if (!globReadable(part))
            throw FilterPatternError(original);
        pattern.components.push_back({Component::Glob, part});
    }
    // Positions run from 0 up to the number of components, the last meaning all used up, and have
    // to fit in 8 bits, so 255 components are the limit.
    if (pattern.components.size() > PositionMask)
        throw FilterPatternError(original);
    return pattern;
}

FilterRules::FilterRules(const QList<QByteArray> &excludes, const QList<QByteArray> &includes)
    : m_excludeText(excludes)
    , m_includeText(includes)
{
    if (qsizetype(MaxPatterns) < excludes.size() || qsizetype(MaxPatterns) < includes.size())
        throw FilterPatternError(QByteArray());
    for (const QByteArray &text : excludes)
        m_lists[0].patterns.push_back(compile(text));
    for (const QByteArray &text : includes)
        m_lists[1].patterns.push_back(compile(text));
    for (const Pattern &p : m_lists[0].patterns)
        m_inForce += p.inForce;
    for (const Pattern &p : m_lists[1].patterns)
        m_includesInForce += p.inForce;
    m_inForce += m_includesInForce;
}

void FilterRules::closure(uint32_t list, uint32_t pattern, uint32_t position,
                          std::vector<uint32_t> &into) const
{
    const Pattern &p = m_lists[list].patterns[pattern];
    for (;;) {
        into.push_back(key(list, pattern, position));
        if (position >= p.components.size() || p.components[position].kind != Component::AnyDepth)
            return;
        ++position; // "**" may stand for no folder at all
    }
}

bool FilterRules::accepting(const Pattern &pattern, uint32_t position) const
{
    for (std::size_t i = position; i < pattern.components.size(); ++i)
        if (pattern.components[i].kind != Component::AnyDepth)
            return false;
    return true;
}

FilterState FilterRules::rootState() const
{
    FilterState state;
    for (uint32_t list = 0; list < 2; ++list) {
        const auto &patterns = m_lists[list].patterns;
        for (uint32_t k = 0; k < patterns.size(); ++k)
            if (patterns[k].inForce && !patterns[k].floating)
                closure(list, k, 0, state.positions);
    }
    std::sort(state.positions.begin(), state.positions.end());
    state.positions.erase(std::unique(state.positions.begin(), state.positions.end()),
                          state.positions.end());
    return state;
}

// Later hits overwrite earlier ones, so with "*.log" and "!keep.log" the name keep.log ends with
// pattern 1, negated. Positions for the subfolder are added even without a hit, since a deeper
// name may complete the pattern.
FilterMatch FilterRules::match(FilterList which, const FilterState &parent, QByteArrayView name,
                               bool isFolder, FilterState *child) const
{
    const uint32_t list = which == FilterList::Exclude ? 0 : 1;
    const auto &patterns = m_lists[list].patterns;
    FilterMatch result;
    // parent.positions is sorted by list, then pattern, then position.
    auto cursor = std::lower_bound(parent.positions.begin(), parent.positions.end(),
                                   key(list, 0, 0));
    std::vector<uint32_t> next;
    for (uint32_t k = 0; k < patterns.size(); ++k) {
        const Pattern &p = patterns[k];
        if (!p.inForce)
            continue;
        bool hit = false;
        if (p.floating) {
            hit = globMatch(p.components.front().glob, name);
        } else {
            const uint32_t here = key(list, k, 0);
            // Patterns and keys both ascend, so the cursor never goes back and one pass serves the
            // whole list.
            while (cursor != parent.positions.end() && keyPattern(*cursor) < here)
                ++cursor;
            next.clear();
            for (; cursor != parent.positions.end() && keyPattern(*cursor) == here; ++cursor) {
                const uint32_t position = *cursor & PositionMask;
                if (position >= p.components.size())
                    continue;
                const Component &c = p.components[position];
                // A "**" takes the name and stays in place, ready for more; a glob that matches
                // moves on by one.
                if (c.kind == Component::AnyDepth)
                    closure(list, k, position, next);
                else if (globMatch(c.glob, name))
                    closure(list, k, position + 1, next);
            }
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            for (uint32_t position : next)
                hit = hit || accepting(p, position & PositionMask);
            // Appending keeps the state sorted only because patterns come in order here and
            // decide() runs the exclude list, which has the lower keys, first.
            if (child)
                child->positions.insert(child->positions.end(), next.begin(), next.end());
        }
        if (hit && (!p.folderOnly || isFolder))
            result = {int(k), p.negated};
    }
    return result;
}

FilterVerdict FilterRules::decide(const FilterState &parent, QByteArrayView name, bool isFolder,
                                  FilterState *child) const
{
    FilterVerdict verdict;
    FilterState scratch;
    // A file has no state to pass on, so child is left untouched for it. For a folder it is
    // cleared before matching, so it must not be the parent's own state.
    FilterState *into = (child && isFolder) ? child : &scratch;
    into->positions.clear();
    into->included = parent.included;
    verdict.exclude = match(FilterList::Exclude, parent, name, isFolder, into);
    // Inside a folder the include list matched, every name is included: as with excludes,
    // nothing below a matched folder can be taken back.
    if (hasIncludes() && !parent.included) {
        verdict.include = match(FilterList::Include, parent, name, isFolder, into);
        if (isFolder && verdict.include.matched())
            into->included = true;
    }
    if (verdict.exclude.matched()) {
        // Without positions no pattern tied to the top, a "!" one included, can match below an
        // excluded folder.
        into->positions.clear();
        verdict.reported = false;
    } else if (!isFolder && hasIncludes()) {
        // The includes narrow files alone: a folder that matches none may still hold a file that
        // does.
        verdict.reported = parent.included || verdict.include.matched();
    }
    // Once the include list has decided for a folder, its positions are of no more use.
    if (into->included)
        into->positions.erase(std::remove_if(into->positions.begin(), into->positions.end(),
                                             [](uint32_t k) { return (k >> ListShift) == 1; }),
                              into->positions.end());
    return verdict;
}

FilterRules::Explanation FilterRules::explain(QByteArrayView path, bool isFolder) const
{
    Explanation result;
    // Empty parts and "." are skipped, so /a//./b and a/b give the same components; ".." is kept
    // as a name.
    for (const QByteArray &part : QByteArray(path.data(), path.size()).split('/'))
        if (!part.isEmpty() && part != ".")
            result.components.push_back(part);
    FilterState state = rootState();
    for (qsizetype i = 0; i < result.components.size(); ++i) {
        const bool last = i + 1 == result.components.size();
        const bool folder = !last || isFolder;
        FilterState next;
        const FilterVerdict verdict = decide(state, result.components[i], folder, &next);
        // The first excluded component decides for all below it, so the search ends here and the
        // verdict is that component's, even when it is not the last.
        if (verdict.exclude.matched()) {
            result.excluded = true;
            result.excludedAt = int(i);
            result.verdict = verdict;
            return result;
        }
        if (result.includedAt < 0 && !state.included && verdict.include.matched()) {
            result.includedAt = int(i);
            result.includePattern = verdict.include.pattern;
        }
        if (last)
            result.verdict = verdict;
        state = std::move(next);
    }
    return result;
}

} // namespace dirvane::watch
