#include "platform/dbf/memo/MemoFile.h"

#include <string>

#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/memo/MemoHeader.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::dbf {

using namespace memoLayout;

MemoFile::MemoFile(const std::filesystem::path& path, Kind kind)
    : m_file(path, File::Mode::ReadOnly), m_kind(kind) {
    if (m_file.size() < kHeaderSize && kind == Kind::FoxPro)
        throw DbfError("Die Memodatei „" + pathText(path) + "“ ist zu kurz.");
    std::uint8_t header[32] = {};
    m_file.readSome(0, header, sizeof header);
    ByteCursor cursor(header, sizeof header);
    if (kind == Kind::FoxPro) {
        m_blockSize = MemoHeader::decode(header).blockSize();
    } else if (kind == Kind::DBase4) {
        m_blockSize = cursor.le16At(kDBase4BlockSize);
        if (m_blockSize == 0) m_blockSize = kDBaseDefaultBlockSize;
    }
}

Bytes MemoFile::read(std::uint32_t block) const {
    if (block == 0) return {};
    // Memos are appended while the table is open, by this process and others.
    const std::uint64_t size = m_file.size();
    const std::uint64_t start = static_cast<std::uint64_t>(block) * m_blockSize;
    const auto bad = [&](const std::string& what) {
        return DbfError("Die Memodatei „" + pathText(m_file.path()) + "“ ist beschädigt: " + what +
                        " (Block " + std::to_string(block) + ").");
    };
    if (start >= size) throw bad("Block außerhalb der Datei");
    std::uint8_t head[kBlockHeaderSize] = {};
    m_file.readSome(start, head, sizeof head);
    ByteCursor blockHead(head, sizeof head);
    const bool sized = m_kind == Kind::FoxPro ||
                       (m_kind == Kind::DBase4 && blockHead.le32() == kDBase4BlockMarker);
    if (sized) {
        if (start + kBlockHeaderSize > size) throw bad("Blockkopf über das Dateiende hinaus");
        blockHead.seek(kBlockLength);
        std::uint64_t length = m_kind == Kind::FoxPro ? blockHead.be32() : blockHead.le32();
        if (m_kind == Kind::DBase4)
            length = length >= kBlockHeaderSize ? length - kBlockHeaderSize : 0;
        if (length > size - (start + kBlockHeaderSize))
            throw bad("Länge über das Dateiende hinaus");
        Bytes data(length);
        m_file.readExact(start + kBlockHeaderSize, data.data(), data.size());
        return data;
    }
    // dBase III: text up to the end mark.
    Bytes data;
    std::uint8_t chunk[512];
    for (std::uint64_t pos = start; pos < size;) {
        const std::size_t n = m_file.readSome(pos, chunk, sizeof chunk);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (chunk[i] == kDBase3End) return data;
            data.push_back(chunk[i]);
        }
        pos += n;
    }
    return data;
}

}  // namespace kimset::dbf
