#include "app/JournalEvents.h"

#include "base/Journal.h"
#include "base/Version.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace dirvane::app {

std::vector<QByteArray> journalFields(const core::ReportedEvent &event, const QByteArray &message)
{
    std::vector<QByteArray> fields;
    fields.reserve(7);
    const auto add = [&fields](const char *name, const QByteArray &value) {
        if (!value.isEmpty())
            fields.push_back(name + ('=' + value));
    };
    add("MESSAGE", message);
    add("PRIORITY", QByteArray::number(int(base::Priority::Info)));
    add("SYSLOG_IDENTIFIER", base::ProgramName);
    add("DIRVANE_EVENT", core::eventKindInfo(event.kind).eventName);
    add("DIRVANE_PATH", event.path);
    add("DIRVANE_OLD_PATH", event.oldPath);
    add("DIRVANE_FOLDER", event.folder);
    return fields;
}

bool sendToJournal(const std::vector<QByteArray> &fields)
{
    // Each field's value may be any bytes (a path need not be UTF-8, a name may hold a newline):
    // the vector form passes them as they are.
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const QByteArray &field : fields)
        parts.push_back({const_cast<char *>(field.constData()), std::size_t(field.size())});
    return sd_journal_sendv(parts.data(), int(parts.size())) >= 0;
}

} // namespace dirvane::app
