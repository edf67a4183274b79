#include "platform/dbf/core/LetterCase.h"

#include <algorithm>

namespace kimset::dbf {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = lowerAscii(c);
    return out;
}

std::string toUpper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = upperAscii(c);
    return out;
}

}  // namespace kimset::dbf
