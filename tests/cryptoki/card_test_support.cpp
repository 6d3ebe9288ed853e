#include "card_test_support.h"

#include <cstdlib>


namespace cardtest {

SettingsSandbox::SettingsSandbox() {
    setenv("PELORIN_USER_SETTINGS", userFile().c_str(), 1);
    setenv("PELORIN_MACHINE_SETTINGS", machineFile().c_str(), 1);
}

SettingsSandbox::~SettingsSandbox() {
    unsetenv("PELORIN_USER_SETTINGS");
    unsetenv("PELORIN_MACHINE_SETTINGS");
}

std::string SettingsSandbox::userFile() const { return (dir_ / "user.ini").string(); }
std::string SettingsSandbox::machineFile() const { return (dir_ / "machine.ini").string(); }

void SettingsSandbox::write(const std::string& file, const std::string& key, const std::string& name,
                            const std::string& value) {
    testsupport::writeFile(file, "[" + key + "]\n" + name + "=" + value + "\n");
}

std::vector<std::string> RecordedMessages::texts() const {
    std::vector<std::string> result;
    for (const auto& message : recorder_.messages()) result.push_back(message.text);
    return result;
}

std::string ScriptedChooser::ModuleOfEntry(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= filled.size()) return {};
    return pelorin::cryptoki::EntryField("dll=", filled[static_cast<std::size_t>(index)]);
}

std::string StubModule(const std::string& fileName) {
    return std::string(CARD_STUB_MODULES) + "/" + fileName;
}

}  // namespace cardtest
