// Replays the inputs with which the translator's fuzz target once found a fault: each must now
// keep every rule of the program runner (and, in the sanitizer build, touch no memory it should
// not).
#include "fuzz/TranslatorProgram.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using dirvane::watch::inotify::fuzz::TranslatorProgram;

TEST(TranslatorCorpus, FoundCasesKeepEveryRule)
{
    // DIRVANE_CORPUS names another folder, DIRVANE_TRACE_CORPUS prints each step: to read a case.
    const QDir folder(
        qEnvironmentVariable("DIRVANE_CORPUS", QStringLiteral(DIRVANE_TRANSLATOR_CORPUS)));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    TranslatorProgram::trace = qEnvironmentVariableIsSet("DIRVANE_TRACE_CORPUS");
    ASSERT_FALSE(names.isEmpty()) << "no corpus in " << folder.path().toStdString();
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(TranslatorProgram::run(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                         size_t(bytes.size())),
                  "")
            << name.toStdString();
    }
}
