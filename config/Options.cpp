#include "config/Options.h"

#include "config/IniFile.h"

namespace dirvane::config {

namespace {
constexpr char Section[] = "options";

const OptionKey Keys[] = {
    {"backend", "auto", "auto, inotify or fanotify",
     [](const QByteArray &value, watch::RegistrationOptions &options) {
         return watch::parseBackend(value, &options.backend);
     },
     [](const watch::RegistrationOptions &options) { return watch::backendName(options.backend); }},
    // Like every switch of a set-up, only the text "1" turns it on; any other text is off.
    {"catchup", "0", "0 or 1",
     [](const QByteArray &value, watch::RegistrationOptions &options) {
         options.catchUp = value == "1";
         return true;
     },
     [](const watch::RegistrationOptions &options) {
         return options.catchUp ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
     }},
};
} // namespace

std::span<const OptionKey> optionKeys()
{
    return Keys;
}

watch::RegistrationOptions readOptions(const IniFile &ini)
{
    watch::RegistrationOptions options;
    for (const OptionKey &key : Keys) {
        const QByteArray value
            = ini.ValueExists(Section, key.key) ? ini.ReadString(Section, key.key)
                                                : QByteArray(key.defaultValue);
        if (!key.apply(value, options))
            throw InvalidOptionError(QStringLiteral("'%1' is not a valid value of %2 in [%3]: "
                                                    "it takes %4")
                                         .arg(QString::fromUtf8(value), QLatin1String(key.key),
                                              QLatin1String(Section), QLatin1String(key.values)));
    }
    return options;
}

void writeOptions(IniFile &ini, const watch::RegistrationOptions &options)
{
    for (const OptionKey &key : Keys) {
        const QByteArray value = key.value(options);
        if (value != key.defaultValue || ini.ValueExists(Section, key.key))
            ini.WriteString(Section, key.key, value);
    }
}

} // namespace dirvane::config
