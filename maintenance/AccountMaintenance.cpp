#include "maintenance/AccountMaintenance.h"

#include "maintenance/IntegerConversion.h"
#include "provider/ConnectionString.h"
#include "provider/DataSource.h"

namespace kimset::maintenance {

std::vector<provider::DataSource::IndexReport> checkIndexes(std::string_view directory,
                                                            const std::string& table) {
    const std::string readOnly =
        "Provider=VFPOLEDB.1;Data Source=" + provider::ConnectionString::quoteValue(directory) +
        ";Mode=Read;Collating Sequence=MACHINE";
    return provider::DataSource(readOnly).checkIndexes(table);
}

std::string buildConnectionString(std::string_view directory) {
    return "Provider=VFPOLEDB.1;Data Source=" + provider::ConnectionString::quoteValue(directory) +
           ";Mode=ReadWrite;Collating Sequence=MACHINE";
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

void streamRows(provider::DataSource& source, const std::string& sql,
                const std::vector<dbf::Value>& parameters, RowReceiver& out) {
    auto rows = source.stream(sql, parameters);
    out.columns(rows.columns());
    while (rows.next()) out.row(rows.row());
    out.end();
}

}  // namespace

void listAccounts(std::string_view directory, RowReceiver& out) {
    provider::DataSource source(buildConnectionString(directory));
    streamRows(source, kListStatement, {}, out);
}

std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out) {
    // Text: the column's affinity makes a number of it where the column is numeric.
    const std::vector<dbf::Value> parameters(values.begin(), values.end());
    provider::DataSource source(buildConnectionString(directory));
    if (!source.returnsRows(sql)) return source.execute(sql, parameters).rowsAffected;
    streamRows(source, sql, parameters, out);
    return std::nullopt;
}

}  // namespace kimset::maintenance
