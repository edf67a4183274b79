#include "cli/RowPrinters.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kimset::cli {

namespace {

using maintenance::Cell;

// The column names, printed as a header line only with the first row, or at
// the end where there is none: a statement that fails before its first row
// leaves standard output empty.
class HeaderFirst : public maintenance::RowReceiver {
  public:
    void columns(const std::vector<std::string>& names) override { m_names = names; }
    void row(const std::vector<Cell>& values) override {
        if (!m_headerDone) header();
        line(values);
    }
    void end() override {
        if (!m_headerDone) header();
    }

  protected:
    virtual void printHeader(const std::vector<std::string>& names) = 0;
    virtual void line(const std::vector<Cell>& values) = 0;

  private:
    void header() {
        m_headerDone = true;
        printHeader(m_names);
    }
    std::vector<std::string> m_names;
    bool m_headerDone = false;
};

class TabSeparatedPrinter : public HeaderFirst {
  public:
    explicit TabSeparatedPrinter(Output& out) : m_out(out) {}

  private:
    void printHeader(const std::vector<std::string>& names) override {
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c) m_out.write('\t');
            field(names[c]);
        }
        m_out.write('\n');
    }
    void line(const std::vector<Cell>& values) override {
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c) m_out.write('\t');
            field(values[c].text);
        }
        m_out.write('\n');
    }
    static const char* escaped(char ch) {
        switch (ch) {
            case '\t':
                return "\\t";
            case '\n':
                return "\\n";
            case '\r':
                return "\\r";
            case '\\':
                return "\\\\";
            default:
                return nullptr;
        }
    }
    // How many leading bytes of `value` surely need no escape, tested eight
    // at a time: up to the first eight that hold a tab, a line break, a
    // carriage return or a backslash, or up to the last few bytes. Most
    // values hold none of them.
    static std::size_t plainPrefix(std::string_view value) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        std::size_t from = 0;
        for (; from + 8 <= value.size(); from += 8) {
            std::uint64_t word;
            std::memcpy(&word, value.data() + from, sizeof word);
            const std::uint64_t backslashes = word ^ (kOnes * '\\');
            // Some byte is below 14 ('\t', '\n' and '\r' are), or some byte is a backslash.
            if ((((word - kOnes * 14) & ~word) | ((backslashes - kOnes) & ~backslashes)) & kHighs)
                break;
        }
        return from;
    }
    // A name or value, escaped so that it stays in its column and its line;
    // the runs between escapes are written whole.
    void field(std::string_view value) {
        std::size_t run = 0;
        for (std::size_t i = plainPrefix(value); i < value.size(); ++i) {
            const char* escape = escaped(value[i]);
            if (!escape) continue;
            m_out.write(value.substr(run, i - run));
            m_out.write(escape);
            run = i + 1;
        }
        m_out.write(value.substr(run));
    }

    Output& m_out;
};

// RFC 4180, or with `excel` the variant a spreadsheet under a German locale
// opens by a double click: a byte-order mark first, ";" between fields and a
// decimal comma in reals.
class CsvPrinter : public HeaderFirst {
  public:
    CsvPrinter(Output& out, bool excel)
        : m_out(out), m_separator(excel ? ';' : ','), m_excel(excel) {
        for (int u = 0; u < 256; ++u) {
            const char ch = static_cast<char>(u);
            m_quoted[u] = u <= ' ' || u >= 0x7F || ch == '"' || ch == '\'' ||
                          (ch == ',' && !m_excel) || ch == m_separator;
        }
    }

  private:
    void printHeader(const std::vector<std::string>& names) override {
        if (m_excel) m_out.write("\xEF\xBB\xBF");
        for (std::size_t c = 0; c < names.size(); ++c) field(c, names[c]);
        m_out.write("\r\n");
    }
    void line(const std::vector<Cell>& values) override {
        for (std::size_t c = 0; c < values.size(); ++c) {
            const Cell& cell = values[c];
            if (cell.kind == Cell::Kind::Null) {
                field(c, std::nullopt);
            } else if (m_excel && cell.kind == Cell::Kind::Real) {
                m_spare.assign(cell.text);
                std::replace(m_spare.begin(), m_spare.end(), '.', ',');
                field(c, m_spare);
            } else {
                field(c, cell.text);
            }
        }
        m_out.write("\r\n");
    }
    // Whether some byte of `word` makes a value quoted: a control or a blank
    // (below 0x21), 0x7F or above, a quote, an apostrophe or the separator.
    // Each test is exact for "some byte", which is all that is asked.
    bool quotedIn(std::uint64_t word) const {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
        const std::uint64_t below = (word - kOnes * 0x21) & ~word;
        const std::uint64_t above = ((word & ~kHighs) + kOnes) | word;
        return ((below | above | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\'')) |
                 hasZero(word ^ (kOnes * static_cast<unsigned char>(m_separator)))) &
                kHighs) != 0;
    }
    // Sixteen bytes at a time where the processor has SSE2 (every x86-64
    // does), then eight at a time, the last few one by one.
    bool needsQuotes(std::string_view value) const {
        if (value.empty()) return true;  // told apart from NULL
        std::size_t i = 0;
#ifdef __SSE2__
        // As signed bytes, those from 0x80 up are below 0x21 too.
        const __m128i first = _mm_set1_epi8(0x21);
        const __m128i last = _mm_set1_epi8(0x7E);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i apostrophe = _mm_set1_epi8('\'');
        const __m128i separator = _mm_set1_epi8(m_separator);
        for (; i + 16 <= value.size(); i += 16) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data() + i));
            const __m128i outside =
                _mm_or_si128(_mm_cmplt_epi8(bytes, first), _mm_cmpgt_epi8(bytes, last));
            const __m128i marks = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, apostrophe)),
                _mm_cmpeq_epi8(bytes, separator));
            if (_mm_movemask_epi8(_mm_or_si128(outside, marks))) return true;
        }
#endif
        for (; i + 8 <= value.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, value.data() + i, sizeof word);
            if (quotedIn(word)) return true;
        }
        for (; i < value.size(); ++i)
            if (m_quoted[static_cast<unsigned char>(value[i])]) return true;
        return false;
    }
    void field(std::size_t column, std::optional<std::string_view> value) {
        if (column) m_out.write(m_separator);
        if (!value) return;
        if (!needsQuotes(*value)) {
            m_out.write(*value);
            return;
        }
        // Copied in pieces up to each quote, which is doubled.
        m_out.write('"');
        std::string_view rest = *value;
        for (std::size_t quote; (quote = rest.find('"')) != std::string_view::npos;) {
            m_out.write(rest.substr(0, quote + 1));
            m_out.write('"');
            rest.remove_prefix(quote + 1);
        }
        m_out.write(rest);
        m_out.write('"');
    }

    Output& m_out;
    char m_separator;
    bool m_excel;
    std::array<bool, 256> m_quoted{};  // per byte: whether it makes a value quoted
    std::string m_spare;
};

// Keys and values are encoded by nlohmann::json one at a time, so that the
// object keeps every column, in order, even when two share a name.
class JsonPrinter : public maintenance::RowReceiver {
  public:
    explicit JsonPrinter(Output& out) : m_out(out) {}
    void columns(const std::vector<std::string>& names) override {
        m_keys.clear();
        for (const auto& name : names) m_keys.push_back(encodeJson(name) + ":");
    }
    void row(const std::vector<Cell>& values) override {
        m_out.write(m_rows++ ? ",\n{" : "[{");
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c) m_out.write(',');
            m_out.write(m_keys[c]);
            m_out.write(encodeValue(values[c]));
        }
        m_out.write('}');
    }
    void end() override { m_out.write(m_rows ? "]\n" : "[]\n"); }

  private:
    static std::string encodeJson(const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    static std::string encodeValue(const Cell& value) {
        if (value.kind == Cell::Kind::Null) return "null";
        if (value.kind == Cell::Kind::Integer) return std::string(value.text);
        if (value.kind == Cell::Kind::Real) {
            const double* real = &value.real;
            // JSON has no infinity; the sqlite3 shell writes a number too large for a double.
            if (std::isinf(*real)) return *real > 0 ? "1e999" : "-1e999";
            // The 15-digit text, read back, is the number written. Near the
            // ends of the range (the largest doubles round up past it, the
            // smallest are denormal) it does not read back: the number is
            // then written with the 17 digits that always do.
            // Read and written without the C library's locale.
            double readBack = 0;
            const auto read =
                std::from_chars(value.text.data(), value.text.data() + value.text.size(), readBack);
            if (read.ec == std::errc::result_out_of_range || std::isinf(readBack) ||
                std::fpclassify(readBack) == FP_SUBNORMAL) {
                char exact[32];
                const auto written = std::to_chars(exact, exact + sizeof exact, *real,
                                                   std::chars_format::general, 17);
                return std::string(exact, written.ptr);
            }
            return encodeJson(nlohmann::json(readBack));
        }
        return encodeJson(nlohmann::json(value.text));
    }

    Output& m_out;
    std::vector<std::string> m_keys;
    std::size_t m_rows = 0;
};

}  // namespace

std::unique_ptr<maintenance::RowReceiver> makeRowPrinter(RowFormat format, Output& out) {
    switch (format) {
        case RowFormat::Csv:
            return std::make_unique<CsvPrinter>(out, false);
        case RowFormat::CsvExcel:
            return std::make_unique<CsvPrinter>(out, true);
        case RowFormat::Json:
            return std::make_unique<JsonPrinter>(out);
        default:
            return std::make_unique<TabSeparatedPrinter>(out);
    }
}

}  // namespace kimset::cli
