/*
 * Holds the page where the exclude and include patterns are edited, a path is tested against them
 * and the catch-up switch is set. Edits live in the text fields until one of these loses the
 * focus, when commit hands both lists to the monitor; the show methods carry the monitor's state
 * the other way. The answer below the test field is compiled from the text on the page, not from
 * the monitor, so it already reflects patterns that are still being typed.
 */
#include "ui/OptionsPage.h"

#include "base/Errors.h"
#include "base/Paths.h"
#include "core/Filters.h"
#include "core/Monitor.h"
#include "ui/CaptionPanel.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace dirvane::ui {

namespace {

// Returns the widget it was given, so that creating, placing and storing a control fit in one
// expression. The name, tool tip and accessible description are set here for the whole page; an
// empty hint leaves the last two untouched.
template<typename W>
W *placed(W *widget, const char *name, const QRect &geometry, const QString &hint = {})
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    if (!hint.isEmpty()) {
        widget->setToolTip(hint);
        widget->setAccessibleDescription(hint);
    }
    return widget;
}

QPlainTextEdit *patternField(QWidget *parent, const char *name, const QRect &geometry,
                             const QString &accessibleName, const QString &hint)
{
    auto *field = placed(new QPlainTextEdit(parent), name, geometry, hint);
    field->setAccessibleName(accessibleName);
    // Tab leaves the field, as in every other control of the window: a pattern never holds a tab.
    field->setTabChangesFocus(true);
    // Without wrapping, a row on the screen is exactly one line of the field, and so one pattern.
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    return field;
}

// The inverse of lines(): patterns are UTF-8 bytes in the monitor and one line each in the field.
QString text(const QList<QByteArray> &patterns)
{
    QStringList lines;
    for (const QByteArray &p : patterns)
        lines << QString::fromUtf8(p);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Places the controls by fixed pixels: the panel ends at y 303 (3 + 300) and the strip starts at
// 306, so a taller panel means moving the strip. The signals are connected before showPatterns
// fills the fields, and that fill can already run updateAnswer, so every control it reads must
// exist by then.
OptionsPage::OptionsPage(core::Monitor &monitor, QWidget *parent)
    : QWidget(parent)
    , m_monitor(monitor)
{
    m_panel = placed(new CaptionPanel(QStringLiteral("Exclude and Include Patterns"), this),
                     "pnl6", {3, 3, 408, 300},
                     QStringLiteral("Folders and files to leave out, with the rules of a "
                                    ".gitignore file"));
    m_panel->setProperty("hintStop", true);
    // The strip below the panel holds the switches of monitoring itself.
    auto *monitoring = placed(new CaptionPanel(QStringLiteral("Monitoring"), this), "pnl7",
                              {3, 306, 408, 51});
    m_catchUp = placed(
        new QCheckBox(QStringLiteral("Report changes made while not monitoring"), monitoring),
        "chkCatchUp", {8, 20, 392, 17},
        QStringLiteral("Keeps a picture of the watched folder when monitoring stops and, at the "
                       "next start, reports what was deleted, renamed, made or changed meanwhile"));
    // Uses clicked rather than toggled: clicked comes from the user, not from setChecked, so
    // showCatchUp can set the box without calling the monitor again.
    connect(m_catchUp, &QCheckBox::clicked, this, [this](bool checked) {
        dirvane::runGuarded([&] { m_monitor.setCatchUp(checked); });
        // A refused change (while monitoring) shows the state held again.
        showCatchUp();
    });

    auto *excludeLabel = placed(
        new QLabel(QStringLiteral("&Exclude (one pattern a line):"), m_panel), "lblExclude",
        {6, 17, 196, 15});
    m_exclude = patternField(
        m_panel, "mmoExclude", {4, 33, 198, 150}, QStringLiteral("Exclude patterns"),
        QStringLiteral("Never watched or reported, one pattern a line: node_modules/, *.swp, "
                       "/build/, !keep.log"));
    excludeLabel->setBuddy(m_exclude);

    auto *includeLabel = placed(
        new QLabel(QStringLiteral("&Include files (empty: all):"), m_panel), "lblInclude",
        {208, 17, 196, 15});
    m_include = patternField(
        m_panel, "mmoInclude", {206, 33, 198, 150}, QStringLiteral("Include patterns"),
        QStringLiteral("When set, only matching files are reported (folders are still watched): "
                       "*.c, src/"));
    includeLabel->setBuddy(m_include);

    auto *testLabel = placed(
        new QLabel(QStringLiteral("&Test a path (in the watched folder):"), m_panel), "lblTest",
        {6, 190, 396, 15});
    m_test = placed(new QLineEdit(m_panel), "edtTestPath", {4, 206, 374, 21},
                    QStringLiteral("Type or pick a path to see which pattern decides for it; a "
                                   "final \"/\" makes it a folder"));
    m_test->setAccessibleName(QStringLiteral("Test a path"));
    testLabel->setBuddy(m_test);
    m_browse = placed(new QToolButton(m_panel), "btnTestPath", {380, 206, 24, 21},
                      QStringLiteral("Pick a file or folder to test"));
    m_browse->setText(QStringLiteral("..."));
    m_browse->setAccessibleName(QStringLiteral("Pick a path to test"));
    // A tool button takes the focus only by Tab unless told otherwise; with this a click gives it
    // the focus too.
    m_browse->setFocusPolicy(Qt::StrongFocus);
    m_answer = placed(new QLabel(m_panel), "lblTestAnswer", {6, 231, 396, 64});
    m_answer->setWordWrap(true);
    m_answer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Must follow setTextInteractionFlags, which sets the focus policy itself: selection by
    // keyboard gives only ClickFocus, and Tab would then skip the answer.
    m_answer->setFocusPolicy(Qt::StrongFocus);
    // Its name is the answer itself, which a screen reader reads when the focus comes to it.
    m_answer->setAccessibleDescription(QStringLiteral("Which pattern decides for the path"));

    for (QPlainTextEdit *field : {m_exclude, m_include}) {
        field->installEventFilter(this);
        connect(field, &QPlainTextEdit::textChanged, this, &OptionsPage::updateAnswer);
    }
    connect(m_test, &QLineEdit::textChanged, this, &OptionsPage::updateAnswer);
    connect(m_browse, &QToolButton::clicked, this, &OptionsPage::browse);
    showPatterns();
    showCatchUp();
    updateAnswer();
}

void OptionsPage::showCatchUp()
{
    m_catchUp->setChecked(m_monitor.catchUp());
    m_catchUp->setEnabled(m_monitor.isEnabled(core::Control::chkCatchUp));
}

// Blank lines are kept: an empty field gives one empty entry, not an empty list. Callers that
// compare with held patterns must drop the blanks first, as showPatterns does.
QList<QByteArray> OptionsPage::lines(const QPlainTextEdit *field)
{
    QList<QByteArray> patterns;
    for (const QString &line : field->toPlainText().split(QLatin1Char('\n')))
        patterns << line.toUtf8();
    return patterns;
}

// Follows the places on the page, not the order of creation: the catch-up box is made before the
// fields but sits below them, so it comes last.
QList<QWidget *> OptionsPage::tabChain() const
{
    return {m_exclude, m_include, m_test, m_browse, m_answer, m_catchUp};
}

void OptionsPage::commit()
{
    dirvane::runGuarded([&] {
        m_monitor.setExcludePatterns(lines(m_exclude));
        m_monitor.setIncludePatterns(lines(m_include));
    });
}

// From here on leaving a field no longer commits it and typing no longer updates the answer. Text
// not committed before this call stays in the field alone.
void OptionsPage::detach()
{
    for (QPlainTextEdit *field : {m_exclude, m_include}) {
        field->removeEventFilter(this);
        field->disconnect(this);
    }
    m_test->disconnect(this);
}

void OptionsPage::showPatterns()
{
    // Only when the text means other patterns: a blank line being typed stays where it is.
    const auto show = [](QPlainTextEdit *field, const QList<QByteArray> &held) {
        // With "*.c" held and "*.c" plus two line breaks in the field, the blanks drop out, both
        // lists are equal and the field is left alone. Rewriting it would move the cursor and
        // clear the undo history.
        QList<QByteArray> shown;
        for (const QByteArray &line : lines(field))
            if (!line.trimmed().isEmpty())
                shown << line;
        if (shown != held)
            field->setPlainText(text(held));
    };
    show(m_exclude, m_monitor.excludePatterns());
    show(m_include, m_monitor.includePatterns());
    // Needed even when neither field was rewritten: the answer also depends on the selected
    // folder, whose change sends no textChanged.
    updateAnswer();
}

void OptionsPage::showEnabled()
{
    m_exclude->setReadOnly(!m_monitor.isEnabled(core::Control::mmoExclude));
    m_include->setReadOnly(!m_monitor.isEnabled(core::Control::mmoInclude));
    // Read-only rather than disabled: while monitoring the patterns in force stay readable,
    // selectable and reachable by the keyboard.
    m_exclude->setEnabled(true);
    m_include->setEnabled(true);
}

// Qt also sends FocusOut when the whole window loses activation, so switching to another program
// commits as well. The event is passed on because the field still has to handle it.
bool OptionsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == m_exclude || watched == m_include))
        commit();
    return QWidget::eventFilter(watched, event);
}

void OptionsPage::browse()
{
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Open;
    request.title = QStringLiteral("Pick a path to test");
    request.filters = {QStringLiteral("All files (*)")};
    if (const watch::TShellItem *folder = m_monitor.selectedFolder())
        request.proposedName = folder->Path() + QLatin1Char('/');
    // A cancelled dialog leaves the typed path as it was. A new path reaches updateAnswer through
    // textChanged.
    if (const std::optional<QString> chosen = fileDialogs().run(window(), request))
        m_test->setText(*chosen);
    m_test->setFocus(Qt::OtherFocusReason);
}

void OptionsPage::updateAnswer()
{
    const QList<QByteArray> excludes = lines(m_exclude);
    const QList<QByteArray> includes = lines(m_include);
    std::shared_ptr<const watch::FilterRules> rules;
    try {
        // Compiled afresh at every change. One unreadable pattern in either field takes over the
        // answer, and no path is tested until it can be read.
        rules = core::compileFilters(excludes, includes);
    } catch (const watch::FilterPatternError &error) {
        QString why = core::unreadablePatternText(error.pattern(), {}, {});
        why[0] = why[0].toUpper();
        m_answer->setText(why + QLatin1Char('.'));
        return;
    }
    const QString typed = m_test->text();
    if (typed.isEmpty()) {
        const std::optional<QString> inForce = core::filtersInForceLine(*rules);
        m_answer->setText(inForce ? *inForce + QStringLiteral(". Type a path to test it.")
                                  : QStringLiteral("No pattern set: everything is watched and "
                                                   "reported."));
        return;
    }
    QByteArray path = QFile::encodeName(typed);
    const QByteArray root = m_monitor.selectedFolder()
        ? core::itemPathBytes(m_monitor.selectedFolder())
        : QByteArray();
    // A final slash marks a folder without asking the disk, so paths that do not exist can be
    // tested as folders too.
    bool isFolder = path.endsWith('/');
    if (path.startsWith('/')) {
        const QByteArray full = path;
        // The slash after the root keeps "/home/ab" from passing as inside "/home/a". The root "/"
        // needs its own case, since adding a slash would ask for paths that start with "//".
        if (root.isEmpty() || !(full == root || full.startsWith(root + '/') || root == "/")) {
            m_answer->setText(QStringLiteral("Not in the watched folder: patterns apply to the "
                                             "paths inside it."));
            return;
        }
        if (!isFolder)
            isFolder = base::isDirectory(full);
        // With root "/home/a", "/home/a/src/x.c" becomes "/src/x.c"; with root "/", "/etc/fstab"
        // becomes "etc/fstab".
        path = root == "/" ? full.mid(1) : full.mid(root.size());
    } else if (!isFolder && !root.isEmpty()) {
        // A relative path is looked up below the selected folder, not the program's working
        // directory. With no folder selected, only a final slash makes it a folder.
        isFolder = base::isDirectory(root + '/' + path);
    }
    m_answer->setText(core::explainPath(*rules, path, isFolder));
}

} // namespace dirvane::ui
