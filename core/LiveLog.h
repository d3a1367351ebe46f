#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

namespace dirvane::core {

// The colours of live-log lines: the four that the monitor's writers choose, and the one of
// notices about the watching itself (folders that cannot be watched), which are neither
// settings nor events.
enum class LineColor : uint8_t { Black, Green, Blue, Red, Notice };

// 0xRRGGBB of a colour: black 0,0,0; green 0,128,0; blue 0,0,255; red 255,0,0; notice a dark
// amber, 160,96,0.
constexpr uint32_t lineColorRgb(LineColor c)
{
    switch (c) {
    case LineColor::Black:
        return 0x000000;
    case LineColor::Green:
        return 0x008000;
    case LineColor::Blue:
        return 0x0000FF;
    case LineColor::Red:
        return 0xFF0000;
    case LineColor::Notice:
        return 0xA06000;
    }
    return 0;
}

// The live log: an unlimited list of coloured lines, oldest first, and the current colour that the
// next added line takes. Text is kept as UTF-8 in large shared blocks with a small index entry per
// line, so a million report lines stay around 100 MB and appending never copies old lines.
//
// Observers: lineAdded is emitted once per added line (the window batches its repaint per
// event-loop turn), cleared when the log is emptied.
class LiveLog : public QObject
{
    Q_OBJECT
public:
    explicit LiveLog(QObject *parent = nullptr);
    ~LiveLog() override;

    LineColor currentColor() const { return m_currentColor; }
    void setCurrentColor(LineColor color) { m_currentColor = color; }

    // Appends text as the new last line, in the current colour.
    void AddLine(QStringView text);
    // Removes every line; the current colour stays.
    void Clear();

    qsizetype count() const { return qsizetype(m_index.size()); }
    QString text(qsizetype line) const;
    // The line's UTF-8 bytes, valid until the next Clear.
    QByteArrayView utf8(qsizetype line) const;
    LineColor color(qsizetype line) const;
    // Every line's text, oldest first.
    QStringList lines() const;

    // Bytes held for text and index (figures for the benchmark).
    std::size_t memoryUsage() const;

signals:
    void lineAdded(qsizetype line);
    void cleared();

private:
    struct Entry
    {
        uint32_t block;
        uint32_t offset;
        uint32_t lengthAndColor; // length in the low 29 bits, colour in the top three
    };
    struct Block
    {
        std::unique_ptr<char[]> data;
        uint32_t size = 0;
        uint32_t used = 0;
    };
    char *reserve(std::size_t bytes, uint32_t &block, uint32_t &offset);

    std::vector<Block> m_blocks;
    std::vector<Entry> m_index;
    LineColor m_currentColor = LineColor::Black;
};

} // namespace dirvane::core
