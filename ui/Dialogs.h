#pragma once

#include "core/MessageKind.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace dirvane::ui {

// Every modal box and file dialog of the window goes through these two seams, so tests answer them
// without a user and without blocking.

struct MessageRequest
{
    core::MessageKind kind = core::MessageKind::Information;
    QString title;
    QString text;
};

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Shows a modal box with one OK button and returns when it is closed.
    virtual void show(QWidget *parent, const MessageRequest &request) = 0;
};

struct FileDialogRequest
{
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;
    QStringList filters; // in Qt's form, "Text files (*.txt)"
    QString defaultSuffix; // without the dot
    QString proposedName; // the last chosen name, or a default
    bool mustExist = false; // an open dialog that refuses names of missing files
};

class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    // The chosen name, or nothing when the user cancelled.
    virtual std::optional<QString> run(QWidget *parent, const FileDialogRequest &request) = 0;
};

// The installed seams; the real Qt dialogs unless a test installed its own.
MessageBoxes &messageBoxes();
FileDialogs &fileDialogs();
// Installs a replacement (nullptr restores the real one). The caller keeps ownership.
void setMessageBoxes(MessageBoxes *boxes);
void setFileDialogs(FileDialogs *dialogs);

} // namespace dirvane::ui
