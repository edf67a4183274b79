#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/table/Field.h"
#include "platform/dbf/text/CodePage.h"

namespace kimset::dbf {

// How the bytes a field keeps in a record read as a value, and how a value is
// written as those bytes: one codec per field type, reading and writing side by
// side, over one table of the types (FieldCodec.cpp) that also says each type's
// fixed length and what Visual FoxPro flags when it creates a field. NULL is
// the record's business (its _NullFlags), not a field's: the codec sees values
// that are not NULL. One codec per open table, with the table's code page.
class FieldCodec {
  public:
    // `codePageMark` is the table header's; `tableName` names the table in messages.
    FieldCodec(std::uint8_t codePageMark, std::string tableName);

    const CodePage& codePage() const { return m_codePage; }

    // The types.
    static bool isKnownType(std::uint8_t letter);
    // The length every field of `type` has in a Visual FoxPro table (or in a
    // FoxPro 2 or dBase table), 0 where each field gives its own.
    static std::uint16_t fixedLength(FieldType type, bool visualFoxPro);
    // The longest a field of `type` may be, 0 where the descriptor sets the limit.
    static std::uint16_t maxLength(FieldType type);
    // Whether Visual FoxPro flags a new field of `type` binary (Field::kBinary).
    static bool createdBinary(FieldType type);
    // M, G, W and P fields keep a block number of the memo file, not their value.
    static bool isMemo(FieldType type) {
        return type == FieldType::Memo || type == FieldType::General || type == FieldType::Blob ||
               type == FieldType::Picture;
    }

    // Reading. The value of a field that is not NULL from its bytes in a
    // record; `shortValue` tells a V or Q field that its length is in its last
    // byte (the record's flag). Not for memo fields: see memoBlock().
    Value read(const Field& field, const std::uint8_t* bytes, bool shortValue) const;
    // The bytes of a C, V or Q field's value as the field keeps them, in the
    // table's code page, untranslated: a C field's to its full length, blanks
    // included, a V or Q field's to its value's length. read() decodes these.
    static std::string_view storedText(const Field& field, const std::uint8_t* bytes,
                                       bool shortValue);
    // A C field's text as read() gives it, without a copy: its own bytes, when
    // they already are that text (not binary, all ASCII). Nothing otherwise.
    // Inline: listing a table asks it of every text field of every record.
    static std::optional<std::string_view> plainText(const Field& field,
                                                     const std::uint8_t* bytes) {
        if (field.type != FieldType::Character || field.binary()) return std::nullopt;
        const auto text =
            trimRight(std::string_view(reinterpret_cast<const char*>(bytes), field.length));
        if (!CodePage::keepsAsIs(text)) return std::nullopt;
        return text;
    }
    // Text without the blanks (and NULs) that pad it to its field's length.
    static std::string_view trimRight(std::string_view text) {
        // A long field holds mostly blanks after its text: eight at a time.
        constexpr char kBlanks[] = "        ";
        while (text.size() >= 8 && std::memcmp(text.data() + text.size() - 8, kBlanks, 8) == 0)
            text.remove_suffix(8);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
        return text;
    }
    // The memo block a memo field points to (0: none, the value is empty).
    static std::uint32_t memoBlock(const Field& field, const std::uint8_t* bytes);
    // A memo field's value from what the memo file holds for it (empty for block 0).
    Value memoValue(const Field& field, const Bytes& content) const;

    // Writing. The bytes of `value` (not NULL) as Visual FoxPro stores them in
    // `field`, into `out`; returns whether a V or Q value is short, its length
    // then in the last byte (the record's flag is to be set). Throws DbfError,
    // saying why, for a value the field cannot hold. Not for memo fields.
    bool write(const Field& field, const Value& value, Bytes& out) const;
    // The bytes of the field in a blank record (and of a NULL value).
    static Bytes blank(const Field& field);
    // What the memo file is to hold for `value` in a memo field.
    Bytes memoContent(const Field& field, const Value& value) const;
    // Writes the block number a memo field points to into its bytes.
    static void writeMemoBlock(const Field& field, std::uint32_t block, std::uint8_t* bytes);

    // A date as text gives it: "JJJJ-MM-TT", or "JJJJMMTT" as D fields keep it;
    // nothing when the text is no valid date.
    static std::optional<Date> parseDate(std::string_view text);
    // A date, or a date and "hh:mm:ss" after a blank or a "T".
    static std::optional<DateTime> parseDateTime(std::string_view text);

  private:
    CodePage m_codePage;
    std::string m_tableName;
};

}  // namespace kimset::dbf
