#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace dirvane::ui {

// What the live log says to a screen reader about its new lines, at most once a second so that a
// burst of reports does not drown everything else the user hears. A line that comes after a
// quiet second is said at once, in its own words; lines that come sooner wait for the second to
// pass and are said together as "N new events". Time is passed in, in milliseconds.
class AnnouncementPacer
{
public:
    static constexpr qint64 IntervalMs = 1000;

    // count new lines arrived at now, the last of them reading lastText. Returns what to say now.
    std::optional<QString> linesAdded(qsizetype count, const QString &lastText, qint64 now)
    {
        if (count <= 0)
            return std::nullopt;
        m_waiting += count;
        m_lastText = lastText;
        if (!m_said || now - m_lastSaid >= IntervalMs)
            return take(now);
        return std::nullopt;
    }

    // When the waiting lines are due; nothing while none wait.
    std::optional<qint64> due() const
    {
        if (m_waiting == 0)
            return std::nullopt;
        return m_lastSaid + IntervalMs;
    }

    // What is due at now, if anything.
    std::optional<QString> tick(qint64 now)
    {
        if (m_waiting == 0 || now < m_lastSaid + IntervalMs)
            return std::nullopt;
        return take(now);
    }

    // The log was emptied: the lines waiting are gone with it.
    void clear()
    {
        m_waiting = 0;
        m_lastText.clear();
    }

private:
    QString take(qint64 now)
    {
        const QString text
            = m_waiting == 1 ? m_lastText : QStringLiteral("%1 new events").arg(m_waiting);
        m_waiting = 0;
        m_lastText.clear();
        m_lastSaid = now;
        m_said = true;
        return text;
    }

    qsizetype m_waiting = 0;
    QString m_lastText;
    qint64 m_lastSaid = 0;
    bool m_said = false;
};

} // namespace dirvane::ui
