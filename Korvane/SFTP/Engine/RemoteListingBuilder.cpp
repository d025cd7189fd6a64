#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <algorithm>

namespace {

// A listing has a handful of distinct modes; past this many, texts are no longer shared.
constexpr size_t maximumSharedPermissions = 64;

// The white space of QChar::isSpace() below 0x80.
bool isAsciiSpace(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// The mode (field 1) of a long name, read from its bytes as splitListingFields() reads it from its text: none when a
// byte from 0x80 on comes before the mode's end, since that may be one of the other Unicode spaces.
std::optional<QByteArrayView> asciiMode(QByteArrayView longName)
{
    qsizetype begin = 0;
    while (begin < longName.size() && isAsciiSpace(longName[begin]))
        ++begin;
    qsizetype end = begin;
    for (; end < longName.size() && !isAsciiSpace(longName[end]); ++end) {
        if (static_cast<unsigned char>(longName[end]) >= 0x80)
            return std::nullopt;
    }
    return longName.sliced(begin, end - begin);
}

// The paths of this many consecutive items share one block of storage, and each name shares its path's.
constexpr qsizetype itemsPerBlock = 256;

// `length` characters of `block` from `offset` on, as a string that shares the block's storage instead of a copy
// of its own. A hundred thousand paths and names, each with an allocation of its own, cost megabytes in headers and
// rounding; this way a block is one allocation, released with the last string that uses it. A change to such a
// string detaches it first, as for any shared string. The character after the range must be a NUL, which the
// string's text ends with.
QString sharedRange(const QString &block, qsizetype offset, qsizetype length)
{
    QString::DataPointer range = block.data_ptr();
    range.ptr += offset;
    range.size = length;
    return QString(std::move(range));
}

} // namespace

RemoteListingBuilder::RemoteListingBuilder(const QString &directory, const QDateTime &now)
    : m_directory(directory)
    , m_pathPrefix(joinRemotePath(directory, QString()))
    , m_now(now)
{}

const QString &RemoteListingBuilder::sharedPermissions(QByteArrayView mode)
{
    for (const auto &[known, text] : m_permissions) {
        if (known == mode)
            return text;
    }
    const QString text = listingPermissionsText(QString::fromLatin1(mode));
    if (m_permissions.size() == maximumSharedPermissions)
        m_permissions.pop_back();
    m_permissions.emplace_back(mode.toByteArray(), text);
    return m_permissions.back().second;
}

void RemoteListingBuilder::add(QByteArrayView name, QByteArrayView longName, const RemoteEntryAttributes &attributes)
{
    if (name == "." || name == "..")
        return;
    // The name's own bytes are kept even where they are not UTF-8: every later operation needs exactly them.
    const QString decoded = FileNameBytes::decode(QByteArray::fromRawData(name.data(), name.size()));
    if (!isAcceptableRemoteName(decoded)) {
        QString shown = decoded;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        Logger::sftp().error(
            QStringLiteral("listRemote(%1): dropped an entry with the unusable name \"%2\"").arg(m_directory, shown));
        return;
    }
    const std::optional<QByteArrayView> mode = asciiMode(longName);
    std::optional<RemoteListMetadata> metadata;
    if (mode)
        metadata = RemoteListMetadata::fromAttributes(attributes, sharedPermissions(*mode));
    if (!metadata)
        metadata =
            RemoteListMetadata::fromEntry(attributes, QString::fromUtf8(longName.data(), longName.size()), m_now);
    m_entries.push_back(Entry{decoded, *std::move(metadata)});
}

QList<FileItem> RemoteListingBuilder::finish()
{
    const std::vector<qsizetype> order = displayOrder(
        count(), [this](qsizetype index) { return m_entries[size_t(index)].metadata.kind == FileItemKind::directory; },
        [this](qsizetype index) -> const QString & { return m_entries[size_t(index)].name; });
    QList<FileItem> items;
    items.reserve(count());
    for (size_t first = 0; first < order.size(); first += itemsPerBlock) {
        const size_t last = std::min(order.size(), first + size_t(itemsPerBlock));
        // Each path, a NUL after it. The names hold no "/", so the join only puts them after the directory's part.
        qsizetype length = 0;
        for (size_t position = first; position < last; ++position)
            length += m_pathPrefix.size() + m_entries[size_t(order[position])].name.size() + 1;
        QString block(length - 1, Qt::Uninitialized);
        QChar *cursor = block.data();
        qsizetype offset = 0;
        for (size_t position = first; position < last; ++position) {
            Entry &entry = m_entries[size_t(order[position])];
            std::copy(m_pathPrefix.cbegin(), m_pathPrefix.cend(), cursor + offset);
            std::copy(entry.name.cbegin(), entry.name.cend(), cursor + offset + m_pathPrefix.size());
            const qsizetype pathLength = m_pathPrefix.size() + entry.name.size();
            cursor[offset + pathLength] = QChar(0);
            FileItem item;
            item.path = sharedRange(block, offset, pathLength);
            item.name = sharedRange(block, offset + m_pathPrefix.size(), entry.name.size());
            item.kind = entry.metadata.kind;
            item.size = entry.metadata.size;
            item.modifiedAt = std::move(entry.metadata.modifiedAt);
            item.permissions = std::move(entry.metadata.permissions);
            items.append(std::move(item));
            entry.name = QString();
            offset += pathLength + 1;
        }
    }
    m_entries.clear();
    return items;
}
