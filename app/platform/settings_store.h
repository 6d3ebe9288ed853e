// The two settings files that stand in for the registry's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
//
//   user:    $PELORIN_USER_SETTINGS, else $XDG_CONFIG_HOME/pelorin/registry.ini,
//            else ~/.config/pelorin/registry.ini
//   machine: $PELORIN_MACHINE_SETTINGS, else /etc/pelorin/registry.ini
//
// Results are the registry's own error numbers so that every caller's fallback works unchanged:
// a missing file, key or value is "not found", and the caller moves on to the next place.
#pragma once

#include <filesystem>
#include <string>

namespace pelorin::platform {

enum class SettingsScope { User, Machine };

constexpr int kSettingsOk = 0;
constexpr int kSettingsNotFound = 2;       // ERROR_FILE_NOT_FOUND: no file, no key or no value
constexpr int kSettingsAccessDenied = 5;   // ERROR_ACCESS_DENIED
constexpr int kSettingsInvalidData = 13;   // ERROR_INVALID_DATA: not storable as one line
constexpr int kSettingsWriteFault = 29;    // ERROR_WRITE_FAULT
constexpr int kSettingsReadFault = 30;     // ERROR_READ_FAULT

std::filesystem::path settingsFilePath(SettingsScope scope);

// Leaves value unchanged unless the result is kSettingsOk.
int readSetting(SettingsScope scope, const std::string& key, const std::string& name, std::string& value);

// Replaces the whole file at once (a new file renamed over the old one), so a reader never sees half
// a file and a failed write leaves the old one whole. Creates the file and its folder when missing.
int writeSetting(SettingsScope scope, const std::string& key, const std::string& name, const std::string& value);

}  // namespace pelorin::platform
