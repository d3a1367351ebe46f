#pragma once

#include "base/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace dirvane::config {

// A configuration file could not be written: "Unable to write to %s".
class IniFileError : public Exception
{
public:
    using Exception::Exception;
};

// A reader and writer of INI text. The rules are those hand-written set-ups and other INI tools
// commonly rely on, so a file edited by hand or by another tool reads as its author meant:
// - section and key names match without regard to ASCII letter case; blanks around names and
//   values are ignored; one pair of matching single or double quotes around a value is removed;
//   a value is read with at most MaxValueLength characters;
// - a section is present only when it holds at least one key (a "name=value" line); comment
//   lines (";" or "#") and lines without "=" are not keys; a key before the first header belongs
//   to no section; sections of the same name act as one, and the first occurrence of a key wins;
// - a UTF-8 byte-order mark at the start is skipped and kept.
//
// Writes edit the text in memory and touch nothing else: an existing key is replaced where it
// stands, a new key goes after the last key of its section, a new section at the end of the file;
// every other byte stays as it was. New lines take the file's own line end (CR LF for a new file).
//
// The file is read once, when the object is made: a load applies one consistent snapshot. Only
// section headers and keys are indexed, a few words each, so memory stays within a few times the
// file's size whatever its lines hold.
class IniFile
{
public:
    static constexpr int MaxValueLength = 2047;
    // Larger files are not configuration files: reading them would only cost memory (a video
    // dropped on the window by mistake).
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    // Replaces ::write() for the new content during Save(); lets tests fail a save part way.
    using WriteHook = std::function<ssize_t(int fd, const char *data, size_t size)>;

    // fileName: the name's bytes, as the file system spells them. A name without a folder refers
    // to the current working folder.
    explicit IniFile(const QByteArray &fileName);
    // A typed or chosen name, in the locale's encoding.
    explicit IniFile(const QString &fileName);
    // Parses the given text; Save() then writes to fileName.
    static IniFile fromBytes(const QByteArray &content, const QByteArray &fileName = QByteArray());

    const QByteArray &FileName() const { return m_fileName; }
    const QByteArray &content() const { return m_content; }

    // The value of key in section under the rules above; empty when the file, the section or the
    // key is absent.
    QByteArray ReadString(QByteArrayView section, QByteArrayView key) const;
    // Names of the keys of section, in file order, each once (first spelling).
    QList<QByteArray> ReadSection(QByteArrayView section) const;
    bool SectionExists(QByteArrayView section) const;
    bool ValueExists(QByteArrayView section, QByteArrayView key) const;

    // Sets key in section in memory. The value is stored so that ReadString gives it back
    // unchanged: a value with blanks at either end or enclosed in a pair of quotes is written
    // inside double quotes. Raises IniFileError for a value no INI line can hold (a line
    // break or NUL, or longer than MaxValueLength) and std::invalid_argument for a malformed
    // section or key name.
    void WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value);

    // Removes every line of key in section (in memory); nothing when there is none. A header
    // whose last key goes stays, and the section then counts as absent.
    void DeleteKey(QByteArrayView section, QByteArrayView key);

    // Writes the text to the file, in one of two ways:
    // - replaced: a temporary file in the same folder is written, flushed to disk, given the old
    //   file's permissions and renamed over it. The file holds the old or the new text, never a
    //   mix, whatever happens meanwhile (a full disk, a crash, the process killed).
    // - in place, where the file has further hard links (a rename would cut them off) or where no
    //   temporary file can be created beside it (a folder we may not write, no free inode): the
    //   old file is overwritten from its start and cut to the new length. Room for a longer text
    //   is reserved first, so a full disk refuses the save before a byte changes (on file systems
    //   that overwrite in place; copy-on-write ones may still run out half way). A crash, a kill
    //   or an I/O error half way can leave a mix of old and new text.
    // A temporary file that was created but could not be written (a full disk) fails the save and
    // leaves the file as it was.
    // A symbolic link is written through: its target is saved and the link stays. Temporary
    // files that an interrupted save left beside the file are removed. Raises IniFileError
    // ("Unable to write to %s") when the file cannot be written or when it exists but could not
    // be read (saving would lose its content).
    void Save();

    void setWriteHook(WriteHook hook) { m_writeHook = std::move(hook); }

private:
    // What a line is, worked out again from its first byte whenever needed; the index keeps
    // only offsets and the hash of the folded name.
    struct Line
    {
        qsizetype start = 0; // first byte of the line
        qsizetype end = 0; // end of the text, before the line end
        qsizetype next = 0; // first byte of the next line
        bool section = false; // a "[name]" header, else a "name=value" key
        QByteArrayView name; // trimmed section or key name
        qsizetype valueStart = 0; // key lines: first byte after "="
    };
    struct KeyEntry
    {
        quint32 start; // first byte of the line
        quint32 nameHash;
        qint32 group; // index into m_groups, -1 before the first header
    };
    struct Group
    {
        quint32 start; // first byte of the header line
        quint32 nameHash;
        qint32 lastKey = -1; // index into m_keys of its last key, -1 while it has none
    };

    IniFile() = default;
    void parse();
    // Reads the line starting at start; false for a line that is neither header nor key.
    bool lineAt(qsizetype start, Line &line) const;
    QByteArrayView groupName(const Group &group) const;
    bool groupMatches(const Group &group, QByteArrayView section, quint32 hash) const;
    const KeyEntry *findKey(QByteArrayView section, QByteArrayView key) const;
    template <typename Wanted>
    const KeyEntry *firstKeyIn(QByteArrayView section, Wanted &&wanted) const;
    QByteArray lineEnd() const;
    [[noreturn]] void failWrite(const QString &why) const;
    // Moves every indexed line that starts at or after from by delta bytes.
    void shiftFrom(qsizetype from, qsizetype delta);
    // The whole text through the write hook; 0 or the errno value of the failure.
    int writeContent(int fd) const;
    void saveInPlace(const QByteArray &target);

    QByteArray m_fileName;
    QByteArray m_content;
    bool m_readable = true; // false when the file exists but could not be read
    QString m_readError;
    qsizetype m_bodyStart = 0; // after a byte-order mark
    QList<KeyEntry> m_keys;
    QList<Group> m_groups;
    WriteHook m_writeHook;
};

} // namespace dirvane::config
