/*
 * Translates between backends and their set-up words through a single table, so a new row serves
 * both directions.
 */
#include "watch/RegistrationOptions.h"

namespace dirvane::watch {

namespace {
struct BackendWord
{
    Backend backend;
    const char *word;
};
constexpr BackendWord BackendWords[] = {
    {Backend::Auto, "auto"},
    {Backend::Inotify, "inotify"},
    {Backend::Fanotify, "fanotify"},
};
} // namespace

QByteArray backendName(Backend backend)
{
    for (const BackendWord &w : BackendWords)
        if (w.backend == backend)
            return w.word;
    // Reached only for a value that has no row.
    return "auto";
}

// The comparison is exact, case included; on false, *backend is left untouched.
bool parseBackend(const QByteArray &text, Backend *backend)
{
    for (const BackendWord &w : BackendWords)
        if (text == w.word) {
            *backend = w.backend;
            return true;
        }
    return false;
}

} // namespace dirvane::watch
