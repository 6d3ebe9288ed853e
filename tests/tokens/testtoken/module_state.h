// The test token module's process-wide state, shared by the C_ functions and the control commands.
// One mutex guards all of it; the application's notification callbacks are never called under it,
// so a callback may call back into the module.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "token_model.h"

namespace testtoken {

enum class Operation { None, Sign, Decrypt };

struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    CK_VOID_PTR application = nullptr;
    CK_NOTIFY notify = nullptr;
    bool stale = false;  // its token was removed
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPos = 0;
    Operation operation = Operation::None;
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
};

struct Notification {
    CK_NOTIFY notify;
    CK_SESSION_HANDLE session;
    CK_NOTIFICATION event;
    CK_VOID_PTR application;
};

struct Injection {
    CK_RV code = CKR_OK;
    long remaining = -1;  // -1: every call
    long passing = 0;     // calls that still run as usual before the injection starts
};

// A length that C_Sign or C_Decrypt answers to a length query instead of the real one.
struct AnnouncedLength {
    CK_ULONG length = 0;
    long remaining = -1;  // -1: every query
};

// A removal that happens at a chosen call: the token goes just before that call runs.
struct ArmedRemoval {
    CK_SLOT_ID slot = 0;
    long remaining = 1;  // calls of the function until the one that finds the token gone
};

struct State {
    std::mutex mutex;
    bool configured = false;
    bool initialized = false;
    std::string configPath;  // set by the "config" command; else the environment's
    std::filesystem::path configDir;  // relative object files are found here
    std::vector<Slot> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextObject = 0x101;
    std::map<std::string, long> callCounts;
    std::map<std::string, Injection> injections;
    std::map<std::string, AnnouncedLength> announcedLengths;
    std::map<std::string, ArmedRemoval> armedRemovals;  // by function name
    std::string lastError;
    // Slots whose token came or went, oldest first, for C_WaitForSlotEvent.
    std::deque<CK_SLOT_ID> slotEvents;

    Slot* findSlot(CK_SLOT_ID id);
    // Reads the configuration when none is loaded yet; false (and lastError) when it is refused.
    bool ensureConfigured();
    // Forgets everything the configuration and the calls made.
    void clear();
    // Takes the slot's token out: its sessions go stale, its user is logged out, the slot has an event.
    void removeToken(Slot& slot);
    // The notifications for every session of the slot that has a callback.
    std::vector<Notification> notificationsFor(CK_SLOT_ID slot, CK_NOTIFICATION event) const;
};

State& state();

// Calls the callbacks on this thread, or on a new thread that "join" waits for.
void deliver(std::vector<Notification> notifications, bool onOwnThread);
void joinNotificationThreads();

}  // namespace testtoken
