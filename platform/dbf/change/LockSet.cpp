#include "dbf/change/LockSet.h"

#include "dbf/DbfError.h"
#include "dbf/os/File.h"

namespace kimset::dbf {

void LockSet::lock(File& file, FoxProLock lock, const std::string& what) {
    if (!file.tryLock(lock.start, lock.length))
        throw LockError(what + " wird gerade von einem anderen Programm bearbeitet (gesperrt).");
    m_held.push_back({&file, lock});
}

void LockSet::release() noexcept {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        if (it->file->isOpen()) it->file->unlock(it->lock.start, it->lock.length);
    }
    m_held.clear();
}

}  // namespace kimset::dbf
