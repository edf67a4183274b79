#include "platform/data/FieldText.h"

#include "platform/provider/RealText.h"

namespace kimset::data {

std::string realText(double value) { return provider::realText(value); }

}  // namespace kimset::data
