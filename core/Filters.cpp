/*
 * Turns the exclude and include pattern lists into one rule set and puts into words what those
 * rules do. The matching itself happens in FilterRules: explainPath asks it for an explanation and
 * only translates the indexes it gets back into sentences. Patterns are counted from 1 in the
 * texts and from 0 in the lists, and both patterns and paths are escaped before they are shown.
 * Nothing here keeps state between calls.
 */
#include "core/Filters.h"

#include "base/Escape.h"

namespace dirvane::core {

using watch::FilterList;
using watch::FilterRules;

std::shared_ptr<const FilterRules> compileFilters(const QList<QByteArray> &excludes,
                                                  const QList<QByteArray> &includes)
{
    return std::make_shared<const FilterRules>(excludes, includes);
}

QString patternKey(const QByteArray &pattern, const QList<QByteArray> &excludes,
                   const QList<QByteArray> &includes)
{
    // Excludes are searched first and indexOf finds the first equal entry, so a pattern that
    // stands twice gets the earliest key: with excludes "*.o", "a[b", the pattern "a[b" is at
    // index 1 and becomes "exclude2".
    if (const qsizetype i = excludes.indexOf(pattern); i >= 0)
        return QStringLiteral("exclude%1").arg(i + 1);
    if (const qsizetype i = includes.indexOf(pattern); i >= 0)
        return QStringLiteral("include%1").arg(i + 1);
    return {};
}

QString unreadablePatternText(const QByteArray &pattern, const QList<QByteArray> &excludes,
                              const QList<QByteArray> &includes)
{
    const QString key = patternKey(pattern, excludes, includes);
    // Both values go into one arg() call, which fills the places in a single pass; chained calls
    // would take a "%2" inside the pattern for a place of their own.
    return QStringLiteral("the pattern \"%1\"%2 cannot be read: a \"[\" without its \"]\", an "
                          "unknown \"[:class:]\" or a \"\\\" at its end")
        .arg(base::escapeName(QByteArrayView(pattern)),
             key.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(key));
}

std::optional<QString> filtersInForceLine(const FilterRules &rules)
{
    if (rules.isEmpty())
        return std::nullopt;
    const int n = rules.patternCount();
    return QStringLiteral("Filters in force: %1 pattern%2 (%3 exclude, %4 include)")
        .arg(n)
        .arg(n == 1 ? QString() : QStringLiteral("s"))
        .arg(rules.excludeCount())
        .arg(rules.includeCount());
}

namespace {

QString quoted(const QByteArray &text)
{
    return QStringLiteral("\"") + base::escapeName(QByteArrayView(text)) + QStringLiteral("\"");
}

QString patternName(const FilterRules &rules, FilterList list, int index)
{
    // The pattern text goes in last, so a "%1" within it is not replaced by a later arg(). The
    // index must be valid for the list; callers pass only indexes of patterns that matched.
    return QStringLiteral("%1%2 %3")
        .arg(list == FilterList::Exclude ? QStringLiteral("exclude") : QStringLiteral("include"))
        .arg(index + 1)
        .arg(quoted(rules.patterns(list)[index]));
}

QByteArray joined(const QList<QByteArray> &components, int upTo)
{
    QByteArray path;
    // upTo is inclusive: for "src", "lib", "a.c" and upTo 1 the result is "src/lib".
    for (int i = 0; i <= upTo && i < components.size(); ++i) {
        if (i > 0)
            path += '/';
        path += components[i];
    }
    return path;
}

} // namespace

QString explainPath(const FilterRules &rules, const QByteArray &relativePath, bool isFolder)
{
    const FilterRules::Explanation e = rules.explain(relativePath, isFolder);
    if (e.components.isEmpty())
        return QStringLiteral("The watched folder itself is always watched.");
    // The index of the path's own component; a smaller excludedAt or includedAt means a folder
    // above it decided. For "src/lib/a.c" it is 2.
    const int last = int(e.components.size()) - 1;
    const QString what = isFolder ? QStringLiteral("folder") : QStringLiteral("file");
    if (e.excluded) {
        const QByteArray at = joined(e.components, e.excludedAt);
        const QString by = patternName(rules, FilterList::Exclude, e.verdict.exclude.pattern);
        if (e.excludedAt < last)
            return QStringLiteral("Not watched: the folder %1 above it matches %2; nothing in "
                                  "it is watched or reported.")
                .arg(quoted(at), by);
        if (isFolder)
            return QStringLiteral("Not watched: the folder matches %1; it costs no watch and "
                                  "nothing in it is reported.")
                .arg(by);
        return QStringLiteral("Not reported: the file matches %1.").arg(by);
    }
    QString answer;
    const watch::FilterMatch &exclude = e.verdict.exclude;
    // The path is not excluded at this point, so an exclude-list match here is one that takes it
    // back in. The sentence only opens the answer; the includes still decide about a file.
    if (exclude.pattern >= 0)
        answer = QStringLiteral("%1 matches %2, which takes it back in. ")
                     .arg(what == QLatin1String("file") ? QStringLiteral("The file")
                                                        : QStringLiteral("The folder"),
                          patternName(rules, FilterList::Exclude, exclude.pattern));
    else if (rules.excludeCount() > 0)
        answer = QStringLiteral("No exclude pattern matches it or a folder above it. ");
    // Must come before the include checks, or a folder that matches no include would be called not
    // reported.
    if (isFolder)
        return answer + QStringLiteral("Watched: includes limit files only.");
    if (!rules.hasIncludes())
        return answer + QStringLiteral("Reported.");
    if (e.includedAt >= 0) {
        const QByteArray at = joined(e.components, e.includedAt);
        const QString by = patternName(rules, FilterList::Include, e.includePattern);
        return answer
            + (e.includedAt == last
                   ? QStringLiteral("Reported: the file matches %1.").arg(by)
                   : QStringLiteral("Reported: the folder %1 above it matches %2.")
                         .arg(quoted(at), by));
    }
    // Reached only when no component was included, so an include-list match here is one that
    // leaves the file out.
    if (e.verdict.include.pattern >= 0)
        return answer
            + QStringLiteral("Not reported: %1 leaves it out.")
                  .arg(patternName(rules, FilterList::Include, e.verdict.include.pattern));
    return answer + QStringLiteral("Not reported: no include pattern matches it or a folder "
                                   "above it.");
}

} // namespace dirvane::core
