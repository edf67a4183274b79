#include "platform/dbf/text/CodePage.h"

#include <cstring>
#include <utility>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/Utf8.h"
#include "platform/dbf/os/SystemCodePage.h"

namespace kimset::dbf {

namespace {

// A code page mark, the page's name as iconv knows it, and its number as
// Windows knows it.
struct PageOfMark {
    std::uint8_t mark;
    const char* name;
    unsigned number;
};

constexpr PageOfMark kPages[] = {
    {0x01, "CP437", 437},       {0x02, "CP850", 850},          {0x03, "CP1252", 1252},
    {0x04, "MACINTOSH", 10000}, {0x64, "CP852", 852},          {0x65, "CP866", 866},
    {0x66, "CP865", 865},       {0x67, "CP861", 861},          {0x68, "CP895", 895},
    {0x69, "CP620", 620},       {0x6A, "CP737", 737},          {0x6B, "CP857", 857},
    {0x78, "CP950", 950},       {0x79, "CP949", 949},          {0x7A, "CP936", 936},
    {0x7B, "CP932", 932},       {0x7C, "CP874", 874},          {0x7D, "CP1255", 1255},
    {0x7E, "CP1256", 1256},     {0x96, "MAC-CYRILLIC", 10007}, {0x97, "MAC-CENTRALEUROPE", 10029},
    {0x98, "MACGREEK", 10006},  {0xC8, "CP1250", 1250},        {0xC9, "CP1251", 1251},
    {0xCA, "CP1254", 1254},     {0xCB, "CP1253", 1253},        {0x57, "CP1252", 1252},
    {0x58, "CP1252", 1252},     {0x59, "CP1252", 1252},        {0x1F, "CP852", 852},
    {0x22, "CP852", 852},       {0x23, "CP852", 852},          {0x40, "CP852", 852},
    {0x26, "CP866", 866},       {0x13, "CP932", 932},
};
constexpr PageOfMark kWindowsAnsi = {0x03, "CP1252", 1252};

const PageOfMark& pageOf(std::uint8_t mark) {
    for (const auto& page : kPages)
        if (page.mark == mark) return page;
    return kWindowsAnsi;
}

// Bytes 0xB0 to 0xFF of IBM's code page 437: the line and block graphics,
// Greek letters and mathematical signs that the Polish and Czech DOS pages
// below keep as they are.
#define KIMSET_CP437_GRAPHICS                                                                     \
    u"\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B" \
    u"\u2510"                                                                                     \
    u"\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C" \
    u"\u2567"                                                                                     \
    u"\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590" \
    u"\u2580"                                                                                     \
    u"\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5" \
    u"\u2229"                                                                                     \
    u"\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0" \
    u"\u00A0"

// Mazovia (FoxPro's code page 620), Polish: code page 437 with Polish
// letters in place of some of its accented ones.
constexpr char16_t kMazovia[] =
    u"\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u0105\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u0107\u00C4"
    u"\u0104"
    u"\u0118\u0119\u0142\u00F4\u00F6\u0106\u00FB\u00F9\u015A\u00D6\u00DC\u00A2\u0141\u00A5\u015B"
    u"\u0192"
    u"\u0179\u017B\u00F3\u00D3\u0144\u0143\u017A\u017C\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB"
    u"\u00BB" KIMSET_CP437_GRAPHICS;

// Kamenický (FoxPro's code page 895), Czech and Slovak.
constexpr char16_t kKamenicky[] =
    u"\u010C\u00FC\u00E9\u010F\u00E4\u010E\u0164\u010D\u011B\u011A\u0139\u00CD\u013E\u013A\u00C4"
    u"\u00C1"
    u"\u00C9\u017E\u017D\u00F4\u00F6\u00D3\u016F\u00DA\u00FD\u00D6\u00DC\u0160\u013D\u00DD\u0158"
    u"\u0165"
    u"\u00E1\u00ED\u00F3\u00FA\u0148\u0147\u016E\u00D4\u0161\u0159\u0155\u0154\u00BC\u00A7\u00AB"
    u"\u00BB" KIMSET_CP437_GRAPHICS;
#undef KIMSET_CP437_GRAPHICS

static_assert(std::size(kMazovia) == 129 && std::size(kKamenicky) == 129);

const char16_t* ownTable(unsigned number) {
    if (number == 620) return kMazovia;
    if (number == 895) return kKamenicky;
    return nullptr;
}

// Every code page a table can name keeps ASCII as it is, both ways, so text
// that is all ASCII needs no conversion: most of a table's text is. Eight
// bytes are tested at a time.
bool isAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + sizeof any <= text.size(); i += sizeof any) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        any |= word;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080u) == 0;
}

}  // namespace

std::string CodePage::nameOf(std::uint8_t mark) { return pageOf(mark).name; }

unsigned CodePage::numberOf(std::uint8_t mark) { return pageOf(mark).number; }

CodePage::CodePage(std::uint8_t mark) : m_name(pageOf(mark).name) {
    const unsigned number = pageOf(mark).number;
    m_ownTable = ownTable(number);
    if (!m_ownTable) m_system = std::make_unique<SystemCodePage>(m_name, number);
}

CodePage::~CodePage() = default;
CodePage::CodePage(CodePage&&) noexcept = default;
CodePage& CodePage::operator=(CodePage&&) noexcept = default;

bool CodePage::keepsAsIs(std::string_view bytes) { return isAscii(bytes); }

std::string CodePage::toUtf8(std::string_view bytes) const {
    if (isAscii(bytes)) return std::string(bytes);
    if (m_system) return m_system->toUtf8(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        utf8::append(out, byte < 0x80 ? byte : m_ownTable[byte - 0x80]);
    }
    return out;
}

std::string CodePage::fromUtf8(std::string_view text) const {
    if (isAscii(text)) return std::string(text);
    std::string out;
    std::size_t failedAt = 0;
    bool converted = true;
    if (m_system) {
        converted = m_system->fromUtf8(text, out, failedAt);
    } else {
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size() && converted;) {
            const auto [code, length] = utf8::decode(text, i);
            std::size_t byte = 0;
            if (code < 0x80) {
                byte = code;
            } else {
                while (byte < 128 && m_ownTable[byte] != code) ++byte;
                byte += 0x80;
            }
            if (length == 0 || byte > 0xFF) {
                converted = false;
                failedAt = i;
                break;
            }
            out += static_cast<char>(byte);
            i += length;
        }
    }
    if (converted) return out;
    std::size_t length = 1;
    while (failedAt + length < text.size() &&
           (static_cast<unsigned char>(text[failedAt + length]) & 0xC0) == 0x80)
        ++length;
    throw DbfError("Das Zeichen „" + std::string(text.substr(failedAt, length)) +
                   "“ kann in der Codepage " + m_name + " der Tabelle nicht gespeichert werden.");
}

}  // namespace kimset::dbf
