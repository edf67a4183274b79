#pragma once
#include <set>
#include <string>
#include <string_view>

namespace kimset::dbf {

// What an index key or FOR expression refers to, found by scanning its tokens.
struct ExpressionReferences {
    std::set<std::string> names;  // field names, lower case, alias removed
    bool usesDeleted = false;     // DELETED() appears
    bool opaque = false;          // a function or macro we do not know: may depend on anything
};

ExpressionReferences referencesOf(std::string_view expression);

}  // namespace kimset::dbf
