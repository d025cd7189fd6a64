#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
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

// The characters of paths that share one block of storage: a few hundred paths, one allocation.
constexpr qsizetype blockCharacters = 16 * 1024;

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

// Writes the text that FileNameBytes::decode() makes of `name` to `out`, which has room for name.size()
// characters; returns how many it wrote.
qsizetype decodeName(QByteArrayView name, QChar *out)
{
    if (std::all_of(name.begin(), name.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        std::transform(name.begin(), name.end(), out, [](char byte) { return QLatin1Char(byte); });
        return name.size();
    }
    // A UTF-8 sequence never decodes to more characters than it has bytes, nor does a kept byte.
    const QString decoded = FileNameBytes::decode(QByteArray::fromRawData(name.data(), name.size()));
    std::copy(decoded.cbegin(), decoded.cend(), out);
    return decoded.size();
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

QChar *RemoteListingBuilder::pathSpace(qsizetype length)
{
    if (!m_blockData || m_block.size() - m_blockUsed < length + 1) {
        // The block's own text ends at its size, with a NUL after it; the last path written ends there at the latest.
        m_block = QString(std::max(blockCharacters, length + 1), Qt::Uninitialized);
        m_blockData = m_block.data();
        m_blockUsed = 0;
    }
    return m_blockData + m_blockUsed;
}

void RemoteListingBuilder::add(QByteArrayView name, QByteArrayView longName, const RemoteEntryAttributes &attributes)
{
    if (name == "." || name == "..")
        return;
    // The name's own bytes are kept even where they are not UTF-8: every later operation needs exactly them. The path
    // is written where it is kept, the name decoded straight after the directory's part.
    QChar *const path = pathSpace(m_pathPrefix.size() + name.size());
    std::copy(m_pathPrefix.cbegin(), m_pathPrefix.cend(), path);
    const qsizetype nameLength = decodeName(name, path + m_pathPrefix.size());
    const qsizetype pathLength = m_pathPrefix.size() + nameLength;
    path[pathLength] = QChar(0);
    FileItem item;
    item.name = sharedRange(m_block, m_blockUsed + m_pathPrefix.size(), nameLength);
    if (!isAcceptableRemoteName(item.name)) {
        QString shown = item.name;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        Logger::sftp().error(
            QStringLiteral("listRemote(%1): dropped an entry with the unusable name \"%2\"").arg(m_directory, shown));
        return;
    }
    item.path = sharedRange(m_block, m_blockUsed, pathLength);
    m_blockUsed += pathLength + 1;

    const std::optional<QByteArrayView> mode = asciiMode(longName);
    std::optional<RemoteListMetadata> metadata;
    if (mode)
        metadata = RemoteListMetadata::fromAttributes(attributes, sharedPermissions(*mode));
    if (!metadata)
        metadata =
            RemoteListMetadata::fromEntry(attributes, QString::fromUtf8(longName.data(), longName.size()), m_now);
    item.kind = metadata->kind;
    item.size = metadata->size;
    item.modifiedAt = std::move(metadata->modifiedAt);
    item.permissions = std::move(metadata->permissions);
    m_order.add(item.kind == FileItemKind::directory, item.name);
    m_items.append(std::move(item));
}

QList<FileItem> RemoteListingBuilder::finish()
{
    std::vector<qsizetype> order = m_order.finish();
    // Position p of the result is the item that arrived at order[p]: each cycle of the permutation is walked once,
    // moving the items along it, and each place walked is marked done with a -1.
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        if (order[size_t(start)] < 0 || order[size_t(start)] == start)
            continue;
        FileItem first = std::move(m_items[start]);
        qsizetype place = start;
        for (;;) {
            const qsizetype from = std::exchange(order[size_t(place)], -1);
            if (from == start) {
                m_items[place] = std::move(first);
                break;
            }
            m_items[place] = std::move(m_items[from]);
            place = from;
        }
    }
    m_block = QString();
    m_blockData = nullptr;
    m_blockUsed = 0;
    // The list grew by doubling its room: a listing of a hundred thousand entries would keep megabytes of it unused
    // for as long as it is shown.
    m_items.squeeze();
    return std::exchange(m_items, QList<FileItem>());
}
