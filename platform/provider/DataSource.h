#pragma once
#include <cstdint>
#include <filesystem>

namespace kimset::provider {

// What a connection string opens: the data directory (a database container's
// folder where it names one) and how its tables are opened.
struct DataSource {
    std::filesystem::path directory;
    bool readOnly = false;    // Mode=Read
    bool hideDeleted = true;  // Deleted=...: records marked deleted are not shown
};

// How many interrupted changes this process has rolled back on opening a
// table so far: the host may have seen their values half written.
std::uint64_t interruptedChangesRolledBack();

}  // namespace kimset::provider
