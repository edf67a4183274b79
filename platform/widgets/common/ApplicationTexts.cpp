#include "platform/widgets/common/ApplicationTexts.h"

namespace kimset::widgets::texts {

std::string titleFor(std::string_view executablePath, const LowerCase& lowerCase) {
    const auto slash = executablePath.find_last_of("\\/");
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    // The first character with the bytes that continue it.
    std::size_t first = name.empty() ? 0 : 1;
    while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80) ++first;
    return std::string(name.substr(0, first)) + lowerCase(name.substr(first));
}

std::string errorBoxText(std::string_view message) {
    // The last byte of a character beyond ASCII is above 127, as is its code.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return std::string(message) + ".";
    return std::string(message);
}

}  // namespace kimset::widgets::texts
