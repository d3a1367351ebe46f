#pragma once

#include "watch/RegistrationOptions.h"
#include "watch/linux/FanotifyTree.h"

#include <QByteArray>
#include <string>
#include <unistd.h>

namespace dirvane::test {

// The service a real-folder suite runs on: inotify, or fanotify where the suite is built with
// DIRVANE_TEST_FANOTIFY. As root the service's default would be fanotify, so each build asks for
// the one it names.
#ifdef DIRVANE_TEST_FANOTIFY
inline constexpr bool OnFanotify = true;
#else
inline constexpr bool OnFanotify = false;
#endif
inline constexpr watch::Backend SuiteBackend
    = OnFanotify ? watch::Backend::Fanotify : watch::Backend::Inotify;

// Why the suite's service cannot watch root here; empty when it can.
inline std::string whyServiceCannotRun(const QByteArray &root)
{
    if (!OnFanotify)
        return {};
    QByteArray why;
    const int fd = watch::inotify::openFanotify(root, &why);
    if (fd < 0)
        return "fanotify cannot be had here: " + why.toStdString();
    ::close(fd);
    return {};
}

} // namespace dirvane::test
