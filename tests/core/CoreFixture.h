#pragma once

#include "FakeChangeService.h"
#include "TestUtil.h"
#include "core/Monitor.h"
#include "core/TimeStamp.h"
#include "watch/FileAttributes.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dirvane::test {

// The name the window gives the control's widget: expectations read as the user sees them.
inline std::string controlName(core::Control control)
{
    using core::Control;
    if (const int n = core::checkBoxNumber(control))
        return "chk" + std::to_string(n);
    switch (control) {
    case Control::tv1:
        return "tv1";
    case Control::edt1:
        return "edt1";
    case Control::edt2:
        return "edt2";
    case Control::cbb1:
        return "cbb1";
    case Control::btn1:
        return "btn1";
    case Control::btn4:
        return "btn4";
    case Control::btn5:
        return "btn5";
    case Control::btn6:
        return "btn6";
    case Control::btn7:
        return "btn7";
    case Control::prgrsbr1:
        return "prgrsbr1";
    default:
        return "?";
    }
}

// Records what the monitor asks of the screen; modal boxes are answered at once, and the popup
// runs a short nested event loop, as the real one does while it waits for the user.
class FakeMonitorView : public core::MonitorView
{
public:
    std::vector<std::string> calls;
    // Runs inside the popup's nested loop (before it closes).
    std::function<void()> whilePopupOpen;

    void showMessage(core::MessageKind kind, const QString &text) override
    {
        static const char *const names[] = {"Error", "Warning", "Information"};
        calls.push_back(std::string("message ") + names[int(kind)] + ": " + text.toStdString());
    }
    void focusControl(core::Control control) override
    {
        calls.push_back("focus " + controlName(control));
    }
    void controlChanged(core::Control control) override
    {
        changed.push_back(controlName(control));
    }
    void showPopUp(const QString &text) override
    {
        calls.push_back("popup " + text.toStdString());
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            if (whilePopupOpen)
                whilePopupOpen();
            loop.quit();
        });
        loop.exec();
    }
    void showDesktopAlert(const QString &text) override
    {
        calls.push_back("alert " + text.toStdString());
    }

    std::vector<std::string> changed;
};

// The time every test sees: 2024-03-05 14:22:01 UTC, printed by the C locale.
inline constexpr std::time_t FixedTime = 1709648521;
inline const QString FixedStamp = QStringLiteral("03/05/24 14:22:01");

inline void useFixedClock(std::time_t t = FixedTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::setlocale(LC_TIME, "C");
    core::setClock([t] { return std::chrono::system_clock::from_time_t(t); });
}

// A temporary folder and the helpers that make and read files in it.
class TempFolderFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray bytes(const QString &name) const { return QFile::encodeName(path(name)); }
    // Writes a file under the temporary folder and returns its path.
    QString makeFile(const QString &name, const QByteArray &content = {}) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
};

// A monitor on a fake change service and a fake view, the clock fixed and a temporary folder.
class MonitorFixture : public TempFolderFixture
{
protected:
    void SetUp() override
    {
        TempFolderFixture::SetUp();
        useFixedClock();
        monitor.setView(&view);
        setErrorDisplay([this](const QString &text) { errors.push_back(text.toStdString()); });
    }
    void TearDown() override
    {
        core::setClock({});
        watch::setFileAttributeReader({});
        setErrorDisplay({});
    }

    // Lines added to the live log since `from`, each prefixed with the colour it is shown in:
    // K black, G green, B blue, R red, N the amber of watch notices.
    QStringList logSince(qsizetype from = 0) const
    {
        QStringList out;
        core::LiveLog &log = const_cast<core::Monitor &>(monitor).liveLog();
        for (qsizetype i = from; i < log.count(); ++i)
            out << colourName(core::lineColorRgb(log.color(i))) + QLatin1Char(' ') + log.text(i);
        return out;
    }
    static QString colourName(uint32_t rgb)
    {
        switch (rgb) {
        case 0x000000:
            return QStringLiteral("K");
        case 0x008000:
            return QStringLiteral("G");
        case 0x0000FF:
            return QStringLiteral("B");
        case 0xFF0000:
            return QStringLiteral("R");
        case 0xA06000:
            return QStringLiteral("N");
        }
        return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
    }
    // Runs a handler as the window does: errors go to the error display.
    bool guarded(const std::function<void()> &fn) { return runGuarded(fn); }

    FakeChangeService service;
    FakeMonitorView view;
    core::Monitor monitor {nullptr, &service};
    std::vector<std::string> errors;
};

} // namespace dirvane::test
