// Feeds arbitrary bytes to the INI reader, then writes one entry and checks that the writer keeps
// its promises: the value reads back exactly, every other entry reads as before, and writing the
// same entry again changes nothing.
#include "config/IniFile.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using dirvane::config::IniFile;
using dirvane::config::IniFileError;

namespace {

const char *const Sections[] = {"folder", "events", "actions", "FOLDER", "x"};
const char *const Keys[] = {"path", "sub", "fcreate", "exec", "argindex", "Path", "k"};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Entry
{
    const char *section;
    QByteArray key;
    QByteArray value;
};

// Every entry the reader can see under the sections we know, with its value.
std::vector<Entry> snapshot(const IniFile &ini)
{
    std::vector<Entry> entries;
    for (const char *section : Sections)
        for (const QByteArray &key : ini.ReadSection(section))
            entries.push_back({section, key, ini.ReadString(section, key)});
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char *section = Sections[data[0] % std::size(Sections)];
    const char *key = Keys[data[1] % std::size(Keys)];
    const QByteArray rest(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const qsizetype split = rest.indexOf('\xff');
    const QByteArray value = split < 0 ? QByteArray() : rest.first(split);
    const QByteArray content = split < 0 ? rest : rest.sliced(split + 1);

    IniFile ini = IniFile::fromBytes(content);
    const std::vector<Entry> before = snapshot(ini);
    for (const Entry &e : before) {
        check(ini.ValueExists(e.section, e.key));
        check(!e.value.contains('\n'));
        check(e.value.size() <= 4 * IniFile::MaxValueLength);
    }
    for (const char *s : Sections)
        check(ini.SectionExists(s) == !ini.ReadSection(s).isEmpty());

    try {
        ini.WriteString(section, key, value);
    } catch (const IniFileError &) {
        check(ini.content() == content); // a refused value leaves the text alone
        return 0;
    }
    check(ini.ReadString(section, key) == value);
    check(ini.SectionExists(section));

    // The text after the write, parsed afresh, agrees with the edited object.
    const IniFile reread = IniFile::fromBytes(ini.content());
    check(reread.ReadString(section, key) == value);
    for (const Entry &e : before) {
        if (QByteArrayView(e.section).compare(section, Qt::CaseInsensitive) == 0
            && e.key.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        check(reread.ReadString(e.section, e.key) == e.value);
    }

    const QByteArray once = ini.content();
    ini.WriteString(section, key, value);
    check(ini.content() == once);
    return 0;
}
