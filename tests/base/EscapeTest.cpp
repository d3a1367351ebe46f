#include "base/Escape.h"

#include <gtest/gtest.h>

using dirvane::base::escapeControlCharacters;

TEST(EscapeControlCharacters, Table)
{
    const struct
    {
        QString in, out;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"", ""},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {QString("nul") + QChar(0) + "x", "nul\\x00x"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
        {"del\x7f", "del\\x7f"},
        {QString("c1") + QChar(0x85) + QChar(0x9f), "c1\\x85\\x9f"},
        {QString("nbsp") + QChar(0xa0), QString("nbsp") + QChar(0xa0)},
        {QString("ls") + QChar(0x2028) + "ps" + QChar(0x2029), "ls\\u2028ps\\u2029"},
        {QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"),
         QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
        {"back\\slash", "back\\slash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapeControlCharacters(c.in), c.out) << c.in.toStdString();
}
