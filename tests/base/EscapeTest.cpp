#include "base/Escape.h"

#include <QStringList>
#include <gtest/gtest.h>

using dirvane::base::escapeControlCharacters;
using dirvane::base::escapeName;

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
        {QString("c1") + QChar(0x85) + QChar(0x9f), "c1\\u0085\\u009f"},
        {QString("nbsp") + QChar(0xa0), QString("nbsp") + QChar(0xa0)},
        {QString("ls") + QChar(0x2028) + "ps" + QChar(0x2029), "ls\\u2028ps\\u2029"},
        {QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"),
         QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
        {"back\\slash", "back\\slash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escapeControlCharacters(c.in), c.out) << c.in.toStdString();
}

// Names from their bytes: each line reads back to exactly one name, so no two of these may be
// written alike, and the escape character itself is escaped.
TEST(EscapeName, EveryNameIsWrittenItsOwnWay)
{
    const struct
    {
        QByteArray in;
        QString out;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"", ""},
        {"f_\xff", "f_\\xff"},
        {"f_\xfe", "f_\\xfe"},
        {"f_\xef\xbf\xbd", QString::fromUtf8("f_\xef\xbf\xbd")}, // a real U+FFFD
        {"f_\\xff", "f_\\\\xff"}, // the text "\xff" typed into a name
        {"a\nb", "a\\nb"},
        {"a\\nb", "a\\\\nb"},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"caf\xe9", "caf\\xe9"}, // Latin-1, not UTF-8
        {"c1 \xc2\x85", "c1 \\u0085"}, // a character, not the byte \x85
        {"raw \x85", "raw \\x85"},
        {"esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f"},
        {"ls\xe2\x80\xa8", "ls\\u2028"},
        {"emoji \xf0\x9f\x98\x80", QString::fromUtf8("emoji \xf0\x9f\x98\x80")},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {QByteArray("nul\0x", 5), "nul\\x00x"},
    };
    QStringList seen;
    for (const auto &c : cases) {
        const QString out = escapeName(QByteArrayView(c.in));
        EXPECT_EQ(out, c.out) << c.in.toHex().toStdString();
        EXPECT_FALSE(seen.contains(out)) << out.toStdString();
        seen << out;
        // The same name known only as text is written alike when it is valid UTF-8.
        if (QString::fromUtf8(c.in).toUtf8() == c.in) {
            EXPECT_EQ(escapeName(QString::fromUtf8(c.in)), c.out) << c.in.toHex().toStdString();
        }
    }
}
