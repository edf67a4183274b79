#pragma once
#include <string>

#include "platform/dbf/core/Value.h"

namespace kimset::data {

// A named statement parameter; its value is bound to every "?" it stands for.
class TParameter {
  public:
    explicit TParameter(std::string name) : m_name(std::move(name)) {}
    const std::string& name() const { return m_name; }
    const dbf::Value& value() const { return m_value; }
    void setValue(dbf::Value value) { m_value = std::move(value); }

  private:
    std::string m_name;
    dbf::Value m_value;
};

}  // namespace kimset::data
