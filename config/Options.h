#pragma once

#include "base/Errors.h"
#include "watch/RegistrationOptions.h"

#include <QByteArray>
#include <span>

namespace dirvane::config {

class IniFile;

// A value of the [options] section that the key does not take.
class InvalidOptionError : public Exception
{
public:
    using Exception::Exception;
};

// The keys of the [options] section: what each one means to a registration, its value when
// absent, and how it reads and writes. A set-up without the section behaves as before, and one
// whose options are all at their defaults is saved without them.
struct OptionKey
{
    const char *key;
    const char *defaultValue;
    // The words the key takes, for the error that names them.
    const char *values;
    // False for a text the key does not take.
    bool (*apply)(const QByteArray &value, watch::RegistrationOptions &options);
    QByteArray (*value)(const watch::RegistrationOptions &options);
};

std::span<const OptionKey> optionKeys();

// The options of the file (defaults for keys it lacks); raises InvalidOptionError for a value a
// key does not take, naming the key and the values it takes.
watch::RegistrationOptions readOptions(const IniFile &ini);
// Writes each key that differs from its default, or that the file already holds.
void writeOptions(IniFile &ini, const watch::RegistrationOptions &options);

} // namespace dirvane::config
