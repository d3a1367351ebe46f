#pragma once

#include "config/IniFile.h"

#include <QString>
#include <QStringList>

namespace dirvane::core {
class Monitor;
}

namespace dirvane::config {

// A text that is not an integer: "'%s' is not a valid integer value".
class InvalidIntegerError : public Exception
{
public:
    using Exception::Exception;
};

// The integer of an argindex value: leading blanks skipped, an optional sign, then decimal digits,
// or hexadecimal digits after "$" or "0x". Raises InvalidIntegerError for anything else, an empty
// text or a number outside the int range.
int parseInteger(const QString &text);

// Writes the monitor's settings to the file, keeping its other content (the entry order of a new
// file: folder path and sub; the twelve events; exec, log, popup, desktop, arguments and, only when
// an argument is chosen, argindex; then [filters], only when a pattern is set; then [options],
// only with an option off its default or a key the file already holds). Values come from the controls, not from the action flags. With
// no folder selected, path is written empty (loading such a file keeps the folder then selected).
// IniFile::Save says how the file is written; a failure raises IniFileError
// "Unable to write to %s".
// FileName: the name's bytes; the QString forms take a typed or chosen name.
void SaveToIni(core::Monitor &monitor, const QByteArray &FileName);
void SaveToIni(core::Monitor &monitor, const QString &FileName);

// SaveToIni, then the blue live-log line "Monitoring Configuration saved as: " and the name: what
// the Save button does once its dialog has a name.
void SaveConfiguration(core::Monitor &monitor, const QByteArray &FileName);
void SaveConfiguration(core::Monitor &monitor, const QString &FileName);

// Applies the file through the monitor's settings operations, so every handler runs as if the
// user had made the change, then adds the blue "Monitoring Configuration loaded from: " line.
// An option the file does not hold takes its default.
// A missing folder, events or actions section shows the error box "Configuration file
// incompatible" and stops (what was applied before stays). Raises EInvalidFolder,
// InvalidIntegerError and core::EListError, leaving what was applied before the failing step,
// and InvalidOptionError for an [options] value no key takes, before anything is applied.
// The [options] section (config/Options.h) sets the monitor's registration options; a file
// without it sets their defaults.
void LoadFromIni(core::Monitor &monitor, const QByteArray &FileName);
void LoadFromIni(core::Monitor &monitor, const QString &FileName);

// Files dropped on the main window: each is loaded in turn while the Load button is enabled;
// otherwise the information box "Can't change configuration while monitoring !" is shown once and
// nothing is applied. An error raised by one file goes up and ends the drop; the files applied
// before it stay applied.
// The Load button's enabled state is the one the monitor keeps (btn7).
void DropFiles(core::Monitor &monitor, const QStringList &files);

} // namespace dirvane::config
