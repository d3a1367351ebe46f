/*
 * Checks two decisions made from an environment lookup and the argument list: which Qt platform to
 * ask for, and whether the platform in use will find a display. Both tests feed a table of rows
 * through lambdas that stand in for the environment and for the display probes, so the outcome
 * does not hang on the session the tests run in. An empty platform leaves the choice to Qt, and
 * the second function takes that value as its input.
 */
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
    // "xcb" needs both a sign of Wayland and a DISPLAY to reach the X server by; with
    // WAYLAND_DISPLAY alone the answer stays empty.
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
        // A variable the row does not set comes back as an empty QByteArray, so unset and empty
        // look alike to the code under test.
        const auto env = [&](const char *name) { return row.env.value(QByteArray(name)); };
        EXPECT_EQ(preferredPlatform(env, row.arguments), row.expected) << row.what;
    }
}

// Qt aborts when its platform finds no display; the program must say so first, in one line.
TEST(DisplayPlatform, TellsWhetherTheChosenPlatformFindsItsDisplay)
{
    struct Row
    {
        const char *what;
        QMap<QByteArray, QByteArray> env;
        QStringList arguments;
        QByteArray platform; // what preferredPlatform chose
        bool xAnswers;
        bool waylandAnswers;
        bool expected;
    };
    const QMap<QByteArray, QByteArray> wayland {{"WAYLAND_DISPLAY", "wayland-1"},
                                                {"XDG_RUNTIME_DIR", "/run/user/7"}};
    // In a list one answering entry is enough: "wayland;xcb" passes with X alone. Options after a
    // colon do not count: "xcb:nograb" still needs X, so a compositor's yes does not help it.
    const Row rows[] = {
        {"nothing answers", {}, {}, "", false, false, false},
        {"an X server", {{"DISPLAY", ":0"}}, {}, "", true, false, true},
        {"Qt's choice takes a compositor too", wayland, {}, "", false, true, true},
        {"xcb chosen, no X server", wayland, {}, "xcb", false, true, false},
        {"the user's list", {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {}, "", true, false, true},
        {"a platform's options", {{"QT_QPA_PLATFORM", "xcb:nograb"}}, {}, "", false, true, false},
        {"-platform beats the environment",
         {{"QT_QPA_PLATFORM", "xcb"}},
         {QStringLiteral("-platform"), QStringLiteral("wayland")},
         "",
         true,
         false,
         false},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, "", false, false,
         true},
        {"--platform vnc", {}, {QStringLiteral("--platform"), QStringLiteral("vnc")}, "", false,
         false, true},
    };
    for (const Row &row : rows) {
        const auto env = [&](const char *name) { return row.env.value(QByteArray(name)); };
        QByteArray socketAsked;
        const dirvane::app::DisplayProbes probes {
            [&](const QByteArray &) { return row.xAnswers; },
            [&](const QByteArray &path) {
                socketAsked = path;
                return row.waylandAnswers;
            }};
        EXPECT_EQ(dirvane::app::displayAnswers(env, row.arguments, row.platform, probes),
                  row.expected)
            << row.what;
        // Some rows never reach the Wayland probe. Where it is asked, the path must be
        // XDG_RUNTIME_DIR and WAYLAND_DISPLAY joined by a slash.
        if (!socketAsked.isEmpty() && row.env.contains("WAYLAND_DISPLAY")) {
            EXPECT_EQ(socketAsked, "/run/user/7/wayland-1") << row.what;
        }
    }
}
