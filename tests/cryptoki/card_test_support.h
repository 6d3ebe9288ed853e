// What the card-layer tests share: settings files in a throwaway folder, the recording message
// service, a scripted module chooser, and the stub modules built beside the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cryptoki/app_context.h"
#include "cryptoki/module_list.h"
#include "platform/message_service.h"
#include "base/registry.h"
#include "test_support.h"

namespace cardtest {

// Points both settings files into a fresh folder for the object's lifetime; what the variables named
// before comes back afterwards.
class SettingsSandbox {
public:
    SettingsSandbox();
    ~SettingsSandbox();
    std::string userFile() const;
    std::string machineFile() const;
    // Writes "[key]" and "name=value" into the file (replacing it).
    void write(const std::string& file, const std::string& key, const std::string& name, const std::string& value);

private:
    testsupport::TempDir dir_;
    std::optional<std::string> savedUser_, savedMachine_;
};

// Records the context's messages for the object's lifetime.
class RecordedMessages {
public:
    explicit RecordedMessages(pelorin::AppContext& context) : context_(context) { context.setMessageService(&recorder_); }
    ~RecordedMessages() { context_.setMessageService(nullptr); }
    RecordedMessages(const RecordedMessages&) = delete;
    RecordedMessages& operator=(const RecordedMessages&) = delete;
    const std::vector<pelorin::platform::Message>& all() const { return recorder_.messages(); }
    std::vector<std::string> texts() const;
    void clear() { recorder_.clear(); }

private:
    pelorin::AppContext& context_;
    pelorin::platform::RecordingMessageService recorder_;
};

// Answers ChooseModule with a fixed text and remembers what it was given.
class ScriptedChooser : public pelorin::cryptoki::ModuleChooser {
public:
    explicit ScriptedChooser(std::string answer = {}) : answer_(std::move(answer)) {}
    void FillChooser(const pelorin::cryptoki::ModuleEntryList& modules) override { filled = modules; }
    std::string ChooseModule(const std::string& remembered) override {
        ++chooseCalls;
        rememberedSeen = remembered;
        return answer_;
    }
    std::string ModuleOfEntry(int index) const override;
    void ShowWithoutDeviceButton(bool) override {}

    pelorin::cryptoki::ModuleEntryList filled;
    int chooseCalls = 0;
    std::string rememberedSeen;

private:
    std::string answer_;
};

// Full path of a stub module built beside the tests ("full_module.so", "a.dll", ...).
std::string StubModule(const std::string& fileName);

// The settings key of the module list.
inline const std::string kKey = pelorin::shell::kRegKeyModules;

}  // namespace cardtest
