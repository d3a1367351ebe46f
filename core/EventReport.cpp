#include "core/EventReport.h"

#include "base/Escape.h"
#include "watch/FileAttributes.h"
#include "watch/ShellItem.h"

#include <QFile>

namespace dirvane::core {

using watch::TShellItem;

namespace {

// The attribute words of a file-change line, in the order they are written.
const struct
{
    uint32_t bit;
    // Each word carries its own leading blank, so the words can be appended one after another
    // without a separator.
    const char *word;
} AttributeWords[] = {
    {watch::FILE_ATTRIBUTE_HIDDEN, " Hidden"},
    {watch::FILE_ATTRIBUTE_READONLY, " ReadOnly"},
    {watch::FILE_ATTRIBUTE_SYSTEM, " SysFile"},
    {watch::FILE_ATTRIBUTE_ARCHIVE, " Archive"},
};

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The program gets the exact bytes; the line shows them escaped as every name in a line is.
ProgramArgument pathArgument(const TShellItem *item)
{
    return {quoted(shownPath(item)), {itemPathBytes(item)}};
}

// A name the file system gave: its bytes; a name the shell gave (Desktop, a medium's label):
// its text.
QByteArray nameBytes(const TShellItem &item)
{
    const QString &name = item.DisplayName();
    // Decoding can lose bytes that are not valid in the file system's encoding, so the raw id is
    // compared in decoded form and, on a match, returned as it is. Encoding the display name again
    // might give a different name.
    if (item.ItemIdList() && name == QFile::decodeName(item.LastItemId()))
        return item.LastItemId();
    return name.toUtf8();
}

ProgramArgument nameArgument(const TShellItem *item)
{
    // A missing item still yields one argument, an empty one shown as "", so the number of
    // arguments does not depend on the item.
    if (!item)
        return {quoted(QString()), {QByteArray()}};
    const QByteArray bytes = nameBytes(*item);
    return {quoted(base::escapeName(QByteArrayView(bytes))), {bytes}};
}

ProgramArgument newAndOldArgument(const TShellItem *oldItem, const TShellItem *newItem)
{
    const ProgramArgument n = pathArgument(newItem);
    const ProgramArgument o = pathArgument(oldItem);
    // The shown text is one string, but the program's list keeps two separate elements, so blanks
    // inside a path cannot split it. Renaming /a/x to /a/y shows "/a/y" "/a/x", new path first,
    // while the report line puts the old path first.
    return {n.text + QLatin1Char(' ') + o.text, {n.arguments.first(), o.arguments.first()}};
}

QString subjectOf(const EventKindInfo &info, const EventItems &items,
                  const TShellItem *selectedFolder)
{
    switch (info.subject) {
    case ReportSubject::ItemPath:
        return shownPath(items.item);
    case ReportSubject::RenamedPaths:
        return shownPath(items.oldItem) + QLatin1String(RenamedTo) + shownPath(items.newItem);
    case ReportSubject::SelectedFolderPath:
        return shownPath(selectedFolder);
    case ReportSubject::ItemName:
        return shownName(items.item);
    }
    return {};
}

QString suffixOf(const EventKindInfo &info, const EventItems &items)
{
    switch (info.suffix) {
    case ReportSuffix::None:
        break;
    case ReportSuffix::AttributeWords: {
        // The introducing word is written even when no attribute follows: a hidden file with the
        // archive bit gives " Attributes: Hidden Archive", a file that is gone just "
        // Attributes:".
        QString words = QLatin1String(AttributesWord);
        // A file that is already gone has no attributes: reporting the all-ones value as every
        // word would describe a file that does not exist.
        const uint32_t attributes = items.item ? watch::fileAttributes(itemPathBytes(items.item))
                                               : watch::INVALID_FILE_ATTRIBUTES;
        if (attributes != watch::INVALID_FILE_ATTRIBUTES) {
            for (const auto &a : AttributeWords)
                if (attributes & a.bit)
                    words += QLatin1String(a.word);
        }
        return words;
    }
    case ReportSuffix::NewItemAttributes:
        return items.newItem ? items.newItem->AttributesText() : QString();
    }
    return {};
}

ProgramArgument argumentOf(ArgumentSource source, const EventItems &items,
                           const TShellItem *selectedFolder)
{
    switch (source) {
    case ArgumentSource::ItemPath:
        return pathArgument(items.item);
    case ArgumentSource::NewAndOldPaths:
        return newAndOldArgument(items.oldItem, items.newItem);
    case ArgumentSource::NewPath:
        return pathArgument(items.newItem);
    case ArgumentSource::OldPath:
        return pathArgument(items.oldItem);
    case ArgumentSource::SelectedFolderPath:
        return pathArgument(selectedFolder);
    case ArgumentSource::ItemName:
        return nameArgument(items.item);
    }
    return {};
}

} // namespace

QByteArray itemPathBytes(const TShellItem *item)
{
    if (!item)
        return {};
    if (item->ItemIdList())
        return *item->ItemIdList();
    return QFile::encodeName(item->Path());
}

QString shownPath(const TShellItem *item)
{
    return item ? base::escapeName(QByteArrayView(itemPathBytes(item))) : QString();
}

QString shownName(const TShellItem *item)
{
    // The null test has to come first, since nameBytes takes a reference.
    return item ? base::escapeName(QByteArrayView(nameBytes(*item))) : QString();
}

EventReport buildEventReport(EventKind kind, const EventItems &items,
                             const TShellItem *selectedFolder, int argumentChoice,
                             const QString &timeStamp)
{
    const EventKindInfo &info = eventKindInfo(kind);
    const QLatin1String wording(info.reportWording);
    const QString subject = subjectOf(info, items, selectedFolder);
    const QString suffix = suffixOf(info, items);
    // One allocation for the line: a report is made for every event of a burst, and chained
    // QString additions would allocate once per piece.
    EventReport report;
    report.kind = kind;
    report.line.reserve(timeStamp.size() + wording.size() + subject.size() + suffix.size());
    report.line.append(timeStamp).append(wording).append(subject).append(suffix);
    const int entry = argumentChoice - info.firstArgument;
    if (entry >= 0 && entry < info.argumentCount)
        report.argument = argumentOf(argumentEntries()[std::size_t(argumentChoice)].source, items,
                                     selectedFolder);
    report.path = itemPathBytes(items.newItem ? items.newItem : items.item);
    report.oldPath = itemPathBytes(items.oldItem);
    report.folder = itemPathBytes(selectedFolder);
    return report;
}

} // namespace dirvane::core
