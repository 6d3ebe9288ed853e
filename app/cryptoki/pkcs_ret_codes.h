// CKR_ names of PKCS #11 return codes, for messages and run-log records.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin::cryptoki {

// Codes 0 .. 0x1A1 of PKCS #11 v2.10; anything newer than that standard stays nameless, so a
// message shows what an old card would have shown.
inline constexpr unsigned kPKCSRetCodeCount = 418;

// The CKR_ name of a return code; 0x80000000 is "CKR_VENDOR_DEFINED"; the empty text for any code
// without a name. Takes any width so that a library status passed by mistake never indexes out.
std::string PKCSRetCodes(std::uint64_t code);

}  // namespace pelorin::cryptoki
