#include "config/Configuration.h"

#include "base/Escape.h"
#include "core/Filters.h"
#include "config/Options.h"
#include "core/Monitor.h"

#include <QFile>
#include <climits>
#include <functional>
#include <map>

namespace dirvane::config {

namespace {

QByteArray switchValue(bool on)
{
    return on ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// Only the one-character text "1" means on: "01", "true" or "yes" do not.
bool isOn(const QByteArray &value)
{
    return value == "1";
}

void incompatible(core::Monitor &monitor)
{
    monitor.refuse(core::StartFailure::IniIncompatible);
}

// exec and log: a non-empty value turns the box on and sets the path; an empty one clears the
// path first, then turns the box off.
void applyPathSwitch(core::Monitor &monitor, const IniFile &ini, core::ActionSwitch which,
                     void (core::Monitor::*setPath)(const QByteArray &))
{
    const core::ActionSwitchInfo &s = core::actionSwitchInfo(which);
    const QByteArray value = ini.ReadString(s.iniSection, s.iniKey);
    if (!value.isEmpty()) {
        monitor.setChecked(s.switchNumber, true);
        (monitor.*setPath)(value);
        monitor.*(s.flag) = true;
    } else {
        (monitor.*setPath)(QByteArray());
        monitor.setChecked(s.switchNumber, false);
        monitor.*(s.flag) = false;
    }
}

// The other switches: the box, then its flag, whether or not the box changed. Returns the state.
bool applyOnOffSwitch(core::Monitor &monitor, const IniFile &ini, core::ActionSwitch which)
{
    const core::ActionSwitchInfo &s = core::actionSwitchInfo(which);
    const bool on = isOn(ini.ReadString(s.iniSection, s.iniKey));
    monitor.setChecked(s.switchNumber, on);
    if (s.flag)
        monitor.*(s.flag) = on;
    return on;
}

// The box as "1"/"0", or for exec and log the field's path while the box is checked.
void writeSwitch(IniFile &ini, const core::Monitor &monitor, core::ActionSwitch which)
{
    const core::ActionSwitchInfo &s = core::actionSwitchInfo(which);
    const bool on = monitor.isChecked(s.switchNumber);
    if (!s.keyHoldsPath)
        ini.WriteString(s.iniSection, s.iniKey, switchValue(on));
    else if (!on)
        ini.WriteString(s.iniSection, s.iniKey, QByteArray());
    else
        ini.WriteString(s.iniSection, s.iniKey,
                        which == core::ActionSwitch::RunProgram ? monitor.programPathBytes()
                                                                : monitor.logPathBytes());
}

// The two pattern lists of [filters] and the prefix of their keys.
struct FilterKeys
{
    const char *prefix;
    const QList<QByteArray> &(core::Monitor::*patterns)() const;
};
const FilterKeys filterLists[] = {
    {"exclude", &core::Monitor::excludePatterns},
    {"include", &core::Monitor::includePatterns},
};

// The number of a key "<prefix>N" (N from 1), or 0 for any other key. Names are compared
// without regard to letter case, as every key of the file.
int filterKeyNumber(const QByteArray &key, const char *prefix)
{
    const QByteArray folded = key.trimmed().toLower();
    if (!folded.startsWith(prefix))
        return 0;
    const QByteArray digits = folded.mid(qsizetype(qstrlen(prefix)));
    if (digits.isEmpty() || digits.startsWith('0'))
        return 0;
    for (char c : digits)
        if (c < '0' || c > '9')
            return 0;
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok ? n : 0;
}

// Patterns are written only when one is set, so a set-up without them is saved as ever. Keys
// beyond the lists' new lengths go: a pattern removed in the window must not come back on load.
void writeFilters(IniFile &ini, const core::Monitor &monitor)
{
    for (const FilterKeys &list : filterLists) {
        const QList<QByteArray> &patterns = (monitor.*list.patterns)();
        for (qsizetype i = 0; i < patterns.size(); ++i)
            ini.WriteString("filters", list.prefix + QByteArray::number(i + 1), patterns[i]);
        for (const QByteArray &key : ini.ReadSection("filters"))
            if (filterKeyNumber(key, list.prefix) > patterns.size())
                ini.DeleteKey("filters", key);
    }
}

// The patterns of one list in the order of their numbers; gaps left by hand edits close up.
QList<QByteArray> readFilterList(const IniFile &ini, const char *prefix)
{
    std::map<int, QByteArray> numbered;
    for (const QByteArray &key : ini.ReadSection("filters"))
        if (const int n = filterKeyNumber(key, prefix))
            numbered.emplace(n, ini.ReadString("filters", key));
    QList<QByteArray> patterns;
    for (const auto &[n, value] : numbered)
        if (!value.trimmed().isEmpty())
            patterns.push_back(value);
    return patterns;
}

} // namespace

// Accepts leading spaces, one sign, then decimal digits, or hexadecimal ones after $ or 0x: "$1F"
// gives 31 and "-0x10" gives -16. Anything else, a trailing space included, throws
// InvalidIntegerError.
int parseInteger(const QString &text)
{
    auto invalid = [&] {
        return InvalidIntegerError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches empty text, a lone sign and a prefix without digits, which would otherwise pass as
    // 0.
    if (i == text.size())
        throw invalid();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            throw invalid();
        value = value * base + digit;
        // Lets 2147483648 through because "-2147483648" is valid; the range check after the sign
        // is applied rejects it when positive. Stopping here also keeps long input from
        // overflowing the 64-bit value.
        if (value > qint64(INT_MAX) + 1)
            throw invalid();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        throw invalid();
    return int(value);
}

void SaveToIni(core::Monitor &monitor, const QString &FileName)
{
    SaveToIni(monitor, QFile::encodeName(FileName));
}

void SaveToIni(core::Monitor &monitor, const QByteArray &FileName)
{
    // A set-up that its own load would refuse is not written: nothing is lost, the file stays.
    core::checkedFilters(monitor.excludePatterns(), monitor.includePatterns());
    IniFile ini(FileName);
    ini.WriteString("folder", "path", core::itemPathBytes(monitor.selectedFolder()));
    writeSwitch(ini, monitor, core::ActionSwitch::SubFolders);
    for (const core::EventKindInfo &kind : core::eventKinds())
        ini.WriteString("events", kind.iniKey, switchValue(monitor.isChecked(kind.switchNumber)));
    writeSwitch(ini, monitor, core::ActionSwitch::RunProgram);
    writeSwitch(ini, monitor, core::ActionSwitch::WriteLog);
    writeSwitch(ini, monitor, core::ActionSwitch::Popup);
    writeSwitch(ini, monitor, core::ActionSwitch::DesktopAlert);
    writeSwitch(ini, monitor, core::ActionSwitch::Arguments);
    if (monitor.argumentChoice() >= 0)
        ini.WriteString("actions", "argindex", QByteArray::number(monitor.argumentChoice()));
    writeFilters(ini, monitor);
    // Catching up is a setting of the window's; the rest of the options go with the registration.
    watch::RegistrationOptions options = monitor.registrationOptions();
    options.catchUp = monitor.catchUp();
    writeOptions(ini, options);
    ini.Save();
}

void SaveConfiguration(core::Monitor &monitor, const QString &FileName)
{
    SaveConfiguration(monitor, QFile::encodeName(FileName));
}

void SaveConfiguration(core::Monitor &monitor, const QByteArray &FileName)
{
    SaveToIni(monitor, FileName);
    // Comes after the save, so an exception from SaveToIni leaves no line claiming success.
    monitor.blueLine(QStringLiteral("Monitoring Configuration saved as: ")
                     + base::escapeName(QByteArrayView(FileName)));
}

void LoadFromIni(core::Monitor &monitor, const QString &FileName)
{
    LoadFromIni(monitor, QFile::encodeName(FileName));
}

void LoadFromIni(core::Monitor &monitor, const QByteArray &FileName)
{
    const IniFile ini(FileName);

    if (!ini.SectionExists("folder"))
        return incompatible(monitor);
    // [filters] is optional: without it no pattern is in force. A pattern that cannot be read
    // refuses the file before anything of it is applied, and the message says which one.
    const QList<QByteArray> excludes = readFilterList(ini, "exclude");
    const QList<QByteArray> includes = readFilterList(ini, "include");
    try {
        core::compileFilters(excludes, includes);
    } catch (const watch::FilterPatternError &error) {
        monitor.refuse(core::StartFailure::IniIncompatible, std::nullopt,
                       core::unreadablePatternText(error.pattern(), excludes, includes));
        return;
    }
    // Checked before anything is applied: a value no key takes leaves the set-up as it was.
    const watch::RegistrationOptions options = readOptions(ini);
    // An empty path is what a set-up saved without a folder holds: it keeps the current folder.
    const QByteArray path = ini.ReadString("folder", "path");
    if (!path.isEmpty())
        monitor.selectFolderPath(path);
    applyOnOffSwitch(monitor, ini, core::ActionSwitch::SubFolders);

    if (!ini.SectionExists("events"))
        return incompatible(monitor);
    for (const core::EventKindInfo &kind : core::eventKinds())
        monitor.setChecked(kind.switchNumber, isOn(ini.ReadString("events", kind.iniKey)));

    if (!ini.SectionExists("actions"))
        return incompatible(monitor);
    applyPathSwitch(monitor, ini, core::ActionSwitch::RunProgram,
                    &core::Monitor::setProgramPathBytes);
    applyPathSwitch(monitor, ini, core::ActionSwitch::WriteLog, &core::Monitor::setLogPathBytes);
    applyOnOffSwitch(monitor, ini, core::ActionSwitch::Popup);
    applyOnOffSwitch(monitor, ini, core::ActionSwitch::DesktopAlert);
    // The argument list stays as it is unless the switch is on.
    if (applyOnOffSwitch(monitor, ini, core::ActionSwitch::Arguments))
        monitor.checkArgument(
            parseInteger(QString::fromUtf8(ini.ReadString("actions", "argindex"))));

    monitor.setExcludePatterns(excludes);
    monitor.setIncludePatterns(includes);
    monitor.setRegistrationOptions(options);
    monitor.setCatchUp(options.catchUp);

    monitor.blueLine(QStringLiteral("Monitoring Configuration loaded from: ")
                     + base::escapeName(QByteArrayView(FileName)));
}

void DropFiles(core::Monitor &monitor, const QStringList &files)
{
    // The Load button is asked before each file, as the window's drop handler does.
    for (const QString &file : files) {
        if (!monitor.isEnabled(core::Control::btn7)) {
            monitor.showMessage(core::MessageKind::Information,
                                QStringLiteral("Can't change configuration while monitoring !"));
            // Leaves the whole loop, so the message appears once and the remaining files are
            // skipped.
            return;
        }
        // Files are applied in turn, each over the one before, so the last decides. A later file
        // with an empty folder path keeps the folder that an earlier one selected.
        LoadFromIni(monitor, file);
    }
}

} // namespace dirvane::config
