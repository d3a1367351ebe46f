#pragma once

#include "watch/ShellTypes.h"

#include <QDateTime>
#include <QString>

namespace dirvane::watch {

// One object of the shell namespace (a file, a folder, the Desktop), built from its absolute
// item identifier list. Details (size, time, attributes) are read once, on first request.
class TShellItem
{
public:
    // When the item finds out what it is (file, folder, Desktop, medium) and its display name:
    // at once, or at the first question about them. The watcher's items take the second way: a
    // report of a burst of creations asks for nothing but the path, and need not read the file.
    enum class Lookup { Now, WhenAsked };

    explicit TShellItem(const IdList &list = std::nullopt, Lookup lookup = Lookup::Now);
    virtual ~TShellItem();

    const IdList &ItemIdList() const { return m_itemIdList; }
    // The last element of the list: the base name as bytes.
    const QByteArray &LastItemId() const { return m_lastItemId; }
    // The parent folder's list; the Desktop's when there is no reachable parent.
    const QByteArray &ParentFolder() const { return m_parentFolder; }

    const QString &Path() const { return m_path; }
    const QString &DisplayName() const
    {
        ensureIdentity();
        return m_displayName;
    }
    void setDisplayName(const QString &name)
    {
        ensureIdentity();
        m_displayName = name;
    }
    bool IsFileSystem() const
    {
        ensureIdentity();
        return m_isFileSystem;
    }
    bool IsFolder() const
    {
        ensureIdentity();
        return m_isFolder;
    }
    bool IsFile() const
    {
        ensureIdentity();
        return m_isFile;
    }
    bool IsDesktop() const
    {
        ensureIdentity();
        return m_isDesktop;
    }
    int IconIndex() const { return m_iconIndex; }
    void setIconIndex(int index) { m_iconIndex = index; }

    int32_t Size();
    uint32_t DosDateTime();
    QDateTime Modified();
    uint32_t FileAttributes();
    QString AttributesText();
    void LoadDetails();

    // The display name the item would get if it were built now (a medium's label may have
    // changed since); the item itself is left unchanged.
    QString freshDisplayName() const;

private:
    void ensureDetails();
    void ensureIdentity() const
    {
        if (!m_identityKnown)
            readIdentity();
    }
    void readIdentity() const;

    IdList m_itemIdList;
    QByteArray m_lastItemId;
    QByteArray m_parentFolder;
    QString m_path;
    mutable QString m_displayName;
    mutable bool m_identityKnown = false;
    mutable bool m_isFileSystem = false;
    mutable bool m_isFolder = false;
    mutable bool m_isFile = false;
    mutable bool m_isDesktop = false;
    int m_iconIndex = -1;
    int32_t m_size = -1;
    uint32_t m_dosDateTime = 0;
    QDateTime m_modified;
    uint32_t m_fileAttributes = 0;
    QString m_attributesText;
    bool m_detailsAsked = false;
};

// The attribute letters H, S, R, C, A (in that order) of the bits that are set.
QString attributesText(uint32_t attributes);

// The shell namespace on Linux: the Desktop is the user's desktop folder.
QByteArray desktopFolderPath();
QByteArray homeFolderPath();

} // namespace dirvane::watch
