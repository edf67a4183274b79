#pragma once
#include <filesystem>

namespace kimset::provider {

// What a connection string opens: the data directory (a database container's
// folder where it names one) and how its tables are opened.
struct DataSource {
    std::filesystem::path directory;
    bool readOnly = false;    // Mode=Read
    bool hideDeleted = true;  // Deleted=...: records marked deleted are not shown
};

}  // namespace kimset::provider
