// Drives the inotify translator with random programs of tree changes and records (see
// TranslatorProgram.h) and stops at the first broken rule.
#include "fuzz/TranslatorProgram.h"

#include <cstdio>
#include <cstdlib>

// DIRVANE_TRACE_CORPUS=1 prints each step and notification of the inputs run: to read a case,
// run the target on its file alone.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dirvane::watch::inotify::fuzz::TranslatorProgram::trace
        = std::getenv("DIRVANE_TRACE_CORPUS") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string failure = dirvane::watch::inotify::fuzz::TranslatorProgram::run(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "translator: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
