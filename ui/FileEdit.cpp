/*
 * Joins a line edit and a button into one control around a stored dialog request. Typing is passed
 * on as textEdited, while a confirmed dialog fills the field before dialogConfirmed goes out. The
 * confirmed name also stays in the request, to be proposed again when the field is empty.
 */
#include "ui/FileEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace dirvane::ui {

FileEdit::FileEdit(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_button(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    m_button->setObjectName(QStringLiteral("browse"));
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setFixedWidth(22);
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_edit->setBackgroundRole(QPalette::Base);
    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);
    // QLineEdit emits textEdited for typing but not for its setText, so names set by the program
    // or by browse stay silent here.
    connect(m_edit, &QLineEdit::textEdited, this, &FileEdit::textEdited);
    connect(m_button, &QToolButton::clicked, this, &FileEdit::browse);
}

void FileEdit::setAccessibleNames(const QString &field, const QString &browseButton)
{
    m_edit->setAccessibleName(field);
    // Copied once: a description set on this control later does not reach the field until this
    // runs again.
    m_edit->setAccessibleDescription(accessibleDescription());
    m_button->setAccessibleName(browseButton);
}

QString FileEdit::text() const
{
    return m_edit->text();
}

void FileEdit::setText(const QString &text)
{
    // Setting an equal text again would still move the caret and clear the undo history.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void FileEdit::browse()
{
    // Works on a copy, so a typed name is proposed for this run without being stored if the user
    // cancels.
    FileDialogRequest request = m_request;
    if (!m_edit->text().isEmpty())
        request.proposedName = m_edit->text();
    const std::optional<QString> chosen = fileDialogs().run(window(), request);
    if (!chosen)
        return;
    m_request.proposedName = *chosen;
    m_edit->setText(*chosen);
    emit dialogConfirmed(*chosen);
    m_edit->setFocus(Qt::OtherFocusReason);
    m_edit->end(false);
}

void FileEdit::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_button->setEnabled(isEnabled());
}

} // namespace dirvane::ui
