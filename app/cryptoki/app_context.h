// The application context: the one owner of everything the program keeps between calls. The program's
// entry creates it, and every layer above this one receives it by reference; nothing in the program is
// process-wide. A test makes a fresh context and everything it held is ended with it.
//
//   what                         field                 who writes it
//   the card and its session     card                  its own operations (cryptoki/card.h)
//   the card's record, to read   CardSession           nobody: a view of the card's record
//   the module's 62 entries      ModuleFunctionTable   BindModuleFunctions
//   VelmoRSA's 33 entries        VelmoFunctionTable    BindVelmoFunctions
//   the module list              ModuleList            ResolveAndBindModule
//   the data module              dmCollector           CreateDmCollector / ReleaseDmCollector
//   where messages go            messages()            setMessageService (windows, windowless mode, tests)
//   what the windows lend        windows               the window layer, once its application exists
//
// Lifetimes: the context owns the loaded module (through the card) and libvelmorsa.so. Going, it
// calls C_Finalize when C_Initialize succeeded (which ends every session the program opened), empties
// both tables, and only then unloads the module and the library, so no entry outlives its code. A
// context therefore lives in a scope (main's, a test's), never in static storage: at the end of the
// process a module's own static objects may already be gone when a static context would finalise it.
//
// The context lives in the card layer because that is the lowest layer that knows every piece it holds;
// the layers below (platform, base) keep no state and take what they need as arguments.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cryptoki/card.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_list.h"
#include "cryptoki/token_event_sink.h"
#include "platform/library_loader.h"
#include "platform/message_service.h"
#include "base/card_session.h"
#include "base/data_collector.h"

namespace pelorin {

namespace cryptoki {
class LoadReport;
}

// What the windows lend the windowless layers. Every member may be empty: without windows nothing is
// shown, nothing pumps and nobody is asked.
struct WindowServices {
    // The load report the binders fill; empty: a silent report that is never shown and always continues.
    std::function<std::unique_ptr<cryptoki::LoadReport>()> loadReport;
    // The busy cursor around long card and file operations.
    std::function<void()> busyBegin;
    std::function<void()> busyEnd;
    // Lets pending window messages run (repaints, the progress dialog's button); only through
    // LetWindowsRepaint, the program's one wait point in card work.
    std::function<void()> processPendingEvents;
    // Asks where to save a bank file's content whose name does not say its type: starts in folder,
    // preset with the suggested name; the empty text when the user cancels.
    std::function<std::string(const std::string& folder, const std::string& suggestedName)> askSavePath;
};

class AppContext {
public:
    AppContext() = default;
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    cryptoki::ModuleFunctionTable ModuleFunctionTable;
    // The card: the session record's owner and the door to the module for session work.
    cryptoki::Card card{ModuleFunctionTable};
    // The card's record, for reading.
    const shell::CardSession& CardSession{card.record()};
    cryptoki::VelmoFunctionTable VelmoFunctionTable;
    cryptoki::ModuleEntryList ModuleList;
    std::unique_ptr<shell::TdmCollector> dmCollector;
    WindowServices windows;
    // Asks for the PIN once more before one use of a key that needs it for every use
    // (CKA_ALWAYS_AUTHENTICATE), naming the token by its label: fills pin and returns true, or returns
    // false when the user cancels. The window asks; the windowless mode answers with the PIN it was
    // given. Empty: such a key is used without a new log-in, and the token refuses it.
    std::function<bool(const std::string& tokenLabel, std::string& pin)> contextPin;
    // The module-list entries of the modules registered on the computer (cryptoki/registered_modules.h),
    // listed before the default entry when the settings hold no "ALL_DLL" value. The program sets it;
    // empty: the default entry alone.
    std::function<std::string()> registeredModules;
    // libvelmorsa.so, loaded by the first BindVelmoFunctions and kept until the context goes.
    platform::Library velmoLibrary;
    // Where the token events of the program's sessions go (made by the session layer on first use);
    // told before each C_Finalize of the context.
    std::shared_ptr<cryptoki::TokenEventSink> tokenEvents;

    // Where every message of the program goes; standard error until a service is set. The service is
    // not owned and must outlive its use; nullptr puts standard error back.
    platform::MessageService& messages() const { return messages_ ? *messages_ : platform::standardErrorMessages(); }
    void setMessageService(platform::MessageService* service) { messages_ = service; }
    // The service set, or nullptr when messages go to standard error.
    platform::MessageService* messageService() const { return messages_; }
    platform::MessageAnswer showMessage(const std::string& text, platform::MessageIcon icon,
                                        platform::MessageButtons buttons = platform::MessageButtons::Ok) const {
        return platform::showMessage(messages(), text, icon, buttons);
    }

    // The data module, made at start and released at the end of a run.
    void CreateDmCollector();
    void ReleaseDmCollector();

    // C_Finalize when C_Initialize succeeded and nobody finalised since; the module stays loaded.
    void FinalizeCryptoki();
    // FinalizeCryptoki, then the module's table emptied and the module unloaded.
    void UnloadModule();

private:
    platform::MessageService* messages_ = nullptr;
};

// A card operation for its lifetime (a signing, a bank-file run, a log-in): token events wait until
// the outermost one ends (TokenEventSink::BeginCardWork).
class CardWork {
public:
    explicit CardWork(const AppContext& context);
    ~CardWork();
    CardWork(const CardWork&) = delete;
    CardWork& operator=(const CardWork&) = delete;

private:
    std::shared_ptr<cryptoki::TokenEventSink> events_;
};

// The wait point of long card and file operations: pending window messages run (the window
// repaints, a progress dialog's cancel is seen), when the windows lent a pump. Token events that
// arrive here wait for the end of the card work around it.
void LetWindowsRepaint(const AppContext& context);

// Shows the busy cursor for its lifetime, when the windows lent one.
class BusyCursor {
public:
    explicit BusyCursor(const AppContext& context);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    const WindowServices& windows_;
};

}  // namespace pelorin
