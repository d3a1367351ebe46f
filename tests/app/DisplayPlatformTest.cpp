#include "app/DisplayPlatform.h"

#include <QMap>
#include <gtest/gtest.h>

using dirvane::app::preferredPlatform;

TEST(DisplayPlatform, WaylandSessionsRunThroughXWaylandUnlessTheUserChose)
{
    struct Row
    {
        const char *what;
        QMap<QByteArray, QByteArray> env;
        QStringList arguments;
        QByteArray expected;
    };
    const Row rows[] = {
        {"X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, {}, ""},
        {"Wayland with XWayland", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {}, "xcb"},
        {"Wayland told by the session type", {{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}},
         {}, "xcb"},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, ""},
        {"the user's QT_QPA_PLATFORM",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}},
         {},
         ""},
        {"the user's -platform",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         {QStringLiteral("-platform"), QStringLiteral("wayland")},
         ""},
        {"no display at all", {}, {}, ""},
    };
    for (const Row &row : rows) {
        const auto env = [&](const char *name) { return row.env.value(QByteArray(name)); };
        EXPECT_EQ(preferredPlatform(env, row.arguments), row.expected) << row.what;
    }
}
