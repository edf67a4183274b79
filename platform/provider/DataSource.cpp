#include "platform/provider/DataSource.h"

#include "platform/dbf/change/TableOpener.h"

namespace kimset::provider {

std::uint64_t interruptedChangesRolledBack() { return dbf::TableOpener::rollbacks(); }

}  // namespace kimset::provider
