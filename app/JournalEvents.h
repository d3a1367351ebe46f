#pragma once

#include "core/MonitorView.h"

#include <QByteArray>
#include <functional>
#include <vector>

namespace dirvane::app {

// The journal entry of one reported change, as NAME=VALUE fields: the live-log line as MESSAGE,
// PRIORITY 6, and DIRVANE_EVENT (the kind: file-create, file-rename, ...), DIRVANE_PATH,
// DIRVANE_OLD_PATH and DIRVANE_FOLDER (the paths' bytes as they are, left out when empty), so
// that `journalctl DIRVANE_EVENT=file-rename` finds renames and the journal's own tools can
// forward events.
std::vector<QByteArray> journalFields(const core::ReportedEvent &event, const QByteArray &message);

// Hands an entry to the journal; false when it did not take it.
using JournalSender = std::function<bool(const std::vector<QByteArray> &fields)>;
bool sendToJournal(const std::vector<QByteArray> &fields);

} // namespace dirvane::app
