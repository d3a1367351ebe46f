#pragma once

#include "core/MessageKind.h"

#include <span>

namespace dirvane::core {

// Every way loading a set-up or starting it can be refused or fail. One table gives each its
// message, the exit code of a run without a window, and whether trying again may help: the user
// unit restarts a run only for the failures that may pass.
enum class StartFailure {
    Internal, // the run could not be set up (signal handling, ...)
    Usage, // wrong command line
    IniMissing, // the configuration file does not exist or is a folder
    IniIncompatible, // a section missing or empty
    InvalidFolder, // the set-up's folder does not exist
    BadArgument, // argindex not an integer or outside the list
    NoFolder, // start check: no folder selected
    NoProgram, // start check: program path empty
    NoArgument, // start check: no argument chosen
    NoLogPath, // start check: log file path empty
    LogInside, // start check: log file inside the watched folder
    LogFile, // the log file cannot be written (start or stop line)
    CannotWatch, // the watch refused for a cause that may pass (the watch limit, ...)
    WatchDenied, // the folder cannot be read: permission denied
    NoDisplay, // the window was asked for, and there is no display
};

// Whether the same run may succeed later without anyone changing the set-up or the system.
enum class Persistence { Passing, Lasting };

struct StartFailureInfo
{
    StartFailure kind;
    int exitCode;
    Persistence persistence;
    // The message box that reports it and the box's words; null when the words are those of the
    // raised error, which the application's error display shows.
    MessageKind box;
    const char *message;
    // What the exit code means, as --help and the manual page list it.
    const char *meaning;
};

// The exit code of a run without a window that was stopped as asked (stop line written).
inline constexpr int StoppedExitCode = 0;
inline constexpr const char *StoppedMeaning
    = "stopped by SIGTERM, SIGINT or SIGHUP; the stop line is written";

// The whole table, in exit-code order.
std::span<const StartFailureInfo> startFailures();
const StartFailureInfo &startFailure(StartFailure kind);

} // namespace dirvane::core
