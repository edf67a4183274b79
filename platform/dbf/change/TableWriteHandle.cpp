#include "platform/dbf/change/TableWriteHandle.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

File& TableWriteHandle::file() {
    if (m_file.isOpen()) return m_file;
    if (!m_table.writable())
        throw DbfError("Die Tabelle „" + m_table.name() + "“ ist nur zum Lesen geöffnet.");
    File writable(m_table.path(), File::Mode::ReadWriteInFolder);
    // What was read must be what is written: a file put in the table's place
    // meanwhile is another table.
    if (!m_table.isFileOf(writable))
        throw DbfError("Die Tabelle „" + pathText(m_table.path()) +
                       "“ wurde inzwischen durch eine andere Datei ersetzt; bitte neu öffnen.");
    m_file = std::move(writable);
    return m_file;
}

}  // namespace kimset::dbf
