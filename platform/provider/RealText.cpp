#include "platform/provider/RealText.h"

#include <sqlite3.h>

namespace kimset::provider {

std::string realText(double value) {
    char buffer[64];
    sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", value);
    return buffer;
}

}  // namespace kimset::provider
