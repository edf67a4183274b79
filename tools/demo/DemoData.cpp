#include "tools/demo/DemoData.h"

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"

namespace kimset::demo {

using namespace kimset::dbf;

void createKomAcc(const std::filesystem::path& directory, const std::vector<Account>& accounts,
                  ClientModuleColumn column, bool indexClientModule) {
    std::filesystem::create_directories(directory);
    const auto path = directory / "kom_acc.dbf";
    FieldDefinition cmid{"ACC_CMID", FieldType::Integer};
    if (column == ClientModuleColumn::Numeric) cmid = {"ACC_CMID", FieldType::Numeric, 10};
    if (column == ClientModuleColumn::NullableInteger) cmid.nullable = true;
    createTable(path, {{"ACC_ID", FieldType::Integer, 0, 0, false, true},
                       {"ACC_NAME", FieldType::Character, 40},
                       {"ACC_MAIL", FieldType::Character, 80},
                       cmid});
    Table table = TableOpener::open(path, Table::Access::ReadWrite);
    TableChange change(table);
    const Field& mail = *table.findField("ACC_MAIL");
    const Field& name = *table.findField("ACC_NAME");
    const Field& module = *table.findField("ACC_CMID");
    for (const auto& a : accounts) {
        const auto record = change.appendBlank();
        change.setValue(record, mail, a.mail);
        change.setValue(record, name, a.mail.substr(0, a.mail.find('@')));
        change.setValue(record, module, std::int64_t{a.clientModule});
    }
    change.commit();
    std::vector<TagDefinition> tags = {{"ACC_ID", "acc_id", "", true},
                                       {"ACC_MAIL", "UPPER(acc_mail)", ""}};
    if (indexClientModule) tags.push_back({"ACC_CMID", "acc_cmid", ""});
    createStructuralIndex(path, tags);
}

std::vector<Account> sampleAccounts(std::size_t count) {
    static const char* const kNames[] = {"praxis",      "empfang", "dr.mueller",
                                         "dr.schaefer", "labor",   "abrechnung"};
    std::vector<Account> accounts;
    accounts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string mail = kNames[i % 6];
        if (i >= 6) mail += std::to_string(i / 6);
        accounts.push_back(
            {mail + "@praxis-beispiel.kim.telematik", static_cast<std::int32_t>(i % 3 + 1)});
    }
    return accounts;
}

}  // namespace kimset::demo
