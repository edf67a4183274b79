#pragma once
#include <stdexcept>
#include <string>

namespace kimset::dbf {

// Every failure of the table engine. The message is meant for the user (German)
// and names the file and, where known, the record or field.
class DbfError : public std::runtime_error {
  public:
    explicit DbfError(const std::string& message) : std::runtime_error(message) {}
};

// A lock held by another program: the caller may try again later.
class LockError : public DbfError {
  public:
    using DbfError::DbfError;
};

// A key expression, or a key, the engine cannot compute for sure: a function
// it does not evaluate, a character a collation does not weigh for certain.
class UnsupportedExpression : public DbfError {
  public:
    using DbfError::DbfError;
};

}  // namespace kimset::dbf
