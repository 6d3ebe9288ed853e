// The texts the batch reader and its viewer show. The code and its tests share these.
#pragma once

#include <string>

namespace pelorin::zn::zn_text {

inline std::string FileMissing(const std::string& path) { return "Ne postoji datoteka '" + path + "'"; }
inline std::string NotAnInteger(const std::string& field) { return "'" + field + "' is not a valid integer value"; }

}  // namespace pelorin::zn::zn_text
