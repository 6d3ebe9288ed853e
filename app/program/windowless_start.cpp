// The windowless mode as a program: no display is needed unless a window really has to be shown.
#include <QApplication>

#include <cstdlib>
#include <memory>
#include <optional>

#include "windows/choose_pkcs_dll_form.h"
#include "windows/error_loading_dialog.h"
#include "cryptoki/module_list.h"
#include "windows/qt_message_service.h"
#include "program/program.h"
#include "base/run_log.h"
#include "startup/command_line_mode.h"
#include "startup/pin_input.h"
#include "startup/startup_texts.h"

namespace pelorin::program {

namespace {

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The QApplication, made the first time a window has to be shown, when there is somewhere to show it.
class LateApplication {
public:
    LateApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    // A display to show windows on: an X or Wayland display, or a platform named for Qt (the tests'
    // offscreen one).
    static bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }
    bool ensure() {
        if (!application_ && DisplayAvailable()) {
            application_ = std::make_unique<QApplication>(argc_, argv_);
            QApplication::setApplicationName(QString::fromUtf8(startup::text::kApplicationTitle));
        }
        return application_ != nullptr;
    }

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> application_;
};

// Messages of the module's loading: a box where a display is, otherwise a run-log record. After the
// loading every message is a record: a box would stop a script that nobody watches.
class WindowlessMessages final : public platform::MessageService {
public:
    WindowlessMessages(LateApplication& application, const std::string& programDir)
        : application_(application), runLog_(programDir) {}
    platform::MessageAnswer show(const platform::Message& message) override {
        if (boxes_ && application_.ensure()) return qt_.show(message);
        return runLog_.show(message);
    }
    void onlyRecords() { boxes_ = false; }

private:
    LateApplication& application_;
    shell::RunLogMessageService runLog_;
    cryptoki::QtMessageService qt_;
    bool boxes_ = true;
};

// The module chooser, shown only when it has to be: without a display the choice cannot be made, which
// is recorded, and the mode goes on as if the user had given up.
class WindowlessChooser final : public cryptoki::ModuleChooser {
public:
    WindowlessChooser(LateApplication& application, std::string programDir)
        : application_(application), programDir_(std::move(programDir)) {}
    void FillChooser(const cryptoki::ModuleEntryList& modules) override { entries_ = modules; }
    std::string ChooseModule(const std::string& rememberedModule) override {
        if (!application_.ensure()) {
            shell::RunLog::Append(programDir_, shell::RunLogRecord(false, startup::text::kChooserWithoutDisplay));
            return "-";
        }
        cryptoki::TfmChoosePKSCdll window;
        window.FillChooser(entries_);
        window.ShowWithoutDeviceButton(withoutDevice_);
        return window.ChooseModule(rememberedModule);
    }
    std::string ModuleOfEntry(int index) const override {
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return std::string();
        return cryptoki::EntryField("dll=", entries_[static_cast<std::size_t>(index)]);
    }
    void ShowWithoutDeviceButton(bool show) override { withoutDevice_ = show; }

private:
    LateApplication& application_;
    const std::string programDir_;
    cryptoki::ModuleEntryList entries_;
    bool withoutDevice_ = true;
};

}  // namespace

int RunWithoutWindows(AppContext& context, int& argc, char** argv) {
    LateApplication application(argc, argv);
    const std::string programDir = context.CardSession.programDir;
    WindowlessMessages messages(application, programDir);
    context.setMessageService(&messages);
    context.windows.loadReport = [&application]() -> std::unique_ptr<cryptoki::LoadReport> {
        if (!application.ensure()) return nullptr;  // the silent report
        return std::make_unique<cryptoki::TErrorLoadingDlg>();
    };
    WindowlessChooser chooser(application, programDir);
    chooser.ShowWithoutDeviceButton(false);

    startup::CommandLineEnvironment environment;
    environment.chooser = &chooser;
    environment.pinDescriptor = startup::PinDescriptorFromEnvironment();
    environment.resolutionOver = [&] {
        messages.onlyRecords();
        context.windows.loadReport = nullptr;
    };
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = startup::CommandLineMode(context, arguments, environment);
    context.setMessageService(nullptr);
    return status;
}

}  // namespace pelorin::program
