#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/provider/DataSource.h"

namespace kimset::provider {

// keyword=value pairs separated by ";", parsed as OLE DB does: keywords are
// case-insensitive and trimmed, a value may be quoted with " or ' (the quote
// doubled inside) and may then contain ";", and a trailing ";" is allowed.
class ConnectionString {
  public:
    explicit ConnectionString(std::string_view text);

    // The value of the last pair with this keyword.
    std::optional<std::string> value(std::string_view keyword) const;

    // The data source the keywords name, as the FoxPro OLE DB provider reads
    // them: Provider (VFPOLEDB), Data Source (a folder, or a .dbc in it),
    // Mode, Collating Sequence (MACHINE only) and Deleted. Throws
    // ProviderError in German for an unknown provider, a value it does not
    // know, or a directory that is missing or cannot be read.
    DataSource dataSource() const;

    // A value as it must be written so that parsing gives it back: quoted only
    // when it holds ";" or a quote; blanks at either end are left to the
    // parser, which trims them.
    static std::string quoteValue(std::string_view value);

  private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

}  // namespace kimset::provider
