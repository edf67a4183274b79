#include "maintenance/AccountMaintenance.h"

#include "maintenance/IntegerConversion.h"
#include "provider/ConnectionString.h"
#include "provider/SqlSession.h"

namespace kimset::maintenance {

std::string buildConnectionString(std::string_view directory, AccessMode mode) {
    return "Provider=VFPOLEDB.1;Data Source=" + provider::ConnectionString::quoteValue(directory) +
           (mode == AccessMode::Read ? ";Mode=Read" : ";Mode=ReadWrite") +
           ";Collating Sequence=MACHINE";
}

void connectAndList(data::TADOConnection& vais, data::TADOQuery& q1ais,
                    std::string_view directory) {
    vais.setConnected(false);
    vais.setConnectionString(buildConnectionString(directory));
    vais.setConnected(true);
    if (vais.connected()) {
        q1ais.close();
        q1ais.setSql(kListStatement);
        q1ais.open();
    }
}

void setClientModuleNumber(data::TADOQuery& q1ais, std::string_view numberText) {
    q1ais.close();
    q1ais.setSql(kUpdateStatement);
    const std::int32_t cid = strToInt(numberText);
    q1ais.parameters().paramByName("cid").setValue(std::int64_t{cid});
    q1ais.execSql();
}

namespace {

void streamRows(provider::SqlSession& session, const std::string& sql,
                const std::vector<dbf::Value>& parameters, RowReceiver& out) {
    auto rows = session.stream(sql, parameters);
    out.columns(rows.columns());
    while (rows.next()) out.row(rows.row());
    out.end();
}

}  // namespace

void listAccounts(std::string_view directory, RowReceiver& out) {
    provider::SqlSession session(buildConnectionString(directory));
    streamRows(session, kListStatement, {}, out);
}

std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out) {
    // Text: the column's affinity makes a number of it where the column is numeric.
    const std::vector<dbf::Value> parameters(values.begin(), values.end());
    provider::SqlSession session(buildConnectionString(directory));
    if (!session.returnsRows(sql)) return session.execute(sql, parameters).rowsAffected;
    streamRows(session, sql, parameters, out);
    return std::nullopt;
}

std::vector<provider::SqlSession::IndexReport> checkIndexes(std::string_view directory,
                                                            const std::string& table) {
    return provider::SqlSession(buildConnectionString(directory, AccessMode::Read))
        .checkIndexes(table);
}

}  // namespace kimset::maintenance
