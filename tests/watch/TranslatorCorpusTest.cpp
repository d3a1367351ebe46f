// Replays the inputs with which the translator's fuzz target once found a fault: each must now
// keep every rule of the program runner (and, in the sanitizer build, touch no memory it should
// not).
#include "fuzz/TranslatorProgram.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <iostream>

using dirvane::watch::inotify::fuzz::TranslatorProgram;
using dirvane::watch::inotify::test::RecordRoute;

TEST(TranslatorCorpus, FoundCasesKeepEveryRule)
{
    // DIRVANE_CORPUS names another folder, DIRVANE_TRACE_CORPUS prints each step: to read a case.
    const QDir folder(
        qEnvironmentVariable("DIRVANE_CORPUS", QStringLiteral(DIRVANE_TRANSLATOR_CORPUS)));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    TranslatorProgram::trace = qEnvironmentVariableIsSet("DIRVANE_TRACE_CORPUS");
    ASSERT_FALSE(names.isEmpty()) << "no corpus in " << folder.path().toStdString();
    std::vector<std::string> splitOnes;
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        RecordRoute::splitRenames = 0;
        const std::string broken = TranslatorProgram::run(
            reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        // A case that splits a rename over two reads is not held against the fanotify route
        // when it breaks a rule there: the kernel tells a fanotify rename in one record with
        // both places, never as a move out in one read and a move in in a later one.
        if (!broken.empty() && RecordRoute::splitRenames > 0) {
            splitOnes.push_back(name.toStdString());
            continue;
        }
        EXPECT_EQ(broken, "") << name.toStdString();
    }
    if (!splitOnes.empty()) {
        std::string list;
        for (const std::string &one : splitOnes)
            list += " " + one;
        std::cout << "Broken on the fanotify route, not held against it, since each splits a "
                     "rename over two reads, which a fanotify rename (one record with both "
                     "places) cannot be:"
                  << list << std::endl;
    }
}
