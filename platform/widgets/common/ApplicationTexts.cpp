#include "widgets/common/ApplicationTexts.h"

namespace kimset::widgets::texts {

std::string titleFor(std::string_view executablePath) {
    const auto slash = executablePath.find_last_of("\\/");
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title;
    bool first = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            title += !first && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32)
                                                          : static_cast<char>(byte);
        } else if (byte == 0xC3 && i + 1 < name.size()) {
            // U+00C0 to U+00DE, the multiplication sign aside, have their
            // small letters 32 code points on.
            auto next = static_cast<unsigned char>(name[++i]);
            if (!first && next >= 0x80 && next <= 0x9E && next != 0x97) next += 32;
            title += static_cast<char>(byte);
            title += static_cast<char>(next);
        } else {
            title += static_cast<char>(byte);
            // Continuation bytes belong to the character just begun.
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                title += name[++i];
        }
        first = false;
    }
    return title;
}

std::string errorBoxText(std::string_view message) {
    // The last byte of a character beyond ASCII is above 127, as is its code.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return std::string(message) + ".";
    return std::string(message);
}

}  // namespace kimset::widgets::texts
