#include "config/Configuration.h"

#include "base/Escape.h"
#include "config/Options.h"
#include "core/Monitor.h"

#include <QFile>
#include <climits>
#include <functional>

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
void applyPathSwitch(core::Monitor &monitor, int chkNumber, const QByteArray &value,
                     void (core::Monitor::*setPath)(const QByteArray &), bool core::Monitor::*flag)
{
    if (!value.isEmpty()) {
        monitor.setChecked(chkNumber, true);
        (monitor.*setPath)(value);
        monitor.*flag = true;
    } else {
        (monitor.*setPath)(QByteArray());
        monitor.setChecked(chkNumber, false);
        monitor.*flag = false;
    }
}

} // namespace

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
    IniFile ini(FileName);
    ini.WriteString("folder", "path", core::itemPathBytes(monitor.selectedFolder()));
    ini.WriteString("folder", "sub", switchValue(monitor.isChecked(1)));
    for (const core::EventKindInfo &kind : core::eventKinds())
        ini.WriteString("events", kind.iniKey, switchValue(monitor.isChecked(kind.switchNumber)));
    ini.WriteString("actions", "exec",
                    monitor.isChecked(2) ? monitor.programPathBytes() : QByteArray());
    ini.WriteString("actions", "log",
                    monitor.isChecked(3) ? monitor.logPathBytes() : QByteArray());
    ini.WriteString("actions", "popup", switchValue(monitor.isChecked(4)));
    ini.WriteString("actions", "desktop", switchValue(monitor.isChecked(17)));
    ini.WriteString("actions", "arguments", switchValue(monitor.isChecked(18)));
    if (monitor.argumentChoice() >= 0)
        ini.WriteString("actions", "argindex", QByteArray::number(monitor.argumentChoice()));
    writeOptions(ini, monitor.registrationOptions());
    ini.Save();
}

void SaveConfiguration(core::Monitor &monitor, const QString &FileName)
{
    SaveConfiguration(monitor, QFile::encodeName(FileName));
}

void SaveConfiguration(core::Monitor &monitor, const QByteArray &FileName)
{
    SaveToIni(monitor, FileName);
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
    // Checked before anything is applied: a value no key takes leaves the set-up as it was.
    const watch::RegistrationOptions options = readOptions(ini);
    // An empty path is what a set-up saved without a folder holds: it keeps the current folder.
    const QByteArray path = ini.ReadString("folder", "path");
    if (!path.isEmpty())
        monitor.selectFolderPath(path);
    monitor.setChecked(1, isOn(ini.ReadString("folder", "sub")));

    if (!ini.SectionExists("events"))
        return incompatible(monitor);
    for (const core::EventKindInfo &kind : core::eventKinds())
        monitor.setChecked(kind.switchNumber, isOn(ini.ReadString("events", kind.iniKey)));

    if (!ini.SectionExists("actions"))
        return incompatible(monitor);
    applyPathSwitch(monitor, 2, ini.ReadString("actions", "exec"),
                    &core::Monitor::setProgramPathBytes, &core::Monitor::ExecEnabled);
    applyPathSwitch(monitor, 3, ini.ReadString("actions", "log"), &core::Monitor::setLogPathBytes,
                    &core::Monitor::LogEnabled);
    const bool popup = isOn(ini.ReadString("actions", "popup"));
    monitor.setChecked(4, popup);
    monitor.PopupEnabled = popup;
    const bool alert = isOn(ini.ReadString("actions", "desktop"));
    monitor.setChecked(17, alert);
    monitor.AlertEnabled = alert;
    if (isOn(ini.ReadString("actions", "arguments"))) {
        monitor.setChecked(18, true);
        monitor.ArgsEnabled = true;
        monitor.checkArgument(
            parseInteger(QString::fromUtf8(ini.ReadString("actions", "argindex"))));
    } else {
        monitor.setChecked(18, false);
        monitor.ArgsEnabled = false;
    }
    monitor.setRegistrationOptions(options);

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
            return;
        }
        LoadFromIni(monitor, file);
    }
}

} // namespace dirvane::config
