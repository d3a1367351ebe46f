#pragma once

#include "ui/Dialogs.h"

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace dirvane::ui {

// A file-name field with a browse button. The button runs the file dialog described by the
// request; a confirmed dialog puts the name into the field, reports it through dialogConfirmed and
// leaves the focus in the field with the caret at the end. The button follows the field in the
// tab order and is pressed with Space (or Enter, as the window's buttons are).
class FileEdit : public QWidget
{
    Q_OBJECT
public:
    explicit FileEdit(QWidget *parent = nullptr);

    void setDialog(const FileDialogRequest &request) { m_request = request; }
    const FileDialogRequest &dialog() const { return m_request; }

    QString text() const;
    // Sets the text without raising textEdited.
    void setText(const QString &text);

    // What assistive technology calls the field and its browse button; the field is described
    // by this control's own description (its hint).
    void setAccessibleNames(const QString &field, const QString &browseButton);

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *browseButton() const { return m_button; }

    void browse();

signals:
    // The user typed.
    void textEdited(const QString &text);
    // The browse dialog was confirmed; the field already holds the name.
    void dialogConfirmed(const QString &fileName);

protected:
    void changeEvent(QEvent *event) override;

private:
    QLineEdit *m_edit = nullptr;
    QToolButton *m_button = nullptr;
    FileDialogRequest m_request;
};

} // namespace dirvane::ui
