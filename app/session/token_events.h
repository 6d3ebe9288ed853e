// Token events: the notification callback that every C_OpenSession of the windows is given
// (TokenEventHandler), the router that brings each event to the user-interface thread and hands it
// to the main window and, while the start-up PIN dialog is up, to the dialog, and the watch of an open
// session's slot for modules that never call the callback (SoftHSM2, OpenSC).
//
// Threads. The callback may come on any thread, the module's own included; it only queues the event
// for the user-interface thread and returns CKR_OK at once, so a module thread never waits on the
// windows and the handler never runs inside a module call. The watch runs on a helper thread only
// while a session is open and is stopped before every C_Finalize (the context tells the router).
// With a module initialised for several threads (CardSession.moduleLocking) the helper reads the
// slot itself, with C_WaitForSlotEvent(CKF_DONT_BLOCK) when the module answers it, otherwise with
// C_GetSlotInfo; a module initialised for one thread is read on the user-interface thread at the
// helper's signal. Either way the read runs every 300 ms and a token gone (or a session gone with it)
// is delivered as the event CKN_TOKEN_REMOVED, exactly as a module's own notification.
#pragma once

#include <pkcs11/cryptoki.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cryptoki/app_context.h"
#include "cryptoki/token_event_sink.h"
#include "session/slot_watcher.h"

class QSocketNotifier;

namespace pelorin::shell {

// The notification callback (CK_NOTIFY). Application data: the AppContext* whose router takes the
// event (TokenEventRouter::ApplicationData). Always CKR_OK.
extern "C" CK_RV TokenEventHandler(CK_SESSION_HANDLE session, CK_NOTIFICATION event, CK_VOID_PTR application);

// A window that takes token events, on the user-interface thread.
class TokenEventTarget {
public:
    virtual ~TokenEventTarget() = default;
    virtual void TokenEvent(CK_SESSION_HANDLE session, CK_NOTIFICATION event) = 0;
};

// How the watch of an open session learns that its token went.
enum class WatchMethod { None, SlotEvents, SlotPresence, UserInterfaceThread };

class TokenEventRouter final : public cryptoki::TokenEventSink {
public:
    // The context's router, made on first use (on the user-interface thread) and kept by the context.
    static TokenEventRouter& Of(AppContext& context);

    explicit TokenEventRouter(AppContext& context);
    ~TokenEventRouter() override;
    TokenEventRouter(const TokenEventRouter&) = delete;
    TokenEventRouter& operator=(const TokenEventRouter&) = delete;

    // What C_OpenSession takes as application data next to TokenEventHandler.
    CK_VOID_PTR ApplicationData() const { return &context_; }

    // The main window and the PIN dialog register themselves while they exist.
    void SetMainWindow(TokenEventTarget* window) { mainWindow_ = window; }
    void SetPinDialog(TokenEventTarget* dialog) { pinDialog_ = dialog; }

    // One event, on the user-interface thread: the main window's handling (or, without one, the card
    // session's login fields), then the PIN dialog's while CardSession.pinDialogActive is set. The one
    // place that decides when: while card work runs (BeginCardWork) the event is held, and delivered
    // in its turn when the outermost work ends.
    void Deliver(CK_SESSION_HANDLE session, CK_NOTIFICATION event);
    // Queues work for the user-interface thread; callable from any thread.
    void Post(std::function<void()> work);

    // Watches the slot of an open session (a watch before is stopped); owner names who asked, so
    // that StopWatching(owner) ends only its own watch.
    void StartWatching(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const void* owner);
    void StopWatching(const void* owner = nullptr);  // null: whoever's
    bool Watching() const { return watcher_.Running(); }
    WatchMethod Method() const { return method_; }
    CK_SLOT_ID WatchedSlot() const { return slot_; }

    // The period of the watch and of the windows' token timers.
    static constexpr int kPollMilliseconds = 300;

    void BeforeFinalize() override { StopWatching(); }
    void BeginCardWork() override { ++cardWork_; }
    void EndCardWork() override;
    // Events held while card work runs (for tests).
    std::size_t HeldEvents() const { return held_.size(); }

private:
    enum class Reading { Present, Gone, Unknown };
    // Reads the token and the session; runs on the helper thread or, for a module without locks, on
    // the user-interface thread.
    Reading ReadSlot(CK_SLOT_ID slot, CK_SESSION_HANDLE session) const;
    // The helper's tick for the generation it was started with; false ends the helper.
    bool Tick(std::uint64_t generation, CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    void Gone(std::uint64_t generation, CK_SESSION_HANDLE session);

    void Drain();

    AppContext& context_;
    // The queue to the user-interface thread: work under a mutex, and an eventfd whose notifier (on the
    // user-interface thread) runs it. Both are plain system objects, so the hand-over is the same
    // whether Qt's event loop or a sanitizer looks at it.
    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    int cardWork_ = 0;  // card operations running (nested ones counted)
    std::vector<std::pair<CK_SESSION_HANDLE, CK_NOTIFICATION>> held_;
    TokenEventTarget* mainWindow_ = nullptr;
    TokenEventTarget* pinDialog_ = nullptr;
    SlotWatcher watcher_;
    WatchMethod method_ = WatchMethod::None;
    CK_SLOT_ID slot_ = 0;
    const void* owner_ = nullptr;
    std::atomic<bool> uiReadPending_{false};  // a read handed to the user-interface thread waits there
    // Counts the watches started; work queued by a watch that has since been stopped is dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace pelorin::shell
