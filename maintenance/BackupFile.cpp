#include "maintenance/BackupFile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::maintenance {

namespace {

constexpr std::string_view kMark = "KimSet-Sicherung";
constexpr std::string_view kVersion = "1";
constexpr std::string_view kColumns = "Satz\tacc_mail\tacc_cmid";

std::string escaped(std::string_view text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string_view::npos) return fields;
        from = tab + 1;
    }
}

template <typename Number>
std::optional<Number> parsed(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::string utcNow(const char* format) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32];
    std::strftime(text, sizeof text, format, std::gmtime(&now));
    return text;
}

}  // namespace

std::filesystem::path BackupFile::writeInto(const std::filesystem::path& folder) const {
    std::string text = std::string(kMark) + "\t" + std::string(kVersion) + "\n";
    // The directory is for the reader only, as typed (a Windows path keeps its
    // backslashes); a tab or line break in it becomes a blank.
    std::string shown = directory;
    std::replace_if(
        shown.begin(), shown.end(), [](char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; },
        ' ');
    text += "Verzeichnis\t" + shown + "\n";
    text += "Nummer\t" + std::to_string(number) + "\n";
    text += "Erstellt\t" + (created.empty() ? utcNow("%Y-%m-%d %H:%M:%S UTC") : created) + "\n";
    text += std::string(kColumns) + "\n";
    for (const auto& account : accounts) {
        text += std::to_string(account.record) + "\t" + escaped(account.mail) + "\t" +
                (account.number ? std::to_string(*account.number) : "") + "\n";
    }
    // A new name each time: an earlier backup is never overwritten.
    const std::string stem = "sicherung-" + utcNow("%Y%m%d-%H%M%S");
    for (int attempt = 1;; ++attempt) {
        const auto path =
            folder /
            dbf::pathFromText(stem + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".tsv");
        dbf::File file;
        try {
            file = dbf::File(path, dbf::File::Mode::CreateNew);
        } catch (const dbf::DbfError&) {
            if (attempt < 100) continue;
            throw;
        }
        file.writeExact(0, text.data(), text.size());
        file.sync();
        file.close();
        dbf::syncDirectory(folder);
        return path;
    }
}

BackupFile BackupFile::read(const std::filesystem::path& path) {
    const dbf::File file(path, dbf::File::Mode::ReadOnly);
    const std::string name = dbf::pathText(path);
    const auto notOne = [&](const std::string& why) {
        return std::runtime_error("Die Datei „" + name + "“ ist keine Sicherung von kimset-cli (" +
                                  why + ").");
    };
    // A backup of ten thousand accounts is well below a megabyte.
    constexpr std::uint64_t kLargest = 64u << 20;
    if (file.size() > kLargest) throw notOne("sie ist zu groß");
    std::string text(static_cast<std::size_t>(file.size()), '\0');
    if (file.readSome(0, text.data(), text.size()) != text.size())
        throw notOne("sie kann nicht ganz gelesen werden");

    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find('\n', from);
        if (end == std::string::npos) throw notOne("ihre letzte Zeile ist unvollständig");
        std::string_view line(text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // saved with CR LF
        lines.push_back(line);
        from = end + 1;
    }
    if (lines.empty() || lines[0] != std::string(kMark) + "\t" + std::string(kVersion))
        throw notOne("ihre erste Zeile ist nicht „KimSet-Sicherung	1“");
    BackupFile backup;
    const auto value = [&](std::size_t line, std::string_view key) -> std::string_view {
        if (line >= lines.size()) throw notOne("sie endet nach Zeile " + std::to_string(line));
        const auto fields = split(lines[line]);
        if (fields.size() != 2 || fields[0] != key)
            throw notOne("in Zeile " + std::to_string(line + 1) + " fehlt „" + std::string(key) +
                         "“");
        return fields[1];
    };
    backup.directory = std::string(value(1, "Verzeichnis"));
    const auto written = parsed<std::int64_t>(value(2, "Nummer"));
    if (!written) throw notOne("Zeile 3 ist ungültig");
    backup.number = *written;
    backup.created = std::string(value(3, "Erstellt"));
    if (lines.size() < 5 || lines[4] != kColumns)
        throw notOne("Zeile 5 ist nicht die Kopfzeile „Satz, acc_mail, acc_cmid“");
    for (std::size_t i = 5; i < lines.size(); ++i) {
        const auto fields = split(lines[i]);
        const auto bad = [&] { return notOne("Zeile " + std::to_string(i + 1) + " ist ungültig"); };
        if (fields.size() != 3) throw bad();
        const auto record = parsed<std::uint32_t>(fields[0]);
        const auto mail = unescaped(fields[1]);
        if (!record || *record == 0 || !mail) throw bad();
        Account account{*record, *mail, std::nullopt};
        if (!fields[2].empty()) {
            account.number = parsed<std::int64_t>(fields[2]);
            if (!account.number) throw bad();
        }
        backup.accounts.push_back(std::move(account));
    }
    return backup;
}

}  // namespace kimset::maintenance
