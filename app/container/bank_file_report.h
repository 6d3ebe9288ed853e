// How the bank-file steps report, shared by its source files: a message box in mode 0, a run-log
// record in mode 2, nothing in mode 1. Not part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/message_service.h"

namespace pelorin::container::bankfile {

// Mode 0 shows boxText with the icon; mode 2 appends "- " (or "+ " for success), the time and
// logText to the run log in logFolder; mode 1 says nothing.
void Report(int mode, const std::string& logFolder, const std::string& boxText, const std::string& logText,
            platform::MessageIcon icon, bool success = false);

// The same text in both places.
inline void Report(int mode, const std::string& logFolder, const std::string& text, platform::MessageIcon icon,
                   bool success = false) {
    Report(mode, logFolder, text, text, icon, success);
}

// Lets pending window messages run, when the windows lent a pump.
void ProcessPendingEvents();

// True when the DER element at data (tag, length, content) lies wholly within size bytes. The
// certificate functions of VelmoRSA take an element's own length as the bound of what they read, so
// bytes from a file must pass this before they are handed over.
bool DerElementFits(const std::uint8_t* data, std::size_t size);

}  // namespace pelorin::container::bankfile
