/*
 * Implements the card-layer test helpers. SettingsSandbox captures the two settings variables
 * before redirecting them to files in its own folder, and puts them back when it is destroyed.
 * RecordedMessages reduces the recorder's messages to their texts. ScriptedChooser answers entry
 * lookups from the list it was last filled with, and StubModule builds paths under
 * CARD_STUB_MODULES.
 */
#include "card_test_support.h"

#include <cstdlib>


namespace cardtest {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    // A null from getenv becomes nullopt, so an unset variable stays distinct from one set to an
    // empty text.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    // A variable that was unset before the sandbox is removed, not left pointing at the sandbox's
    // files.
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

}  // namespace

SettingsSandbox::SettingsSandbox()
    : savedUser_(Variable("PELORIN_USER_SETTINGS")), savedMachine_(Variable("PELORIN_MACHINE_SETTINGS")) {
    setenv("PELORIN_USER_SETTINGS", userFile().c_str(), 1);
    setenv("PELORIN_MACHINE_SETTINGS", machineFile().c_str(), 1);
}

SettingsSandbox::~SettingsSandbox() {
    Restore("PELORIN_USER_SETTINGS", savedUser_);
    Restore("PELORIN_MACHINE_SETTINGS", savedMachine_);
}

std::string SettingsSandbox::userFile() const { return (dir_ / "user.ini").string(); }
std::string SettingsSandbox::machineFile() const { return (dir_ / "machine.ini").string(); }

void SettingsSandbox::write(const std::string& file, const std::string& key, const std::string& name,
                            const std::string& value) {
    // With key "Modules", name "x" and value "y", the file holds "[Modules]\nx=y\n".
    testsupport::writeFile(file, "[" + key + "]\n" + name + "=" + value + "\n");
}

std::vector<std::string> RecordedMessages::texts() const {
    std::vector<std::string> result;
    for (const auto& message : recorder_.messages()) result.push_back(message.text);
    return result;
}

std::string ScriptedChooser::ModuleOfEntry(int index) const {
    // A negative or too-large index gives an empty text instead of reading past the list.
    if (index < 0 || static_cast<std::size_t>(index) >= filled.size()) return {};
    return pelorin::cryptoki::EntryField("dll=", filled[static_cast<std::size_t>(index)]);
}

std::string StubModule(const std::string& fileName) {
    return std::string(CARD_STUB_MODULES) + "/" + fileName;
}

}  // namespace cardtest
