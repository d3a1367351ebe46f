/*
 * Tells assistive technology what the program's custom widgets are and what they contain. A
 * factory, installed once, picks an interface by class name; the live log gets the richest one,
 * which offers the same lines both as one continuous text and as list items. The text side
 * converts between character offsets and line positions through a table of line starts, which
 * sync() must bring up to date before it is read. Line items are cached by index and dropped when
 * the view's generation changes. Announcements are separate and go through Qt or straight to the
 * accessibility bus, depending on the Qt version.
 */
#include "ui/Accessibility.h"

#include "ui/AboutBox.h"
#include "ui/LiveLogView.h"

#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace dirvane::ui {

// Used as the description of a log line, so that a meaning shown by colour can also be heard. With
// no default case, a compiler can warn when a new colour has no name; a value outside the
// enumeration gives an empty string.
QString lineKindName(core::LineColor color)
{
    switch (color) {
    case core::LineColor::Black:
        return QStringLiteral("title");
    case core::LineColor::Green:
        return QStringLiteral("start or stop");
    case core::LineColor::Blue:
        return QStringLiteral("settings");
    case core::LineColor::Red:
        return QStringLiteral("event");
    case core::LineColor::Notice:
        return QStringLiteral("notice");
    }
    return {};
}

// The lighter colour is put on top, so the order of the arguments does not matter. Black and white
// give 1.05 / 0.05 = 21, and equal colours give 1. The added 0.05 also keeps the divisor above
// zero. Alpha is ignored.
double contrastRatio(const QColor &a, const QColor &b)
{
    auto luminance = [](const QColor &c) {
        auto channel = [](int value) {
            const double v = value / 255.0;
            // Undoes the sRGB curve before the channels are weighted. A value of 10 is 0.039 and
            // takes the straight part, giving about 0.003; 11 is 0.043 and takes the power.
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// --- The live log as text ----------------------------------------------------------------------

// The lines the view shows, joined by line breaks, with a kind for each line as a text attribute.
// Offsets are found through the start of every line, counted the first time a client asks and
// extended as lines come: nothing is spent while no assistive technology reads the log.
class LiveLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit LiveLogAccessible(LiveLogView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt finds the text methods through this call. The cast matters because the result is a
        // void pointer: the text interface is a second base class and need not start at the
        // address of this object.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        // The role is EditableText, so the state has to say that a client cannot change the text.
        s.editable = false;
        s.selectableText = true;
        return s;
    }

    // --- text ---
    int characterCount() const override
    {
        const qsizetype lines = sync();
        if (lines == 0)
            return 0;
        // The last line has no break after it. Lines "ab" and "cde" start at 0 and 3, so the count
        // is 3 + 3 = 6.
        return int(m_starts[lines - 1] + lineLength(lines - 1));
    }

    QString text(int startOffset, int endOffset) const override
    {
        const qsizetype lines = sync();
        const int count = characterCount();
        // A negative or too large end means the end of the text. This is settled first, because
        // clamp below needs an upper bound that is not below 0.
        if (endOffset < 0 || endOffset > count)
            endOffset = count;
        startOffset = std::clamp(startOffset, 0, endOffset);
        if (lines == 0 || startOffset >= endOffset)
            return {};
        QString out;
        // Starts at the line holding startOffset and stops at the first line that begins at or
        // after endOffset, so lines outside the range are not fetched. With "ab" and "cde", the
        // range 1 to 5 takes "b" and the break from the first line and "cd" from the second.
        for (qsizetype line = lineAt(startOffset); line < lines && m_starts[line] < endOffset;
             ++line) {
            QString piece = log().text(line);
            if (line + 1 < lines)
                piece += QLatin1Char('\n');
            // Negative for lines after the first one, which are taken from their beginning.
            const qsizetype from = std::max<qsizetype>(0, startOffset - m_starts[line]);
            const qsizetype to = std::min<qsizetype>(piece.size(), endOffset - m_starts[line]);
            out += QStringView(piece).mid(from, to - from);
        }
        return out;
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        *startOffset = *endOffset = -1;
        const qsizetype lines = sync();
        const int count = characterCount();
        // An offset equal to count is accepted, since a caret can stand behind the last character.
        // On refusal both results stay at -1.
        if (lines == 0 || offset < 0 || offset > count)
            return {};
        if (boundary == QAccessible::NoBoundary) {
            *startOffset = 0;
            *endOffset = count;
            return text(0, count);
        }
        // The end offset has no character of its own, so it is given the line of the last
        // character; max keeps the value at 0 for a text of length 0.
        const qsizetype line = lineAt(std::min(offset, std::max(0, count - 1)));
        const int lineStart = int(m_starts[line]);
        // A line with its break: consecutive lines cover the text without gaps.
        const int lineEnd = int(lineStart + lineLength(line) + (line + 1 < lines ? 1 : 0));
        switch (boundary) {
        case QAccessible::CharBoundary:
            // No character stands at the end offset, so the result is empty and the range stays at
            // -1.
            if (offset >= count)
                return {};
            *startOffset = offset;
            *endOffset = offset + 1;
            return text(offset, offset + 1);
        case QAccessible::WordBoundary: {
            // Words are sought within a single line, which spares building the whole text and ends
            // a word at its line's end at the latest.
            const QString lineText = log().text(line);
            const int at = std::clamp(offset - lineStart, 0, int(lineText.size()));
            QTextBoundaryFinder finder(QTextBoundaryFinder::Word, lineText);
            finder.setPosition(at);
            // An offset that is itself a boundary starts its own piece. In "ab cd", offset 1 gives
            // "ab" from 0 to 2, while offset 2 gives the space from 2 to 3.
            int from = finder.isAtBoundary() ? at : int(finder.toPreviousBoundary());
            // toPreviousBoundary may have moved the finder, so the search forward has to begin
            // again from the offset.
            finder.setPosition(at);
            int to = int(finder.toNextBoundary());
            if (from < 0)
                from = 0;
            // The finder answers -1 when no boundary follows; the piece then runs to the end of
            // the line.
            if (to < 0)
                to = int(lineText.size());
            *startOffset = lineStart + from;
            *endOffset = lineStart + to;
            return lineText.mid(from, to - from);
        }
        default: // lines, sentences and paragraphs are all the log's lines
            *startOffset = lineStart;
            *endOffset = lineEnd;
            return text(lineStart, lineEnd);
        }
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAtOffset(offset, boundary, &start, &end);
        // Covers both a refused offset, which leaves -1, and the first piece of the text, which
        // has nothing before it.
        if (start <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // The character just before the current piece belongs to the previous one. For lines "ab"
        // and "cde", offset 4 lies in a line starting at 3, so offset 2 is looked up and the first
        // line comes back.
        return textAtOffset(start - 1, boundary, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        int start = 0;
        int end = 0;
        textAtOffset(offset, boundary, &start, &end);
        if (end < 0 || end >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // The end of a range is exclusive, so it is also the first offset of the following piece.
        return textAtOffset(end, boundary, startOffset, endOffset);
    }

    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        const qsizetype lines = sync();
        const int count = characterCount();
        if (lines == 0 || offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        // A line has a single colour, so the run with equal attributes is the whole line together
        // with its break.
        const qsizetype line = lineAt(std::min(offset, std::max(0, count - 1)));
        *startOffset = int(m_starts[line]);
        *endOffset = int(m_starts[line] + lineLength(line) + (line + 1 < lines ? 1 : 0));
        // In the names Qt's bridges translate for each platform: only known ones pass.
        const QColor fg = LiveLogView::screenColor(log().color(line));
        const QColor bg = LiveLogView::background();
        return QStringLiteral("color:rgb(%1,%2,%3);background-color:rgb(%4,%5,%6);")
            .arg(fg.red())
            .arg(fg.green())
            .arg(fg.blue())
            .arg(bg.red())
            .arg(bg.green())
            .arg(bg.blue());
    }

    // --- the lines as parts, each named by its text and described by its kind ---
    int childCount() const override { return int(view()->shownCount()); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A new generation makes the cached items stale. The size is tested before an item is
        // added, so the cache can reach 4097 entries and is emptied by the next request.
        if (m_lineGeneration != view()->generation() || m_lines.size() > kLinePartsKept)
            forgetLines();
        const auto it = m_lines.find(index);
        // Qt may already have deleted the interface behind a cached id. The lookup then gives
        // null, and a new item replaces the entry below.
        if (it != m_lines.end())
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(it->second))
                return known;
        auto *line = new LineAccessible(const_cast<LiveLogAccessible *>(this), index);
        // Registration hands the item to Qt's own cache, so the map keeps an id rather than a
        // pointer that could dangle.
        m_lines[index] = QAccessible::registerAccessibleInterface(line);
        return line;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Role and parent are checked before the cast, because a caller may pass an interface of
        // another kind, for which the cast would be invalid.
        if (child && child->role() == QAccessible::ListItem && child->parent() == this)
            return static_cast<const LineAccessible *>(child)->line();
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Clients ask in screen coordinates, while the view works in those of its viewport. A
        // point outside the viewport belongs to no line.
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!view()->viewport()->rect().contains(local))
            return nullptr;
        const LiveLogView::Position at = view()->positionAt(local);
        return at.line < view()->shownCount() ? child(int(at.line)) : nullptr;
    }

    ~LiveLogAccessible() override
    {
        // The view may be gone already: let the lines go without asking it anything.
        for (const auto &[line, id] : m_lines)
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
    }

    // The cast relies on factory(), which makes this interface for a LiveLogView. The widget is
    // null once the view is gone, so code that may run that late must check isValid() first.
    LiveLogView *view() const { return static_cast<LiveLogView *>(widget()); }

private:
    // One line of the log as a part of it. Made when a client asks for it; a few thousand are
    // kept, then all are let go (a client that still holds one finds it gone and asks again).
    class LineAccessible : public QAccessibleInterface
    {
    public:
        LineAccessible(LiveLogAccessible *log, int line)
            : m_log(log)
            , m_line(line)
            , m_generation(log->view()->generation())
        {
        }
        int line() const { return m_line; }
        bool isValid() const override
        {
            // The order counts: the log's own validity is tested first, because view() must not be
            // used after the widget is gone.
            return m_log->isValid() && m_log->view()->generation() == m_generation
                && m_line < m_log->view()->shownCount();
        }
        // A line is not a QObject, so its window and parent are supplied through the log's
        // interface instead.
        QObject *object() const override { return nullptr; }
        QWindow *window() const override { return m_log->window(); }
        QAccessibleInterface *parent() const override { return m_log; }
        QAccessibleInterface *child(int) const override { return nullptr; }
        int childCount() const override { return 0; }
        int indexOfChild(const QAccessibleInterface *) const override { return -1; }
        QAccessibleInterface *childAt(int, int) const override { return nullptr; }
        QAccessible::Role role() const override { return QAccessible::ListItem; }
        QAccessible::State state() const override
        {
            QAccessible::State s;
            s.readOnly = true;
            // A line scrolled out of sight still exists for the client but is reported as
            // invisible, and so is a stale item.
            s.invisible = !isValid() || !m_log->view()->isLineInSight(m_line);
            return s;
        }
        QRect rect() const override
        {
            if (!isValid())
                return {};
            LiveLogView *view = m_log->view();
            // The first character gives the top and the height; the width is the viewport's, so
            // the box covers the full row even for a short line.
            const QRect first = view->characterRect({m_line, 0});
            if (first.isNull())
                return {};
            const QRect box(view->viewport()->mapToGlobal(first.topLeft()),
                            QSize(view->viewport()->width(), first.height()));
            return box;
        }
        QString text(QAccessible::Text t) const override
        {
            if (!isValid())
                return {};
            const core::LiveLog &log = m_log->view()->log();
            switch (t) {
            case QAccessible::Name:
                return log.text(m_line);
            case QAccessible::Description:
                return lineKindName(log.color(m_line));
            default:
                return {};
            }
        }
        void setText(QAccessible::Text, const QString &) override { }

    private:
        LiveLogAccessible *m_log;
        int m_line;
        quint64 m_generation;
    };

    static constexpr std::size_t kLinePartsKept = 4096;

    void forgetLines() const
    {
        for (const auto &[line, id] : m_lines)
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        // The ids are useless once their interfaces are deleted. Recording the generation as well
        // keeps child() from emptying the new cache again on its next call.
        m_lines.clear();
        m_lineGeneration = view()->generation();
    }

    // --- selection and caret: the view's selection, its moving end as the caret ---
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }

    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (index != 0 || !view()->hasSelection())
            return;
        // The anchor lies behind the cursor when the selection was made backwards, but clients
        // expect the smaller offset first: 5 and 2 are reported as 2 to 5.
        const int a = offsetOf(view()->selectionAnchor());
        const int c = offsetOf(view()->selectionCursor());
        *startOffset = std::min(a, c);
        *endOffset = std::max(a, c);
    }

    void addSelection(int startOffset, int endOffset) override
    {
        // The view has one selection, so adding another replaces it.
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int index) override
    {
        if (index == 0)
            view()->clearSelection();
    }

    void setSelection(int index, int startOffset, int endOffset) override
    {
        if (index != 0)
            return;
        view()->setSelection(positionOf(startOffset), positionOf(endOffset));
    }

    int cursorPosition() const override { return offsetOf(view()->selectionCursor()); }

    void setCursorPosition(int position) override
    {
        const LiveLogView::Position at = positionOf(position);
        // Both ends are placed at the same position, because the caret is the selection's moving
        // end and has no separate place of its own.
        view()->setSelection(at, at);
        scrollToSubstring(position, position);
    }

    // --- geometry ---
    QRect characterRect(int offset) const override
    {
        const QRect r = view()->characterRect(positionOf(offset));
        if (r.isNull())
            return {};
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // Points outside the viewport are refused here, before positionAt would have to assign
        // them a position.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return offsetOf(view()->positionAt(local));
    }

    void scrollToSubstring(int startIndex, int) override
    {
        const LiveLogView::Position at = positionOf(startIndex);
        // A line already in sight is left where it is, so a reader following the text does not
        // make the view jump. The start offset alone decides.
        if (!view()->isLineInSight(at.line))
            view()->scrollToLine(at.line);
    }

    const core::LiveLog &log() const { return view()->log(); }
    qsizetype lineLength(qsizetype line) const { return log().text(line).size(); }

    // Brings the line starts up to the lines the view shows; returns their number.
    qsizetype sync() const
    {
        const qsizetype shown = view()->shownCount();
        // Starts can be extended but not corrected, since each builds on the one before. A new
        // generation or a smaller number of lines therefore begins the table again.
        if (m_generation != view()->generation() || qsizetype(m_starts.size()) > shown) {
            m_starts.clear();
            m_generation = view()->generation();
        }
        m_starts.reserve(std::size_t(shown));
        while (qsizetype(m_starts.size()) < shown) {
            const qsizetype line = qsizetype(m_starts.size());
            // The extra 1 is the line break. Lines of 2, 3 and 4 characters start at 0, 3 and 7.
            m_starts.push_back(line == 0 ? 0 : m_starts[line - 1] + lineLength(line - 1) + 1);
        }
        return shown;
    }

    // The line that holds offset (its break counts with it).
    qsizetype lineAt(int offset) const
    {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), qsizetype(offset));
        return std::max<qsizetype>(0, qsizetype(it - m_starts.begin()) - 1);
    }

    int offsetOf(LiveLogView::Position at) const
    {
        const qsizetype lines = sync();
        if (lines == 0)
            return 0;
        // A position beyond the text is drawn to the nearest valid one, so the table is not read
        // out of range. An empty log has returned already, since clamp needs lines - 1 to be at
        // least 0.
        const qsizetype line = std::clamp<qsizetype>(at.line, 0, lines - 1);
        return int(m_starts[line] + std::clamp<qsizetype>(at.column, 0, lineLength(line)));
    }

    LiveLogView::Position positionOf(int offset) const
    {
        const qsizetype lines = sync();
        if (lines == 0)
            return {};
        offset = std::clamp(offset, 0, characterCount());
        const qsizetype line = lineAt(offset);
        return {line, int(std::min<qsizetype>(offset - m_starts[line], lineLength(line)))};
    }

    // Mutable because Qt's query methods are const, yet fill these caches on demand.
    mutable std::vector<qsizetype> m_starts;
    mutable quint64 m_generation = 0;
    mutable std::unordered_map<int, QAccessible::Id> m_lines;
    // Separate from m_generation, since line starts and line items are renewed by different calls,
    // and one may be current while the other is stale.
    mutable quint64 m_lineGeneration = 0;
};

// --- A picture that works as a button ------------------------------------------------------------

class ClosePictureAccessible : public QAccessibleWidget
{
public:
    explicit ClosePictureAccessible(ClosePicture *picture)
        : QAccessibleWidget(picture, QAccessible::Button)
    {
    }
    QStringList actionNames() const override
    {
        // The press action is put first, ahead of those the widget has in common with others.
        return QStringList {pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        // Runs the same press() as mouse and keyboard, so the box closes in the same way.
        if (name == pressAction())
            static_cast<ClosePicture *>(widget())->press();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Qt asks with the class name and then with those of the base classes; null passes the request on
// to Qt's own interfaces. The names are compared as text, namespace included, so renaming or
// moving a class means changing it here too.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("dirvane::ui::TForm1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("dirvane::ui::CaptionPanel"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (className == QLatin1String("dirvane::ui::DesktopAlert"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (className == QLatin1String("dirvane::ui::LiveLogView"))
        return new LiveLogAccessible(static_cast<LiveLogView *>(widget));
    if (className == QLatin1String("dirvane::ui::ClosePicture"))
        return new ClosePictureAccessible(static_cast<ClosePicture *>(widget));
    return nullptr;
}

// --- Polite announcements on the accessibility bus --------------------------------------------

// The reference to the application that every accessibility event carries.
struct ApplicationReference
{
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ApplicationReference &reference)
{
    // Service and path travel as one D-Bus structure. The reading operator below must take them in
    // the same order, and registering the type needs both.
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ApplicationReference &reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

void installAccessibility()
{
    // The initialiser of a static runs once, so each window may call this function without
    // installing the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void announcePolitely(QObject *source, const QString &text)
{
    // With no assistive technology active, the call ends before any interface is made.
    if (!source || text.isEmpty() || !QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(source, text);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
#else
    // The interface is needed for its id, which forms the object path below; without one there is
    // nothing the announcement could come from.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(source);
    if (!iface)
        return;
    // Qt's own bridge to the accessibility bus says nothing of announcements before Qt 6.8: the
    // announcement goes out on the bridge's own connection, so it comes from the same
    // application and object as everything else the screen reader knows of this window. Detail
    // 1 is the politeness: 1 polite, 2 assertive.
    QDBusConnection bus(QStringLiteral("a11y"));
    // The constructor looks up an existing connection by name and does not open one. If it is
    // missing, the announcement is dropped silently.
    if (!bus.isConnected())
        return;
    // The type has to be registered before a value of it can be put into a message; the static
    // does this once.
    static const QMetaType registered = qDBusRegisterMetaType<ApplicationReference>();
    (void)registered;
    const QString path = QStringLiteral("/org/a11y/atspi/accessible/")
        + QString::number(QAccessible::uniqueId(iface));
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
    const ApplicationReference application {
        bus.baseService(), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    // The receiver reads the arguments by position, so their order and types are fixed.
    // QDBusVariant makes the text travel as a D-Bus variant; a bare QString would go out as a
    // plain string.
    signal << QString() << 1 << 0 << QVariant::fromValue(QDBusVariant(text))
           << QVariant::fromValue(application);
    // Sent without waiting for a reply, so an announcement does not hold up the window.
    bus.send(signal);
#endif
}

} // namespace dirvane::ui
