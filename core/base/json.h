#pragma once

#include <nlohmann/json.hpp>

namespace ombrel {

// The JSON document type of every file core reads and writes. Ordered: members keep the order they
// were written in, so files are written exactly as this program lays them out.
using Json = nlohmann::ordered_json;

} // namespace ombrel
