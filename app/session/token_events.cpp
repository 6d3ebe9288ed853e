#include "session/token_events.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "cryptoki/function_tables.h"

namespace pelorin::shell {
namespace {


}  // namespace

extern "C" CK_RV TokenEventHandler(CK_SESSION_HANDLE session, CK_NOTIFICATION event, CK_VOID_PTR application) {
    // Runs on whatever thread the module chose: it touches nothing but the queue to the
    // user-interface thread, and no exception may leave through the module's C frames.
    try {
        auto* context = static_cast<AppContext*>(application);
        if (context == nullptr) return CKR_OK;
        auto* router = dynamic_cast<TokenEventRouter*>(context->tokenEvents.get());
        if (router != nullptr) router->Post([router, session, event] { router->Deliver(session, event); });
    } catch (...) {
    }
    return CKR_OK;
}

TokenEventRouter& TokenEventRouter::Of(AppContext& context) {
    auto* router = dynamic_cast<TokenEventRouter*>(context.tokenEvents.get());
    if (router == nullptr) {
        auto made = std::make_shared<TokenEventRouter>(context);
        router = made.get();
        context.tokenEvents = std::move(made);
    }
    return *router;
}

TokenEventRouter::TokenEventRouter(AppContext& context) : context_(context) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
    }
}

TokenEventRouter::~TokenEventRouter() {
    StopWatching();
    notifier_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void TokenEventRouter::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    // A full counter still wakes the reader; nothing else can fail here that waiting would mend.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void TokenEventRouter::Drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        work.swap(queue_);
    }
    for (auto& item : work) item();
}

void TokenEventRouter::EndCardWork() {
    if (cardWork_ > 0) --cardWork_;
    // Delivered one by one: a handler that starts card work of its own holds the rest again.
    while (cardWork_ == 0 && !held_.empty()) {
        const auto [session, event] = held_.front();
        held_.erase(held_.begin());
        Deliver(session, event);
    }
}

void TokenEventRouter::Deliver(CK_SESSION_HANDLE session, CK_NOTIFICATION event) {
    if (cardWork_ > 0) {
        // The watch and the module may both report one removal: it is handled once.
        if (std::find(held_.begin(), held_.end(), std::make_pair(session, event)) == held_.end())
            held_.emplace_back(session, event);
        return;
    }
    const auto& card = context_.CardSession;
    // A session whose token went is dead; so is its watch.
    if (event != CKN_TOKEN_PRESENT) StopWatching();
    if (mainWindow_ != nullptr) {
        mainWindow_->TokenEvent(session, event);
    } else {
        context_.card.tokenEvent();
    }
    if (card.pinDialogActive && pinDialog_ != nullptr) pinDialog_->TokenEvent(session, event);
}

void TokenEventRouter::StartWatching(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const void* owner) {
    StopWatching();
    const std::uint64_t generation = ++generation_;
    slot_ = slot;
    owner_ = owner;
    if (!context_.CardSession.moduleLocking) {
        method_ = WatchMethod::UserInterfaceThread;
    } else {
        // C_WaitForSlotEvent is used only in its non-blocking form, and only on a module that answers
        // that form: a blocking wait could be ended only by C_Finalize, and the watch must also end
        // when a session closes with the module still initialised.
        method_ = WatchMethod::SlotPresence;
        if (context_.card.hasSlotEvents()) {
            CK_SLOT_ID which = 0;
            const CK_RV rv = context_.card.pollSlotEvent(which);
            if (rv == CKR_OK || rv == CKR_NO_EVENT) method_ = WatchMethod::SlotEvents;
        }
    }
    uiReadPending_ = false;
    watcher_.Start(std::chrono::milliseconds(kPollMilliseconds),
                   [this, generation, slot, session] { return Tick(generation, slot, session); });
}

void TokenEventRouter::StopWatching(const void* owner) {
    if (owner != nullptr && owner != owner_) return;
    watcher_.Stop();
    ++generation_;
    method_ = WatchMethod::None;
    owner_ = nullptr;
}

TokenEventRouter::Reading TokenEventRouter::ReadSlot(CK_SLOT_ID slot, CK_SESSION_HANDLE session) const {
    CK_SLOT_INFO slotInfo{};
    CK_RV rv = context_.card.slotInfo(slot, slotInfo);
    if (rv == CKR_OK && (slotInfo.flags & CKF_TOKEN_PRESENT) == 0) return Reading::Gone;
    // A reader unplugged takes its slot with it.
    if (rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_REMOVED) return Reading::Gone;
    if (rv != CKR_OK) return Reading::Unknown;
    // A token pulled and pushed back between two reads is present again, but the session on it is not.
    rv = context_.card.sessionFacts(session).rv;
    switch (rv) {
        case CKR_OK: return Reading::Present;
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT: return Reading::Gone;
        default: return Reading::Unknown;
    }
}

bool TokenEventRouter::Tick(std::uint64_t generation, CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    if (method_ == WatchMethod::UserInterfaceThread) {
        // One read at a time: a busy user-interface thread is not buried under reads.
        if (uiReadPending_.exchange(true)) return true;
        Post([this, generation, slot, session] {
            uiReadPending_ = false;
            if (generation != generation_) return;
            if (ReadSlot(slot, session) == Reading::Gone) Gone(generation, session);
        });
        return true;
    }
    if (method_ == WatchMethod::SlotEvents) {
        CK_SLOT_ID which = 0;
        const CK_RV rv = context_.card.pollSlotEvent(which);
        if (rv == CKR_NO_EVENT) return true;
        if (rv == CKR_OK && which != slot) return true;  // another reader's event
    }
    if (ReadSlot(slot, session) != Reading::Gone) return true;
    Post([this, generation, session] { Gone(generation, session); });
    return false;
}

void TokenEventRouter::Gone(std::uint64_t generation, CK_SESSION_HANDLE session) {
    if (generation != generation_) return;
    Deliver(session, CKN_TOKEN_REMOVED);
}

}  // namespace pelorin::shell
