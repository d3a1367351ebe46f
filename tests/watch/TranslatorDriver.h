/*
 * Plays the kernel's part for a translator under test. Queued records have no effect until read()
 * hands them over as one batch at the current time, while wait() moves the clock without any
 * records. Both then collect what the translator has ready, and the listing methods turn that into
 * text to compare.
 */
#pragma once

#include "TranslatorFakeTree.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace dirvane::watch::inotify::test {

// Runs a translator on a fake tree: records are collected into one buffer per read, and time
// only moves when the test says so.
struct Driver
{
    explicit Driver(const std::function<void(FakeTree &)> &setup = {},
                    uint32_t mask = dirvane::test::TreeKinds, bool recursive = true,
                    std::shared_ptr<const FilterRules> filters = nullptr)
        : translator(fs, TranslatorOptions {"/r", mask, recursive, std::move(filters)})
    {
        // Runs before the root is watched, so the first scan already meets this tree.
        if (setup)
            setup(fs);
        int error = 0;
        EXPECT_TRUE(translator.watchRoot(&error));
        translator.scanScope();
        translator.takeReady(out);
    }

    void rec(const std::string &folder, uint32_t mask, const std::string &name = {},
             uint32_t cookie = 0)
    {
        // The watch number is looked up at queueing time, not in read().
        appendRecord(buffer, fs.wd(folder), mask, name, cookie);
    }
    void overflow() { appendRecord(buffer, -1, IN_Q_OVERFLOW); }
    void read()
    {
        test::feedRecords(translator, fs, buffer.data(), buffer.size(), now);
        buffer.clear();
        translator.advance(now);
        translator.takeReady(out);
    }
    void wait(int64_t ms)
    {
        now += ms;
        translator.advance(now);
        translator.takeReady(out);
    }

    std::vector<std::string> described()
    {
        // Not a plain getter: a first call may move the clock from 100000 to 105000, a second to
        // 110000, releasing changes that fall due by then.
        wait(5000);
        std::vector<std::string> lines;
        for (const ChangeNotification &n : out) {
            if (n.notice)
                continue; // told to the user, not a change: see notices()
            std::string line = codeName(n.eventCode) + ' ' + relative(*n.list1);
            if (n.list2)
                line += " -> " + relative(*n.list2);
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> notices() const
    {
        std::vector<std::string> lines;
        for (const ChangeNotification &n : out)
            if (n.notice)
                lines.push_back(dirvane::test::noticeName(*n.notice));
        return lines;
    }
    static std::string relative(const QByteArray &path)
    {
        if (path == "/r")
            return ".";
        // "/r/a/b" becomes "a/b"; "/rx" lies outside the root and stays whole.
        return path.startsWith("/r/") ? path.mid(3).toStdString() : path.toStdString();
    }

    // Must stay declared before translator, whose constructor is given it.
    FakeTree fs;
    TreeTranslator translator;
    std::string buffer;
    int64_t now = 100000;
    std::vector<ChangeNotification> out;
};

} // namespace dirvane::watch::inotify::test
