#include "core/StartFailure.h"

#include <array>

namespace dirvane::core {

namespace {

using enum StartFailure;
using enum Persistence;
using enum MessageKind;

// A missing or broken set-up, or a refused start check, stays so until the user edits it: those
// are lasting. A folder or log file on a disk not mounted yet, the watch limit reached, a display
// still starting may pass.
constexpr std::array<StartFailureInfo, 15> Table {{
    {Internal, 1, Passing, Error, nullptr, "the run could not be set up"},
    {Usage, 2, Lasting, Error, nullptr, "wrong command line"},
    {IniMissing, 3, Lasting, Warning, "Ini file does not exists !",
     "the configuration file does not exist or is a folder"},
    {IniIncompatible, 4, Lasting, Error, "Configuration file incompatible",
     "the configuration file lacks its folder, events or actions section, or holds a filter "
     "pattern that cannot be read"},
    {InvalidFolder, 5, Passing, Error, nullptr, "the set-up's folder does not exist"},
    {BadArgument, 6, Lasting, Error, nullptr,
     "the set-up's argindex is not an entry of the argument list, or an option of the "
     "set-up has a value its key does not take"},
    {NoFolder, 7, Lasting, Error, "No folder selected to monitor",
     "start refused: no folder selected to monitor"},
    {NoProgram, 8, Lasting, Error,
     "You selected to run a program on event, enter the program full path and name",
     "start refused: the program to run has no path"},
    {NoArgument, 9, Lasting, Error, "You selected to use arguments, select an argument from list",
     "start refused: no argument selected"},
    {NoLogPath, 10, Lasting, Error,
     "You selected to write a log file on event, enter the log file full path and name",
     "start refused: the log file has no path"},
    {LogInside, 11, Lasting, Error, "Log file can't be inside the monitored path",
     "start refused: the log file lies inside the monitored folder"},
    {LogFile, 12, Passing, Error, nullptr, "the log file cannot be written (start or stop line)"},
    {CannotWatch, 13, Passing, Error, nullptr,
     "the folder cannot be watched for now (the watch limit reached, ...)"},
    {WatchDenied, 14, Lasting, Error, nullptr,
     "the folder cannot be watched: permission denied"},
    {NoDisplay, 15, Passing, Error, nullptr, "no display to open the window on"},
}};

// Row i must hold the kind whose value is i, and exit codes must strictly rise, so no two rows
// share one. Gaps between codes are allowed. The first row has no predecessor, hence the i > 0
// test.
constexpr bool inKindOrder()
{
    for (std::size_t i = 0; i < Table.size(); ++i)
        if (static_cast<std::size_t>(Table[i].kind) != i || (i > 0 && Table[i].exitCode <= Table[i - 1].exitCode))
            return false;
    return true;
}
// A new kind needs a row at its enum position and a larger array size. If only the size grows, the
// last row is zeroed, reads as Internal and stops the build.
static_assert(inKindOrder(), "one row per kind, in the enum's order and in exit-code order");

} // namespace

// The span stays valid for the whole run, since the table has static storage.
std::span<const StartFailureInfo> startFailures()
{
    return Table;
}

const StartFailureInfo &startFailure(StartFailure kind)
{
    // There is no range check: kind must be a declared enumerator. Example: LogInside has the
    // value 10, so row 10 is returned, with exit code 11.
    return Table[static_cast<std::size_t>(kind)];
}

} // namespace dirvane::core
