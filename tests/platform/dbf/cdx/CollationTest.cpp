// Tags as Visual FoxPro keeps them beyond MACHINE: collated character keys,
// keys that are not text in a collated tag, descending tags, and the check
// that names the state of every tag.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/Collation.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::TempDir;

namespace {

// `hex`, then 00 bytes up to `length` bytes.
std::string padded(std::string hex, std::size_t length) {
    hex.resize(2 * length, '0');
    return hex;
}

std::string collatedKey(const char* collation, unsigned codePage, const std::string& text,
                        std::size_t length) {
    const Collation* c = Collation::find(collation, codePage);
    if (!c) return "no table";
    Bytes key(length);
    c->key(text, key.data(), length);
    return toHex(key);
}

// The keys of a tag in tree order, each with its record.
std::vector<std::pair<std::string, std::uint32_t>> entriesOf(const Table& t,
                                                             const std::string& name) {
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (const auto& tag : t.structuralIndex()->tags())
        if (tag.name == name)
            t.structuralIndex()->forEachKey(tag.headerOffset, tag.keyLength,
                                            [&](const Bytes& key, std::uint32_t record) {
                                                entries.emplace_back(toHex(key), record);
                                            });
    return entries;
}

const IndexTag& tagNamed(const Table& t, const std::string& name) {
    for (const auto& tag : t.structuralIndex()->tags())
        if (tag.name == name) return tag;
    throw DbfError("no tag " + name);
}

// Three texts whose keys Visual FoxPro stored under GENERAL in a C(30) field.
const std::string kAxa = "axaxaxaxaXAXA";
const std::string kLalal = "lalal.\xE1\xE9\xED\xF3\xFA\xDC\xD1";  // lalal.áéíóúÜÑ in Windows-1252
const std::string kPepe = "pepepepepEPE";
const std::string kAxaKey = padded("607C607C607C607C607C607C60", 60);
const std::string kLalalKey = padded("6D606D606D1F60666A72787870000001010101010405", 60);
const std::string kPepeKey = padded("736673667366736673667366", 60);

}  // namespace

TEST(Collation, CharacterKeysAreHeadsThenTailsAsVisualFoxProStoresThem) {
    struct Case {
        const char* collation;
        unsigned codePage;
        std::string text;
        std::size_t length;
        std::string key;
    };
    const Case cases[] = {
        // Stored by Visual FoxPro, as the field holds them: blank-padded to 30.
        {"GENERAL", 1252, kAxa + std::string(17, ' '), 60, kAxaKey},
        {"GENERAL", 1252, kLalal + std::string(17, ' '), 60, kLalalKey},
        {"general", 1252, kPepe + std::string(18, ' '), 60, kPepeKey},
        {"GENERAL", 1252, "ADMIN", 10, padded("60646F6A70", 10)},
        // Ö: head of O, tail 04 after the heads; the last tail (E's 00) merges into the padding.
        {"GENERAL", 1252, "AR\xD6TTGER", 16, padded("60757277776866750004", 16)},
        // Cut to the key length: the heads first, then as many tails as fit.
        {"GENERAL", 1252, "\xC1\xC1\xC1", 4, "60606001"},
        // GERMAN expands ü to ue, GENERAL weighs it as an accented u.
        {"GERMAN", 1252, "M\xFCller", 14, collatedKey("GERMAN", 1252, "Mueller", 14)},
        {"GENERAL", 1252, "M\xFCller", 12, padded("6F786D6D66750400", 12)},
        // SPANISH "ch" is one letter: one head, no tail.
        {"SPANISH", 1252, "ch", 4, collatedKey("SPANISH", 1252, "CH", 4)},
        {"PINYIN", 1252, "a", 2, "no table"},
        {"GENERAL", 936, "a", 2, "no table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.collation) + " " + c.text);
        EXPECT_EQ(collatedKey(c.collation, c.codePage, c.text, c.length), c.key);
    }
    EXPECT_EQ(collatedKey("SPANISH", 1252, "ch", 4).substr(2), "000000");
    // Where a table weighs a byte outside its own rules (DUTCH's ÿ expanding to
    // "ij" with one tail kept, UNIQWT's tail 0xDA), the key is refused, not guessed.
    for (const auto& [collation, codePage, text] :
         {std::tuple{"DUTCH", 1252u, std::string("\xFF")},
          std::tuple{"UNIQWT", 850u, std::string("\xE1")}}) {
        EXPECT_THROW(collatedKey(collation, codePage, "a" + text, 8), UnsupportedExpression)
            << collation;
        EXPECT_NO_THROW(collatedKey(collation, codePage, "ab", 8)) << collation;
    }
    EXPECT_NE(collatedKey("GENERAL", 1252, "M\xFCller", 14),
              collatedKey("GENERAL", 1252, "Mueller", 14));
    // Every collation the weight tables name, in a code page of each.
    for (const char* name :
         {"GENERAL", "GERMAN", "SPANISH", "DUTCH", "NORDAN", "SWEFIN", "ICELAND", "UNIQWT", "CZECH",
          "HUNGARY", "POLISH", "SLOVAK", "RUSSIAN", "GREEK", "TURKISH"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Collation::find(name, 1252) || Collation::find(name, 1250) ||
                    Collation::find(name, 1251) || Collation::find(name, 1253) ||
                    Collation::find(name, 1254));
    }
}

// A table of the three texts, with a character tag under GENERAL, a numeric
// one under SPANISH (as Visual FoxPro writes the collation active when a tag
// was made into every tag) and a descending one.
class CollatedTags : public ::testing::Test {
  protected:
    void SetUp() override {
        createTable(path, {{"NAME", FieldType::Character, 30},
                           {"NUM", FieldType::Numeric, 3},
                           {"STAMP", FieldType::DateTime}});
        {
            Table t(path, Table::Access::ReadWrite);
            TableChange c(t);
            int n = 3;
            for (const auto& text : {kPepe, kAxa, kLalal}) {
                const auto r = c.appendBlank();
                c.setValue(r, *t.findField("NAME"), t.codePage().toUtf8(text));
                c.setValue(r, *t.findField("NUM"), std::int64_t{n--});
            }
            c.commit();
        }
        TagDefinition name{"NAME", "name", "", false, false, "GENERAL"};
        TagDefinition num{"NUM", "num", "", false, false, "SPANISH"};
        TagDefinition stamp{"STAMP", "stamp", "", false, false, "GENERAL"};
        TagDefinition back{"BACK", "name", "", false, true, ""};
        createStructuralIndex(path, {name, num, stamp, back});
    }
    TempDir dir;
    std::filesystem::path path = dir / "t.dbf";
};

TEST_F(CollatedTags, AreReadCheckedAndWrittenWithTheirWeights) {
    Table t(path, Table::Access::ReadWrite);
    EXPECT_EQ(tagNamed(t, "NAME").collation, "GENERAL");
    EXPECT_EQ(tagNamed(t, "NAME").keyLength, 60);
    // Trailing 0x00 is the trail leaves leave off: the keys read back whole.
    EXPECT_EQ(entriesOf(t, "NAME"), (std::vector<std::pair<std::string, std::uint32_t>>{
                                        {kAxaKey, 2}, {kLalalKey, 3}, {kPepeKey, 1}}));
    // Not text: the same bytes as in MACHINE, whatever the header names.
    using N = KeyExpression::Number;
    EXPECT_EQ(entriesOf(t, "NUM"), (std::vector<std::pair<std::string, std::uint32_t>>{
                                       {toHex(encodeKey(N{1, false}, 8, false)), 3},
                                       {toHex(encodeKey(N{2, false}, 8, false)), 2},
                                       {toHex(encodeKey(N{3, false}, 8, false)), 1}}));
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);

    // A changed name, a new row and a whole column set: every tag kept.
    {
        TableChange c(t);
        c.setValue(1, *t.findField("NAME"), std::string("ADMIN"));
        const auto r = c.appendBlank();
        c.setValue(r, *t.findField("NAME"), std::string("AR\xC3\x96TTGER"));  // UTF-8 Ö
        c.commit();
    }
    {
        ColumnFill c(t, *t.findField("NUM"), std::int64_t{7});
        c.commit();
    }
    t.reloadIndex();
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
    const auto names = entriesOf(t, "NAME");
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], std::make_pair(padded("60646F6A70", 60), std::uint32_t{1}));
    EXPECT_EQ(names[1], std::make_pair(padded("60757277776866750004", 60), std::uint32_t{4}));
}

TEST_F(CollatedTags, DescendingTagsKeepTheirKeysAscending) {
    Table t(path, Table::Access::ReadWrite);
    EXPECT_TRUE(tagNamed(t, "BACK").descending);
    // The blank-padded MACHINE keys of axax..., lalal..., pepe... in ascending byte order.
    std::vector<std::uint32_t> records;
    for (const auto& [key, record] : entriesOf(t, "BACK")) records.push_back(record);
    EXPECT_EQ(records, (std::vector<std::uint32_t>{2, 3, 1}));
    TableChange c(t);
    c.setValue(2, *t.findField("NAME"), std::string("zzz"));
    c.commit();
    t.reloadIndex();
    records.clear();
    for (const auto& [key, record] : entriesOf(t, "BACK")) records.push_back(record);
    EXPECT_EQ(records, (std::vector<std::uint32_t>{3, 1, 2}));
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
}

// Each tag has its line: consistent, a fault naming record and key, or not
// checkable and why. A collation without weights stays refused for writes.
TEST_F(CollatedTags, TheCheckNamesTheStateOfEveryTag) {
    std::filesystem::path cdx;
    {
        Table t(path, Table::Access::ReadOnly);
        cdx = t.structuralIndexPath();
        std::fstream f(cdx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(tagNamed(t, "NAME").headerOffset + cdx::kCollation));
        f.write("PINYIN\0", 8);
    }
    {
        // The table loses its last record; the tags still have an entry for it.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        f.put(2);
    }
    Table t(path, Table::Access::ReadWrite);
    const auto checks = checkStructuralIndex(t);
    ASSERT_EQ(checks.size(), 4u);
    std::map<std::string, TagCheck> byTag;
    for (const auto& check : checks) byTag[check.tag] = check;
    EXPECT_EQ(byTag["NAME"].state, TagCheck::State::NotCheckable);
    EXPECT_EQ(byTag["NAME"].detail, "Sortierfolge PINYIN wird nicht unterstützt.");
    EXPECT_EQ(byTag["NUM"].state, TagCheck::State::Fault);
    // Record 3 has NUM 1: its entry comes first, its key shown as the number it holds.
    EXPECT_EQ(byTag["NUM"].detail,
              "Eintrag für Datensatz 3, die Tabelle hat 2 (Schlüssel Nummer 1).");
    EXPECT_EQ(byTag["STAMP"].state, TagCheck::State::Fault);
    EXPECT_NE(byTag["STAMP"].detail.find("Eintrag für Datensatz 3, die Tabelle hat 2"),
              std::string::npos);

    TableChange c(t);
    const std::string message = kimset::test::errorOf([&] {
        c.setValue(1, *t.findField("NAME"), std::string("x"));
        c.commit();
    });
    EXPECT_NE(message.find("Sortierfolge PINYIN wird nicht unterstützt"), std::string::npos)
        << message;
    c.discard();
}
