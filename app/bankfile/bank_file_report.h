// Helpers the bank-file steps share. Not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/app_context.h"

namespace pelorin::container::bankfile {

// True when the DER element at data (tag, length, content) lies wholly within size bytes. The
// certificate functions of VelmoRSA take an element's own length as the bound of what they read, so
// bytes from a file must pass this before they are handed over.
bool DerElementFits(const std::uint8_t* data, std::size_t size);

}  // namespace pelorin::container::bankfile
