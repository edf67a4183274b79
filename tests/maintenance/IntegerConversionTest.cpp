#include <gtest/gtest.h>

#include <optional>

#include "maintenance/EConvertError.h"
#include "maintenance/IntegerConversion.h"

using kimset::maintenance::EConvertError;
using kimset::maintenance::strToInt;

TEST(IntegerConversion, AcceptsAndRefusesAsThePlatformDoes) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"1", 1},
        {" 7", 7},
        {"   -3", -3},
        {"+12", 12},
        {"007", 7},
        {"$1A", 26},
        {"0x1A", 26},
        {"0X1a", 26},
        {"x1A", 26},
        {"X1A", 26},
        {"-$1A", -26},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$7FFFFFFF", 2147483647},
        {"$000000001", 1},  // leading zeros are not significant
        {"$100000000", std::nullopt},
        {"-$80000000", INT32_MIN},
        {"99999999999999999999", std::nullopt},
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"\t7", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"$G", std::nullopt},
        {"+-1", std::nullopt},
        {"٣", std::nullopt},  // digits of other scripts are not digits here
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        if (expected) {
            EXPECT_EQ(strToInt(text), *expected);
        } else {
            try {
                strToInt(text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), "''" + text + "'' ist kein gültiger Integer-Wert");
            }
        }
    }
}
