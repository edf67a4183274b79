#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kimset::dbf {

// A tag of a structural index to create.
struct TagDefinition {
    // Written as {name, key, FOR, ...}: what is left out keeps its default.
    TagDefinition(std::string tagName, std::string key, std::string condition = {},
                  bool isCandidate = false, bool isDescending = false,
                  std::string collationName = {})
        : name(std::move(tagName)),
          keyExpression(std::move(key)),
          forExpression(std::move(condition)),
          candidate(isCandidate),
          descending(isDescending),
          collation(std::move(collationName)) {}

    std::string name;  // at most 10 characters
    std::string keyExpression;
    std::string forExpression;  // empty: every record
    bool candidate;             // a candidate (primary) key: values must be unique
    bool descending;            // read backwards; stored in ascending order all the same
    std::string collation;      // as the header names it (GENERAL, ...); empty: MACHINE
};

// Creates the structural compound index of a table that has none, laid out as
// Visual FoxPro lays out a freshly indexed file (header, tag directory, each
// tag's header and tree), and sets the table's index flag. Key lengths follow
// from the key expressions' values (a character key in a collation other
// than MACHINE takes twice the text's length); a key over one nullable field
// gets the leading NULL flag byte.
void createStructuralIndex(const std::filesystem::path& table,
                           const std::vector<TagDefinition>& tags);

}  // namespace kimset::dbf
