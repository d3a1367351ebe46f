#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

namespace dirvane::ui {

namespace {

// Room beside the caption for the window icon and the title-bar buttons.
constexpr int kTitleBarExtras = 130;

class QtMessageBoxes : public MessageBoxes
{
public:
    void show(QWidget *parent, const MessageRequest &request) override
    {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (request.kind) {
        case core::MessageKind::Error:
            icon = QMessageBox::Critical;
            break;
        case core::MessageKind::Warning:
            icon = QMessageBox::Warning;
            break;
        case core::MessageKind::Information:
            icon = QMessageBox::Information;
            break;
        }
        QMessageBox box(icon, request.title, request.text, QMessageBox::Ok, parent);
        // Escape and the close box close it like OK does.
        box.setEscapeButton(QMessageBox::Ok);
        // A box with a short text is narrower than its caption, and window managers cut the
        // caption down ("Di... 2.3"): keep the box wide enough for the whole title.
        QFont titleFont = box.font();
        titleFont.setBold(true);
        const int titleWidth
            = QFontMetrics(titleFont).horizontalAdvance(request.title) + kTitleBarExtras;
        if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
            grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        box.exec();
    }
};

class QtFileDialogs : public FileDialogs
{
public:
    std::optional<QString> run(QWidget *parent, const FileDialogRequest &request) override
    {
        QFileDialog dialog(parent, request.title);
        const bool save = request.mode == FileDialogRequest::Mode::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        // An existing file is taken as it is: the configuration writer updates it in place and the
        // log file is only ever appended to.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setNameFilters(request.filters);
        dialog.setDefaultSuffix(request.defaultSuffix);
        if (!request.proposedName.isEmpty())
            dialog.selectFile(request.proposedName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }
};

QtMessageBoxes &realBoxes()
{
    static QtMessageBoxes boxes;
    return boxes;
}

QtFileDialogs &realDialogs()
{
    static QtFileDialogs dialogs;
    return dialogs;
}

MessageBoxes *g_boxes = nullptr;
FileDialogs *g_dialogs = nullptr;

} // namespace

MessageBoxes &messageBoxes()
{
    return g_boxes ? *g_boxes : realBoxes();
}

FileDialogs &fileDialogs()
{
    return g_dialogs ? *g_dialogs : realDialogs();
}

void setMessageBoxes(MessageBoxes *boxes)
{
    g_boxes = boxes;
}

void setFileDialogs(FileDialogs *dialogs)
{
    g_dialogs = dialogs;
}

} // namespace dirvane::ui
