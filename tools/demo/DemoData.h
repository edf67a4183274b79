#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dbf/table/Field.h"

namespace kimset::demo {

struct Account {
    std::string mail;
    std::int32_t clientModule = 0;
};

// How acc_cmid is declared in a generated kom_acc.
enum class ClientModuleColumn { Integer, Numeric, NullableInteger };

// Creates `directory`/kom_acc.dbf, a free Visual FoxPro table laid out like the
// host's account table (acc_id autoincrement, acc_name, acc_mail, acc_cmid),
// holding `accounts`, with a structural index: a candidate key on acc_id and
// a tag on UPPER(acc_mail), and with `indexClientModule` a tag on acc_cmid.
void createKomAcc(const std::filesystem::path& directory, const std::vector<Account>& accounts,
                  ClientModuleColumn column = ClientModuleColumn::Integer,
                  bool indexClientModule = false);

// `count` accounts with made-up addresses, for demos and benchmarks.
std::vector<Account> sampleAccounts(std::size_t count);

}  // namespace kimset::demo
