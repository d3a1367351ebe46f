#include "core/LiveLog.h"

#include <QStringEncoder>
#include <QStringList>

namespace dirvane::core {

namespace {
// Lines are packed into blocks of this size; a line longer than a block gets one of its own.
constexpr std::size_t BlockSize = 1 << 20;
// Five kinds of line need three bits; no line comes near the 512 MB left for its length.
constexpr int ColorShift = 29;
constexpr uint32_t LengthMask = (1u << ColorShift) - 1;
} // namespace

LiveLog::LiveLog(QObject *parent)
    : QObject(parent)
{
}

LiveLog::~LiveLog() = default;

char *LiveLog::reserve(std::size_t bytes, uint32_t &block, uint32_t &offset)
{
    if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < bytes) {
        // The room left in the old block stays unused: at most one line's worth per block.
        Block b;
        b.size = uint32_t(std::max(bytes, BlockSize));
        b.data.reset(new char[b.size]);
        m_blocks.push_back(std::move(b));
    }
    Block &b = m_blocks.back();
    block = uint32_t(m_blocks.size() - 1);
    offset = b.used;
    return b.data.get() + b.used;
}

void LiveLog::AddLine(QStringView text)
{
    // UTF-8 takes at most three bytes per UTF-16 unit; encode straight into the block.
    const std::size_t worst = std::size_t(text.size()) * 3;
    uint32_t block = 0;
    uint32_t offset = 0;
    char *out = reserve(worst, block, offset);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char *end = encoder.appendToBuffer(out, text);
    const auto length = uint32_t(end - out);
    m_blocks[block].used += length;
    m_index.push_back(
        Entry {block, offset, (length & LengthMask) | (uint32_t(m_currentColor) << ColorShift)});
    emit lineAdded(qsizetype(m_index.size() - 1));
}

void LiveLog::Clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
    emit cleared();
}

QByteArrayView LiveLog::utf8(qsizetype line) const
{
    const Entry &e = m_index.at(std::size_t(line));
    return QByteArrayView(m_blocks[e.block].data.get() + e.offset,
                          qsizetype(e.lengthAndColor & LengthMask));
}

QString LiveLog::text(qsizetype line) const
{
    return QString::fromUtf8(utf8(line));
}

LineColor LiveLog::color(qsizetype line) const
{
    return LineColor(m_index.at(std::size_t(line)).lengthAndColor >> ColorShift);
}

QStringList LiveLog::lines() const
{
    QStringList all;
    all.reserve(count());
    for (qsizetype i = 0; i < count(); ++i)
        all.append(text(i));
    return all;
}

std::size_t LiveLog::memoryUsage() const
{
    std::size_t bytes = m_index.capacity() * sizeof(Entry) + m_blocks.capacity() * sizeof(Block);
    for (const Block &b : m_blocks)
        bytes += b.size;
    return bytes;
}

} // namespace dirvane::core
