#pragma once

#include "watch/FilterRules.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace dirvane::core {

// The set-up's patterns made into rules. Raises watch::FilterPatternError naming the first
// pattern that cannot be read.
std::shared_ptr<const watch::FilterRules> compileFilters(const QList<QByteArray> &excludes,
                                                         const QList<QByteArray> &includes);

// Where a pattern stands, as the set-up names it: "exclude2", "include1"; empty when the pattern
// is in neither list.
QString patternKey(const QByteArray &pattern, const QList<QByteArray> &excludes,
                   const QList<QByteArray> &includes);

// `the pattern "a[b" (exclude2) cannot be read: a "[" without its "]", an unknown "[:class:]"
// or a "\" at its end`: what a refusal of an unreadable pattern says.
QString unreadablePatternText(const QByteArray &pattern, const QList<QByteArray> &excludes,
                              const QList<QByteArray> &includes);

// The line of a start that says what is filtered: "Filters in force: 3 patterns (2 exclude,
// 1 include)". Nothing (std::nullopt) without patterns, so a set-up without them starts as before.
std::optional<QString> filtersInForceLine(const watch::FilterRules &rules);

// The answer of the "test a path" field: which pattern decides for the path (relative to the
// watched folder, components separated by "/") and why.
QString explainPath(const watch::FilterRules &rules, const QByteArray &relativePath,
                    bool isFolder);

} // namespace dirvane::core
