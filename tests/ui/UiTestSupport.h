#pragma once

#include "TestUtil.h"
#include "ui/Dialogs.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace dirvane::test {

// Answers the window's message boxes and file dialogs without a user: boxes are recorded and
// closed at once, dialogs return the names queued with nextFileName (or cancel when none is).
class ScriptedDialogs : public ui::MessageBoxes, public ui::FileDialogs
{
public:
    ScriptedDialogs()
    {
        ui::setMessageBoxes(this);
        ui::setFileDialogs(this);
    }
    ~ScriptedDialogs() override
    {
        ui::setMessageBoxes(nullptr);
        ui::setFileDialogs(nullptr);
    }

    void show(QWidget *, const ui::MessageRequest &request) override
    {
        messages.push_back(request);
        if (onMessage)
            onMessage(request);
    }
    std::optional<QString> run(QWidget *, const ui::FileDialogRequest &request) override
    {
        dialogs.push_back(request);
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void nextFileName(const QString &name) { answers.push_back(name); }
    void nextCancel() { answers.push_back(std::nullopt); }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto &m : messages)
            texts << m.text;
        return texts;
    }

    std::vector<ui::MessageRequest> messages;
    std::vector<ui::FileDialogRequest> dialogs;
    std::deque<std::optional<QString>> answers;
    std::function<void(const ui::MessageRequest &)> onMessage;
};

} // namespace dirvane::test
