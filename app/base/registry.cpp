/*
 * Maps the two registry roots onto the settings store's user and machine scopes, and passes reads
 * and writes through with their return codes unchanged.
 */
#include "base/registry.h"

#include "platform/settings_store.h"

namespace pelorin::shell {
namespace {

platform::SettingsScope scopeOf(RegRoot root) {
    return root == RegRoot::CurrentUser ? platform::SettingsScope::User : platform::SettingsScope::Machine;
}

}  // namespace

int ReadRegString(RegRoot root, const std::string& key, const std::string& valueName, std::string& text) {
    return platform::readSetting(scopeOf(root), key, valueName, text);
}

int WriteRegString(RegRoot root, const std::string& key, const std::string& valueName, const std::string& text) {
    return platform::writeSetting(scopeOf(root), key, valueName, text);
}

int ReadRegStringUserFirst(const std::string& key, const std::string& valueName, std::string& text) {
    // Any nonzero code from the user read, not only a missing value, falls back to the machine
    // root.
    if (ReadRegString(RegRoot::CurrentUser, key, valueName, text) == 0) return 0;
    return ReadRegString(RegRoot::LocalMachine, key, valueName, text);
}

}  // namespace pelorin::shell
