#pragma once

#include "FakeChangeService.h"
#include "Files.h"
#include "RecordingView.h"
#include "TestUtil.h"
#include "core/Monitor.h"
#include "core/TimeStamp.h"
#include "watch/FileAttributes.h"

#include <QDir>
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
        return dirvane::test::readAll(file, "<missing>");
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
    RecordingView view;
    core::Monitor monitor {nullptr, &service};
    std::vector<std::string> errors;
};

// A monitor beside a folder "Data" with a subfolder "Logs", a sibling "Database" whose name starts
// like it, and a folder "outside": where a log file may and may not go.
class DataFoldersFixture : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        QDir(dir.path()).mkpath("Data/Logs");
        QDir(dir.path()).mkpath("Database");
        QDir(dir.path()).mkpath("outside");
    }
};

} // namespace dirvane::test
