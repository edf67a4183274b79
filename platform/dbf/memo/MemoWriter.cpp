#include "platform/dbf/memo/MemoWriter.h"

#include <algorithm>

#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/memo/MemoHeader.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::dbf {

using namespace memoLayout;

MemoWriter::MemoWriter(const std::filesystem::path& path, const std::string& table)
    : m_file(path, File::Mode::ReadWriteInFolder), m_table(table) {
    m_locks.lock(m_file, FoxProLock::memo(), "Die Memodatei der Tabelle „" + table + "“");
    m_originalSize = m_file.size();
    if (m_originalSize < kHeaderSize) throw damaged("sie ist kürzer als ihr Kopf");
    const Bytes header = m_file.read(0, kBlockHeaderSize);
    const MemoHeader head = MemoHeader::decode(header.data());
    m_originalNextFree = m_nextFree = head.nextFree;
    if (head.storedBlockSize == 0) throw damaged("die Blockgröße ist 0");
    m_blockSize = head.blockSize();
    m_firstBlock = static_cast<std::uint32_t>(blocksFor(kHeaderSize - kBlockHeaderSize));
    // Whole blocks after the next-free pointer would be overwritten: the
    // pointer cannot be trusted then.
    const std::uint64_t end = std::uint64_t{m_nextFree} * m_blockSize;
    if (m_nextFree < m_firstBlock || end + m_blockSize <= m_originalSize)
        throw damaged("der Zeiger auf den nächsten freien Block (" + std::to_string(m_nextFree) +
                      ") passt nicht zur Dateigröße");
}

MemoWriter::~MemoWriter() = default;

DbfError MemoWriter::damaged(const std::string& what) const {
    return DbfError("Die Memodatei „" + pathText(m_file.path()) + "“ der Tabelle „" + m_table +
                    "“ wird nicht geändert: " + what + ".");
}

std::uint64_t MemoWriter::blocksFor(std::uint64_t length) const {
    return (kBlockHeaderSize + length + m_blockSize - 1) / m_blockSize;
}

std::uint32_t MemoWriter::place(std::uint32_t oldBlock, const Bytes& data) {
    if (data.empty()) return 0;
    const std::uint64_t blocks = blocksFor(data.size());
    std::uint32_t at = 0;
    // The old memo's run, if it is one and the new memo fits it.
    if (oldBlock >= m_firstBlock && oldBlock < m_originalNextFree && !m_reused.count(oldBlock)) {
        std::uint8_t head[kBlockHeaderSize] = {};
        const std::uint64_t start = std::uint64_t{oldBlock} * m_blockSize;
        if (m_file.readSome(start, head, sizeof head) == sizeof head) {
            const std::uint64_t oldBlocks =
                blocksFor(ByteCursor(head, sizeof head).be32At(kBlockLength));
            if (oldBlock + oldBlocks <= m_originalNextFree && blocks <= oldBlocks) at = oldBlock;
        }
    }
    if (at == 0) {
        if ((std::uint64_t{m_nextFree} + blocks) * m_blockSize > kFoxProMaxSize)
            throw damaged("sie würde größer als 2 GB");
        at = m_nextFree;
        m_nextFree = static_cast<std::uint32_t>(m_nextFree + blocks);
    } else {
        m_reused.insert(at);
    }
    // Block header, data, and zeros to the end of the last block, as FoxPro pads.
    Bytes bytes(blocks * m_blockSize, 0);
    writeBE32(bytes.data() + kBlockType, kTextBlock);
    writeBE32(bytes.data() + kBlockLength, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + kBlockHeaderSize);
    m_writes.push_back({std::uint64_t{at} * m_blockSize, std::move(bytes)});
    return at;
}

std::vector<MemoWriter::Write> MemoWriter::writes() const {
    std::vector<Write> all = m_writes;
    if (m_nextFree != m_originalNextFree) {
        Bytes pointer(4);
        writeBE32(pointer.data(), m_nextFree);
        all.push_back({kFoxProNextFree, std::move(pointer)});
    }
    return all;
}

}  // namespace kimset::dbf
