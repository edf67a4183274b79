#pragma once
// Every row of a SELECT, read as the data components read them: through the
// session's stream.
#include <string>
#include <vector>

#include "platform/provider/SqlSession.h"

namespace kimset::test {

inline std::vector<std::vector<dbf::Value>> rowsOf(provider::SqlSession& session,
                                                   const std::string& sql,
                                                   const std::vector<dbf::Value>& parameters) {
    auto stream = session.stream(sql, parameters);
    std::vector<std::vector<dbf::Value>> rows;
    while (stream.next()) rows.push_back(stream.row());
    return rows;
}

}  // namespace kimset::test
