#include "data/FieldText.h"

#include "provider/RealText.h"

namespace kimset::data {

std::string realText(double value) { return provider::realText(value); }

}  // namespace kimset::data
