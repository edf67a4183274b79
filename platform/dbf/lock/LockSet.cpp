#include "platform/dbf/lock/LockSet.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

void LockSet::lock(File& file, FoxProLock lock, const std::string& what) {
    // The parts of the range this set does not hold yet on the file (a change
    // that appends holds the header byte before it locks the whole table): a
    // byte is locked once, as Windows, whose locks neither merge nor nest,
    // requires, and each part is unlocked as it was locked.
    std::vector<FoxProLock> parts{lock};
    for (const Held& held : m_held) {
        if (held.file != &file) continue;
        const std::uint64_t from = held.lock.start, to = held.lock.start + held.lock.length;
        std::vector<FoxProLock> rest;
        for (const FoxProLock& part : parts) {
            const std::uint64_t end = part.start + part.length;
            if (end <= from || part.start >= to) {
                rest.push_back(part);
                continue;
            }
            if (part.start < from) rest.push_back({part.start, from - part.start});
            if (end > to) rest.push_back({to, end - to});
        }
        parts = std::move(rest);
    }
    const std::size_t before = m_held.size();
    for (const FoxProLock& part : parts) {
        if (!file.tryLock(part.start, part.length)) {
            while (m_held.size() > before) {
                file.unlock(m_held.back().lock.start, m_held.back().lock.length);
                m_held.pop_back();
            }
            throw LockError(what +
                            " wird gerade von einem anderen Programm bearbeitet (gesperrt).");
        }
        m_held.push_back({&file, part});
    }
}

void LockSet::release() noexcept {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        if (it->file->isOpen()) it->file->unlock(it->lock.start, it->lock.length);
    }
    m_held.clear();
}

}  // namespace kimset::dbf
