#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace dirvane::core {
class Monitor;
}

namespace dirvane::ui {

class CaptionPanel;

// The window's third page, "Options": the exclude and include patterns (one a line, with
// gitignore's rules) and a "test a path" field that says which pattern decides for a path and
// why. The patterns reach the monitor when a field loses the focus or commit() is called (before
// a start or a save), so typing a pattern does not add a live-log line per key.
class OptionsPage : public QWidget
{
    Q_OBJECT
public:
    OptionsPage(core::Monitor &monitor, QWidget *parent = nullptr);

    // Hands the fields' patterns to the monitor (each list only when it changed).
    void commit();
    // The window is going and the monitor with it: the focus leaving a field on the way out
    // must not reach for it.
    void detach();
    // Shows what the monitor holds: the patterns and whether they may change now.
    void showPatterns();
    void showEnabled();
    // Shows whether changes made while not monitoring are reported.
    void showCatchUp();

    QPlainTextEdit *excludeField() const { return m_exclude; }
    QPlainTextEdit *includeField() const { return m_include; }
    QLineEdit *testField() const { return m_test; }
    QToolButton *testBrowseButton() const { return m_browse; }
    QLabel *testAnswer() const { return m_answer; }
    QCheckBox *catchUpBox() const { return m_catchUp; }
    // The page's controls in their tab order.
    QList<QWidget *> tabChain() const;

    static QList<QByteArray> lines(const QPlainTextEdit *field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateAnswer();
    void browse();

    core::Monitor &m_monitor;
    CaptionPanel *m_panel = nullptr;
    QPlainTextEdit *m_exclude = nullptr;
    QPlainTextEdit *m_include = nullptr;
    QLineEdit *m_test = nullptr;
    QToolButton *m_browse = nullptr;
    QLabel *m_answer = nullptr;
    QCheckBox *m_catchUp = nullptr;
};

} // namespace dirvane::ui
