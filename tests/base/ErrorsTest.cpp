/*
 * Checks how errors become the text a user sees: the punctuation rule, the guard that catches
 * exceptions and passes them to the installed display, and the fallback to standard error when
 * none is installed. The display is process-wide, so the fixture removes its own after each test,
 * and the last test relies on that.
 */
#include "base/Errors.h"

#include "base/Version.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

using namespace dirvane;

namespace {

class ErrorDisplayFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        setErrorDisplay([this](const QString &text) { shown.append(text); });
    }
    void TearDown() override { setErrorDisplay({}); }

    QStringList shown;
};

} // namespace

// The last character decides: "I/O error 5" ends in a digit and gains a stop, "(15)" ends in a
// bracket and does not. An empty message stays empty.
TEST(ErrorDisplayText, AddsAFullStopOnlyAfterALetterOrDigit)
{
    const struct
    {
        QString message, shown;
    } cases[] = {
        {"Invalid folder", "Invalid folder."},
        {"List index out of bounds (15)", "List index out of bounds (15)"},
        {"Done.", "Done."},
        {"Really!", "Really!"},
        {"I/O error 5", "I/O error 5."},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorDisplayText(c.message), c.shown) << c.message.toStdString();
}

TEST_F(ErrorDisplayFixture, RunGuardedHandsEveryKindOfErrorToTheDisplay)
{
    EXPECT_TRUE(runGuarded([] {}));
    EXPECT_FALSE(runGuarded([] { throw Exception(QStringLiteral("Invalid folder")); }));
    EXPECT_FALSE(runGuarded([] { throw std::runtime_error("disk on fire"); }));
    // An int carries no message, so a fixed text is shown.
    EXPECT_FALSE(runGuarded([] { throw 42; }));
    EXPECT_EQ(shown, (QStringList {"Invalid folder.", "disk on fire.", "Unknown error."}));
}

TEST_F(ErrorDisplayFixture, HandleExceptionWithoutAnErrorShowsNothing)
{
    HandleException(nullptr);
    EXPECT_TRUE(shown.isEmpty());
}

// Without a display (before the window exists, or in a tool) the error box goes to standard
// error as its title and text.
TEST(ErrorDisplay, WithoutADisplayTheBoxGoesToStandardError)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Keeps the real standard error so it can be restored before any check reports a failure.
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    runGuarded([] { throw Exception(QStringLiteral("Invalid folder")); });
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    ::close(pipeFds[1]);
    char buffer[256];
    // Both write ends are closed by now, so the read returns zero instead of blocking if nothing
    // was written.
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(QByteArray(buffer, n), QByteArray(base::ApplicationTitle) + ": Invalid folder.\n");
}
