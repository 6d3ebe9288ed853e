// The PKCS #11 functions of the test token module. Every function counts its call, honours an
// injected return code, and keeps every exception inside.
#define PKCS11_DECLARE_PROTOTYPES
#include <pkcs11/cryptoki.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "module_state.h"

namespace testtoken {

// A PKCS #11 module for tests built on one process-wide State reached through this function. Each
// exported C_ function goes through run, which takes the state mutex, counts the call, fires a
// removal armed for it, answers an injected code instead of the body and turns exceptions into
// codes. Bodies work on slots holding token objects and on sessions in a map keyed by handle; a
// session names its slot by ID and carries its find and sign or decrypt operation. Login lives on
// the slot, so every session of a token shares it. Removal marks sessions stale rather than
// closing them.
State& state() {
    static State instance;
    return instance;
}

// Linear search by ID; null when the slot is not in the current configuration, for example after a
// reload.
Slot* State::findSlot(CK_SLOT_ID id) {
    for (Slot& slot : slots)
        if (slot.id == id) return &slot;
    return nullptr;
}

// Brings the state back to a fresh load except the mutex: nextSession restarts at 1 and nextObject
// at the same first handle ensureConfigured starts from.
void State::clear() {
    configured = false;
    initialized = false;
    configPath.clear();
    configDir.clear();
    slots.clear();
    sessions.clear();
    nextSession = 1;
    nextObject = 0x101;
    callCounts.clear();
    injections.clear();
    announcedLengths.clear();
    armedRemovals.clear();
    lastError.clear();
    slotEvents.clear();
}

// Loads the slots once per configuration: from configPath, else from the path in the environment
// variable read here, else one slot with ID 1 and no token.
bool State::ensureConfigured() {
    if (configured) return true;
    std::string path = configPath;
    if (path.empty()) {
        const char* fromEnvironment = std::getenv("PELORIN_TESTTOKEN_CONFIG");
        if (fromEnvironment != nullptr) path = fromEnvironment;
    }
    // Parsed into a local vector so a failed read or parse leaves the previous slots and handle
    // counter in place and configured false.
    std::vector<Slot> parsed;
    // parseConfig advances this counter as it hands out object handles; it becomes nextObject, so
    // handles given later by set commands follow on from the last one.
    CK_OBJECT_HANDLE handles = 0x101;
    if (path.empty()) {
        parsed.emplace_back();
        parsed.back().id = 1;
        parsed.back().description = "Test Reader 1";
        parsed.back().state = TokenState::Absent;
    } else {
        // The whole file is read as bytes into a string and parsed in one piece.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            lastError = "cannot read the configuration " + path;
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string why =
            parseConfig(text.str(), std::filesystem::path(path).parent_path(), parsed, handles);
        if (!why.empty()) {
            lastError = path + ": " + why;
            return false;
        }
    }
    slots = std::move(parsed);
    nextObject = handles;
    // Kept for set commands: the configuration's directory, or the working directory when the
    // built-in slot is used.
    configDir = path.empty() ? std::filesystem::current_path() : std::filesystem::path(path).parent_path();
    configured = true;
    return true;
}

// Sessions on the slot stay in the map marked stale, so sessionOf refuses them with
// CKR_DEVICE_REMOVED until the application closes them; their find and operation end now, the
// slot's login is lost and the slot is queued as an event.
void State::removeToken(Slot& slot) {
    slot.state = TokenState::Absent;
    slot.loggedIn = false;
    for (auto& [handle, session] : sessions) {
        if (session.slot != slot.id) continue;
        session.stale = true;
        session.finding = false;
        session.operation = Operation::None;
    }
    slotEvents.push_back(slot.id);
}

// One entry per session of the slot that registered a callback, in ascending handle order as the
// map iterates; stale sessions are included.
std::vector<Notification> State::notificationsFor(CK_SLOT_ID slot, CK_NOTIFICATION event) const {
    std::vector<Notification> result;
    for (const auto& [handle, session] : sessions)
        if (session.slot == slot && session.notify != nullptr)
            result.push_back({session.notify, handle, event, session.application});
    return result;
}

namespace {

// Runs one C_ function: takes the lock, counts, removes a token armed to go at this call, injects,
// checks initialisation, catches. The removal's notifications go out on a thread of the module's
// own once the lock is released, as a real module's would.
template <typename Body>
CK_RV run(const char* name, bool needsInitialize, Body&& body) {
    // Filled only when this call fires an armed removal; sent after the lock is released so the
    // application's callback can call back into the module.
    std::vector<Notification> removal;
    CK_RV rv = CKR_OK;
    try {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Counted before anything can refuse the call, so injected and uninitialised calls are
        // counted too.
        ++s.callCounts[name];
        // The count falls by one on each call of the function; at zero the removal fires before
        // the injection check and body, and the arming is erased even when its slot has gone.
        // Armed with N 2, the first call takes it to 1 and the second removes the token, so that
        // call's body already meets a stale session.
        if (auto armed = s.armedRemovals.find(name); armed != s.armedRemovals.end() && --armed->second.remaining == 0) {
            if (Slot* slot = s.findSlot(armed->second.slot)) {
                s.removeToken(*slot);
                removal = s.notificationsFor(slot->id, CKN_TOKEN_REMOVED);
            }
            s.armedRemovals.erase(armed);
        }
        auto injected = s.injections.find(name);
        if (injected != s.injections.end() && injected->second.passing > 0) {
            // passing calls are let through first: "after 2" runs two calls as usual and only the
            // third meets the code.
            --injected->second.passing;  // this call still runs as usual
            injected = s.injections.end();
        }
        if (injected != s.injections.end()) {
            rv = injected->second.code;
            // A remaining of zero or less keeps the code until uninject; a positive count is spent
            // on each injected call and the entry is erased at zero.
            if (injected->second.remaining > 0 && --injected->second.remaining == 0) s.injections.erase(injected);
        } else if (needsInitialize && !s.initialized) {
            rv = CKR_CRYPTOKI_NOT_INITIALIZED;
        } else {
            rv = body(s);
        }
    } catch (const std::bad_alloc&) {
        // Any exception is turned into a code here, so none crosses the C boundary to the
        // application.
        rv = CKR_HOST_MEMORY;
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    // Always on a thread of its own, kept for a later join, and sent even when the call itself
    // failed or was injected.
    if (!removal.empty()) deliver(std::move(removal), true);
    return rv;
}

// Only a Present token counts; Absent and Unrecognized alike make the mechanism queries answer
// CKR_TOKEN_NOT_PRESENT.
bool tokenUsable(const Slot& slot) { return slot.state == TokenState::Present; }

// The session and its slot, or the code that refuses the call.
CK_RV sessionOf(State& s, CK_SESSION_HANDLE handle, Session*& session, Slot*& slot) {
    auto found = s.sessions.find(handle);
    if (found == s.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    session = &found->second;
    // The order of refusal is an unknown handle, then a session left stale by removal, then a slot
    // missing after a reload; session is already set when stale is reported, slot only on success.
    if (session->stale) return CKR_DEVICE_REMOVED;
    slot = s.findSlot(session->slot);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    return CKR_OK;
}

// Private objects show only while the slot is logged in; through objectOf and C_FindObjectsInit a
// hidden object looks exactly like an unknown handle.
bool visible(const Slot& slot, const TokenObject& object) { return !object.isPrivate || slot.loggedIn; }

TokenObject* objectOf(Slot& slot, CK_OBJECT_HANDLE handle) {
    for (TokenObject& object : slot.objects)
        if (object.handle == handle && visible(slot, object)) return &object;
    return nullptr;
}

// Every template entry must match in length and bytes; a sensitive attribute never matches,
// whatever its value. An empty template matches every object.
bool matches(const TokenObject& object, const CK_ATTRIBUTE* pattern, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& wanted = pattern[i];
        if (std::find(object.sensitive.begin(), object.sensitive.end(), wanted.type) != object.sensitive.end())
            return false;
        auto have = object.attributes.find(wanted.type);
        if (have == object.attributes.end()) return false;
        if (have->second.size() != wanted.ulValueLen) return false;
        if (wanted.ulValueLen != 0 && std::memcmp(have->second.data(), wanted.pValue, wanted.ulValueLen) != 0)
            return false;
    }
    return true;
}

void closeSession(State& s, std::map<CK_SESSION_HANDLE, Session>::iterator at) {
    // The slot ID is read before erase since the iterator is invalid afterwards; the slot is
    // logged out only when this was its last session, as login is per slot.
    const CK_SLOT_ID slotId = at->second.slot;
    s.sessions.erase(at);
    const bool anyLeft = std::any_of(s.sessions.begin(), s.sessions.end(),
                                     [&](const auto& entry) { return entry.second.slot == slotId; });
    if (!anyLeft)
        if (Slot* slot = s.findSlot(slotId)) slot->loggedIn = false;
}

// After a wrong user PIN: count it and show the state in the token's flags.
void countWrongPin(Slot& slot) {
    // A pinTries of zero or less keeps no count and changes no flag. With pinTries 3: the first
    // wrong PIN sets COUNT_LOW with 2 left, the second also FINAL_TRY with 1 left, the third sets
    // LOCKED and clears FINAL_TRY with 0 left.
    if (slot.pinTries <= 0) return;
    ++slot.wrongPins;
    const int left = slot.pinTries - slot.wrongPins;
    slot.flags |= CKF_USER_PIN_COUNT_LOW;
    if (left == 1) slot.flags |= CKF_USER_PIN_FINAL_TRY;
    if (left <= 0) {
        slot.flags &= ~CKF_USER_PIN_FINAL_TRY;
        slot.flags |= CKF_USER_PIN_LOCKED;
    }
}

void clearPinCount(Slot& slot) {
    // CKF_USER_PIN_LOCKED is not cleared here; only C_UnlockPIN lifts it.
    slot.wrongPins = 0;
    slot.flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY);
}

// Null arguments are accepted; otherwise pReserved must be null and the four mutex callbacks given
// all or none. The callbacks are never called: the module's own mutex serialises calls.
CK_RV checkInitArgs(CK_VOID_PTR pInitArgs) {
    if (pInitArgs == nullptr) return CKR_OK;
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) + (args->LockMutex != nullptr) +
                      (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

// Shared by C_SignInit and C_DecryptInit. Checks in order the session, the mechanism pointer, that
// no operation runs, CKM_RSA_PKCS without parameter, a visible private key object holding a key,
// and the permission attribute's first byte being CK_TRUE. A key not found while logged out
// answers CKR_USER_NOT_LOGGED_IN, since private keys are hidden then. Success only records the
// operation and key handle.
CK_RV beginKeyOperation(State& s, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                        Operation operation, CK_ATTRIBUTE_TYPE permission) {
    Session* session = nullptr;
    Slot* slot = nullptr;
    if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (session->operation != Operation::None) return CKR_OPERATION_ACTIVE;
    if (pMechanism->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    if (pMechanism->pParameter != nullptr || pMechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    TokenObject* key = objectOf(*slot, hKey);
    if (key == nullptr) return slot->loggedIn ? CKR_KEY_HANDLE_INVALID : CKR_USER_NOT_LOGGED_IN;
    if (key->objectClass != CKO_PRIVATE_KEY || !key->key) return CKR_KEY_TYPE_INCONSISTENT;
    auto allowed = key->attributes.find(permission);
    if (allowed == key->attributes.end() || allowed->second.empty() || allowed->second[0] != CK_TRUE)
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    session->operation = operation;
    session->key = hKey;
    return CKR_OK;
}

// What a length query of the function answers: the real length, unless a length is announced.
CK_ULONG queriedLength(State& s, const char* function, CK_ULONG real) {
    // Without an entry the real length is returned. An entry answers every query while present,
    // and a positive remaining is spent per query: "length C_Sign 100 2" makes the next two sign
    // length queries report 100, then the modulus length returns.
    auto announced = s.announcedLengths.find(function);
    if (announced == s.announcedLengths.end()) return real;
    const CK_ULONG length = announced->second.length;
    if (announced->second.remaining > 0 && --announced->second.remaining == 0) s.announcedLengths.erase(announced);
    return length;
}

// The session's running operation and its key, or the code that refuses the call.
CK_RV operationKey(State& s, CK_SESSION_HANDLE hSession, Operation operation, Session*& session, TokenObject*& key) {
    Slot* slot = nullptr;
    if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
    // A session running the other operation, or none, is refused without ending what it runs.
    if (session->operation != operation) return CKR_OPERATION_NOT_INITIALIZED;
    key = objectOf(*slot, session->key);
    // A key that is no longer visible ends the operation, so the caller must start again with a
    // new init.
    if (key == nullptr) {
        session->operation = Operation::None;
        return CKR_KEY_HANDLE_INVALID;
    }
    return CKR_OK;
}

// Filled from the PKCS11_STANDARD_FUNCTIONS X-macro in that macro's order, each entry the exported
// function of the same name, with version 2.10 at its head.
CK_FUNCTION_LIST functionList = {
    {2, 10},
#define LIST_ENTRY(name, params) name,
    PKCS11_STANDARD_FUNCTIONS(LIST_ENTRY)
#undef LIST_ENTRY
};

}  // namespace
}  // namespace testtoken

using namespace testtoken;

// C linkage and default visibility, so the functions are found under their plain names in the
// shared library.
#define EXPORT extern "C" __attribute__((visibility("default")))

// needsInitialize is false, so the list can be fetched before C_Initialize.
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    return run("C_GetFunctionList", false, [&](State&) -> CK_RV {
        if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
        *ppFunctionList = &functionList;
        return CKR_OK;
    });
}

// Arguments are checked before the already-initialised test; a configuration that fails to load
// answers CKR_GENERAL_ERROR with the reason readable through TestToken_LastError.
EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return run("C_Initialize", false, [&](State& s) -> CK_RV {
        if (CK_RV rv = checkInitArgs(pInitArgs); rv != CKR_OK) return rv;
        if (s.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (!s.ensureConfigured()) return CKR_GENERAL_ERROR;
        s.initialized = true;
        return CKR_OK;
    });
}

// Drops every session and every slot's login but keeps slots, counts, injections and queued slot
// events; configured stays true, so the next C_Initialize does not read the configuration again.
EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return run("C_Finalize", true, [&](State& s) -> CK_RV {
        if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        s.sessions.clear();
        for (Slot& slot : s.slots) slot.loggedIn = false;
        s.initialized = false;
        return CKR_OK;
    });
}

// The structure is zeroed first; padInto fills the fixed-width text fields.
EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return run("C_GetInfo", true, [&](State&) -> CK_RV {
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        std::memset(pInfo, 0, sizeof *pInfo);
        pInfo->cryptokiVersion = {2, 10};
        padInto(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Pelorin test");
        padInto(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Pelorin test token module");
        pInfo->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

// With tokenPresent every slot not Absent is listed, so an Unrecognized token counts as present. A
// null list asks for the count only; otherwise the needed count is written back even on
// CKR_BUFFER_TOO_SMALL: three slots and room for two give *pulCount 3 and copy nothing.
EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return run("C_GetSlotList", true, [&](State& s) -> CK_RV {
        if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
        std::vector<CK_SLOT_ID> listed;
        for (const Slot& slot : s.slots)
            if (!tokenPresent || slot.state != TokenState::Absent) listed.push_back(slot.id);
        if (pSlotList == nullptr) {
            *pulCount = listed.size();
            return CKR_OK;
        }
        const CK_ULONG room = *pulCount;
        *pulCount = listed.size();
        if (room < listed.size()) return CKR_BUFFER_TOO_SMALL;
        std::copy(listed.begin(), listed.end(), pSlotList);
        return CKR_OK;
    });
}

// The slot is checked before pInfo, so an unknown slot wins over a null pointer; every slot
// reports removable hardware, and an Unrecognized token still sets CKF_TOKEN_PRESENT.
EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return run("C_GetSlotInfo", true, [&](State& s) -> CK_RV {
        const Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        std::memset(pInfo, 0, sizeof *pInfo);
        padInto(pInfo->slotDescription, sizeof pInfo->slotDescription, slot->description);
        padInto(pInfo->manufacturerID, sizeof pInfo->manufacturerID, slot->manufacturer);
        pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
        if (slot->state != TokenState::Absent) pInfo->flags |= CKF_TOKEN_PRESENT;
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

// The flags come straight from the slot, including the PIN count flags kept by countWrongPin.
// Session counts walk the whole map, so stale sessions left by a removal still count once the
// token is back. utcTime is filled with spaces.
EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return run("C_GetTokenInfo", true, [&](State& s) -> CK_RV {
        const Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (slot->state == TokenState::Absent) return CKR_TOKEN_NOT_PRESENT;
        if (slot->state == TokenState::Unrecognized) return CKR_TOKEN_NOT_RECOGNIZED;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        std::memset(pInfo, 0, sizeof *pInfo);
        padInto(pInfo->label, sizeof pInfo->label, slot->label);
        padInto(pInfo->manufacturerID, sizeof pInfo->manufacturerID, slot->tokenManufacturer);
        padInto(pInfo->model, sizeof pInfo->model, slot->model);
        padInto(pInfo->serialNumber, sizeof pInfo->serialNumber, slot->serial);
        pInfo->flags = slot->flags;
        CK_ULONG open = 0, openRw = 0;
        for (const auto& [handle, session] : s.sessions) {
            if (session.slot != slotID) continue;
            ++open;
            if (session.flags & CKF_RW_SESSION) ++openRw;
        }
        pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulSessionCount = open;
        pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulRwSessionCount = openRw;
        pInfo->ulMaxPinLen = slot->maxPinLen;
        pInfo->ulMinPinLen = slot->minPinLen;
        pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 0};
        std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);
        return CKR_OK;
    });
}

// Exactly one mechanism, CKM_RSA_PKCS, with the same count-then-fill protocol and written-back
// count as C_GetSlotList.
EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return run("C_GetMechanismList", true, [&](State& s) -> CK_RV {
        const Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (!tokenUsable(*slot)) return CKR_TOKEN_NOT_PRESENT;
        if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
        if (pMechanismList == nullptr) {
            *pulCount = 1;
            return CKR_OK;
        }
        const CK_ULONG room = *pulCount;
        *pulCount = 1;
        if (room < 1) return CKR_BUFFER_TOO_SMALL;
        pMechanismList[0] = CKM_RSA_PKCS;
        return CKR_OK;
    });
}

// pInfo is not zeroed, but all three of its fields are set; the maximum key size comes from
// VELMO_MAX_RSA_BITS.
EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return run("C_GetMechanismInfo", true, [&](State& s) -> CK_RV {
        const Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (!tokenUsable(*slot)) return CKR_TOKEN_NOT_PRESENT;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        if (type != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
        pInfo->ulMinKeySize = 512;
        pInfo->ulMaxKeySize = VELMO_MAX_RSA_BITS;
        pInfo->flags = CKF_HW | CKF_SIGN | CKF_DECRYPT;
        return CKR_OK;
    });
}

// Sessions must be serial; of the flags only RW and SERIAL are kept. Handles count up from
// nextSession and are not reused before reset. Notify may be null, and notificationsFor then skips
// the session. cachedLogin logs the slot in as soon as a session opens.
EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                           CK_SESSION_HANDLE_PTR phSession) {
    return run("C_OpenSession", true, [&](State& s) -> CK_RV {
        Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        if (slot->state == TokenState::Absent) return CKR_TOKEN_NOT_PRESENT;
        if (slot->state == TokenState::Unrecognized) return CKR_TOKEN_NOT_RECOGNIZED;
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
        Session session;
        session.slot = slotID;
        session.flags = flags & (CKF_RW_SESSION | CKF_SERIAL_SESSION);
        session.application = pApplication;
        session.notify = Notify;
        const CK_SESSION_HANDLE handle = s.nextSession++;
        s.sessions.emplace(handle, session);
        if (slot->cachedLogin) slot->loggedIn = true;
        *phSession = handle;
        return CKR_OK;
    });
}

// Looks the handle up directly rather than through sessionOf, so a stale session left by a removal
// can still be closed.
EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return run("C_CloseSession", true, [&](State& s) -> CK_RV {
        auto found = s.sessions.find(hSession);
        if (found == s.sessions.end()) return CKR_SESSION_HANDLE_INVALID;
        closeSession(s, found);
        return CKR_OK;
    });
}

// Erases stale sessions too and logs the slot out even when it had no sessions.
EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return run("C_CloseAllSessions", true, [&](State& s) -> CK_RV {
        Slot* slot = s.findSlot(slotID);
        if (slot == nullptr) return CKR_SLOT_ID_INVALID;
        std::erase_if(s.sessions, [&](const auto& entry) { return entry.second.slot == slotID; });
        slot->loggedIn = false;
        return CKR_OK;
    });
}

// The state combines the slot's shared login with this session's RW flag.
EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return run("C_GetSessionInfo", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        const bool rw = (session->flags & CKF_RW_SESSION) != 0;
        pInfo->slotID = session->slot;
        if (slot->loggedIn)
            pInfo->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        else
            pInfo->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        pInfo->flags = session->flags;
        pInfo->ulDeviceError = 0;
        return CKR_OK;
    });
}

EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return run("C_Login", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (userType != CKU_USER) return CKR_USER_TYPE_INVALID;
        // Login is per slot: a second login through any session of the same token is refused.
        if (slot->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
        if (!(slot->flags & CKF_USER_PIN_INITIALIZED)) return CKR_USER_PIN_NOT_INITIALIZED;
        if (slot->flags & CKF_USER_PIN_LOCKED) return CKR_PIN_LOCKED;
        if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
        // A reader with its own keypad (CKF_PROTECTED_AUTHENTICATION_PATH) takes a null PIN: the user
        // types it there, and the test's user always types it right.
        const bool keypad = pPin == nullptr && (slot->flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
        if (!keypad) {
            // The length is checked before the comparison, so a PIN of wrong length does not use
            // up a try.
            if (ulPinLen < slot->minPinLen || ulPinLen > slot->maxPinLen) return CKR_PIN_LEN_RANGE;
            const std::string pin(reinterpret_cast<const char*>(pPin), ulPinLen);
            if (pin != slot->userPin) {
                countWrongPin(*slot);
                return CKR_PIN_INCORRECT;
            }
        }
        // Success clears the wrong-PIN count; a locked PIN never reaches here, being refused
        // above.
        clearPinCount(*slot);
        slot->loggedIn = true;
        return CKR_OK;
    });
}

EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return run("C_Logout", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (!slot->loggedIn) return CKR_USER_NOT_LOGGED_IN;
        // Logging out ends the finds and operations of every session on the slot, since private
        // objects vanish with the login.
        slot->loggedIn = false;
        for (auto& [handle, other] : s.sessions) {
            if (other.slot != slot->id) continue;
            other.operation = Operation::None;
            other.finding = false;
        }
        return CKR_OK;
    });
}

EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                      CK_ULONG ulNewLen) {
    // Needs an RW session but no login. The new length is checked before the old PIN, so a bad new
    // length uses no try; a wrong old PIN counts like a wrong login. Success clears
    // CKF_USER_PIN_TO_BE_CHANGED.
    return run("C_SetPIN", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (!(session->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
        if ((pOldPin == nullptr && ulOldLen != 0) || (pNewPin == nullptr && ulNewLen != 0)) return CKR_ARGUMENTS_BAD;
        if (slot->flags & CKF_USER_PIN_LOCKED) return CKR_PIN_LOCKED;
        if (ulNewLen < slot->minPinLen || ulNewLen > slot->maxPinLen) return CKR_PIN_LEN_RANGE;
        if (std::string(reinterpret_cast<const char*>(pOldPin), ulOldLen) != slot->userPin) {
            countWrongPin(*slot);
            return CKR_PIN_INCORRECT;
        }
        clearPinCount(*slot);
        slot->userPin.assign(reinterpret_cast<const char*>(pNewPin), ulNewLen);
        slot->flags &= ~CKF_USER_PIN_TO_BE_CHANGED;
        return CKR_OK;
    });
}

// The card maker's unblocking function: the security officer's PIN sets a new user PIN.
EXPORT CK_RV C_UnlockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pNewPin,
                         CK_ULONG ulNewPinLen) {
    // Needs neither login nor an RW session, and a wrong SO PIN is not counted; success sets the
    // new user PIN, clears the count and lifts the lock.
    return run("C_UnlockPIN", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if ((pPin == nullptr && ulPinLen != 0) || (pNewPin == nullptr && ulNewPinLen != 0)) return CKR_ARGUMENTS_BAD;
        if (std::string(reinterpret_cast<const char*>(pPin), ulPinLen) != slot->soPin) return CKR_PIN_INCORRECT;
        if (ulNewPinLen < slot->minPinLen || ulNewPinLen > slot->maxPinLen) return CKR_PIN_LEN_RANGE;
        slot->userPin.assign(reinterpret_cast<const char*>(pNewPin), ulNewPinLen);
        clearPinCount(*slot);
        slot->flags &= ~CKF_USER_PIN_LOCKED;
        return CKR_OK;
    });
}

EXPORT CK_RV C_ResetToken(CK_SLOT_ID slotID) {
    return run("C_ResetToken", true, [&](State& s) -> CK_RV {
        // Only checks that the slot exists; nothing on the token changes.
        return s.findSlot(slotID) == nullptr ? CKR_SLOT_ID_INVALID : CKR_OK;
    });
}

// The matching handles are collected now in the slot's object order; C_FindObjects only walks this
// list. The template pointer and value pointers are checked around the active-find test, which
// refuses a second init until C_FindObjectsFinal.
EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return run("C_FindObjectsInit", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
        if (session->finding) return CKR_OPERATION_ACTIVE;
        for (CK_ULONG i = 0; i < ulCount; ++i)
            if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
        session->found.clear();
        session->foundPos = 0;
        for (const TokenObject& object : slot->objects)
            if (visible(*slot, object) && matches(object, pTemplate, ulCount)) session->found.push_back(object.handle);
        session->finding = true;
        return CKR_OK;
    });
}

// Hands out up to ulMaxObjectCount handles from foundPos on and answers CKR_OK with zero once the
// list is spent: five found and a maximum of 2 give 2, 2, 1, then 0.
EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                           CK_ULONG_PTR pulObjectCount) {
    return run("C_FindObjects", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (pulObjectCount == nullptr || (phObject == nullptr && ulMaxObjectCount != 0)) return CKR_ARGUMENTS_BAD;
        if (!session->finding) return CKR_OPERATION_NOT_INITIALIZED;
        CK_ULONG given = 0;
        while (given < ulMaxObjectCount && session->foundPos < session->found.size())
            phObject[given++] = session->found[session->foundPos++];
        *pulObjectCount = given;
        return CKR_OK;
    });
}

EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return run("C_FindObjectsFinal", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (!session->finding) return CKR_OPERATION_NOT_INITIALIZED;
        // foundPos is left as is; the next init resets it.
        session->finding = false;
        session->found.clear();
        return CKR_OK;
    });
}

EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulCount) {
    return run("C_GetAttributeValue", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
        const TokenObject* object = objectOf(*slot, hObject);
        if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        // Every entry is answered; the code reports the last kind of trouble met.
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE& entry = pTemplate[i];
            // A sensitive attribute is refused before the lookup, whatever value is stored for it.
            if (std::find(object->sensitive.begin(), object->sensitive.end(), entry.type) != object->sensitive.end()) {
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_SENSITIVE;
                continue;
            }
            auto value = object->attributes.find(entry.type);
            if (value == object->attributes.end()) {
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
                continue;
            }
            // A null pValue asks only for the length, which is not an error.
            if (entry.pValue == nullptr) {
                entry.ulValueLen = value->second.size();
            } else if (entry.ulValueLen < value->second.size()) {
                // A short buffer gets CK_UNAVAILABLE_INFORMATION rather than the needed length,
                // and nothing is copied into it.
                entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_BUFFER_TOO_SMALL;
            } else {
                // The copy is skipped for empty values, so a null-data vector is never passed to
                // memcpy.
                if (!value->second.empty()) std::memcpy(entry.pValue, value->second.data(), value->second.size());
                entry.ulValueLen = value->second.size();
            }
        }
        return result;
    });
}

EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return run("C_GetObjectSize", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        Slot* slot = nullptr;
        if (CK_RV rv = sessionOf(s, hSession, session, slot); rv != CKR_OK) return rv;
        if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
        const TokenObject* object = objectOf(*slot, hObject);
        if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
        CK_ULONG size = 0;
        // The size is the sum of the stored value lengths, without any count for the attribute
        // types themselves.
        for (const auto& [type, value] : object->attributes) size += value.size();
        *pulSize = size;
        return CKR_OK;
    });
}

EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return run("C_SignInit", true, [&](State& s) -> CK_RV {
        // Starts a sign operation that C_Sign alone continues; CKA_SIGN must be true on the key.
        return beginKeyOperation(s, hSession, pMechanism, hKey, Operation::Sign, CKA_SIGN);
    });
}

EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                    CK_ULONG_PTR pulSignatureLen) {
    return run("C_Sign", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        TokenObject* key = nullptr;
        if (CK_RV rv = operationKey(s, hSession, Operation::Sign, session, key); rv != CKR_OK) return rv;
        // Bad arguments end the operation, so the caller must run C_SignInit again.
        if (pulSignatureLen == nullptr || (pData == nullptr && ulDataLen != 0)) {
            session->operation = Operation::None;
            return CKR_ARGUMENTS_BAD;
        }
        // Block type 1 needs at least eight bytes of padding.
        if (ulDataLen + 11 > key->modulusLen) {
            session->operation = Operation::None;
            return CKR_DATA_LEN_RANGE;
        }
        // A length query leaves the operation running for the real call that follows and may
        // answer an announced length.
        if (pSignature == nullptr) {
            *pulSignatureLen = queriedLength(s, "C_Sign", key->modulusLen);
            return CKR_OK;
        }
        // A short buffer also keeps the operation but is told the real modulus length, never an
        // announced one.
        if (*pulSignatureLen < key->modulusLen) {
            *pulSignatureLen = key->modulusLen;
            return CKR_BUFFER_TOO_SMALL;
        }
        // The block lives on the stack, sized for the largest key VELMO_MAX_RSA_LEN allows.
        uint8_t block[VELMO_MAX_RSA_LEN];
        uint32_t blockLen = 0;
        const int32_t status =
            RSAPrivateEncrypt(block, &blockLen, pData, static_cast<uint32_t>(ulDataLen), key->key.get());
        // The operation ends whether or not the encryption succeeds; blockLen bytes are copied,
        // not the modulus length.
        session->operation = Operation::None;
        if (status != 0) return CKR_FUNCTION_FAILED;
        std::memcpy(pSignature, block, blockLen);
        *pulSignatureLen = blockLen;
        return CKR_OK;
    });
}

EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return run("C_DecryptInit", true, [&](State& s) -> CK_RV {
        // Starts a decrypt operation that C_Decrypt alone continues; CKA_DECRYPT must be true on
        // the key.
        return beginKeyOperation(s, hSession, pMechanism, hKey, Operation::Decrypt, CKA_DECRYPT);
    });
}

EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                       CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return run("C_Decrypt", true, [&](State& s) -> CK_RV {
        Session* session = nullptr;
        TokenObject* key = nullptr;
        if (CK_RV rv = operationKey(s, hSession, Operation::Decrypt, session, key); rv != CKR_OK) return rv;
        // A null output buffer is allowed for a length query, but the input must always be given;
        // these refusals end the operation.
        if (pulDataLen == nullptr || pEncryptedData == nullptr) {
            session->operation = Operation::None;
            return CKR_ARGUMENTS_BAD;
        }
        // The ciphertext must be exactly the modulus length; any other length ends the operation.
        if (ulEncryptedDataLen != key->modulusLen) {
            session->operation = Operation::None;
            return CKR_ENCRYPTED_DATA_LEN_RANGE;
        }
        // Decrypted aside first: the caller may hand the same buffer for input and output.
        uint8_t plain[VELMO_MAX_RSA_LEN];
        uint32_t plainLen = 0;
        // Unlike C_Sign, the decryption runs even for a length query, so the length reported is
        // the real plaintext length; a failed decryption ends the operation.
        const int32_t status = RSAPrivateDecrypt(plain, &plainLen, pEncryptedData,
                                                 static_cast<uint32_t>(ulEncryptedDataLen), key->key.get());
        if (status != 0) {
            session->operation = Operation::None;
            return CKR_ENCRYPTED_DATA_INVALID;
        }
        CK_RV result = CKR_OK;
        // A length query and a short buffer keep the operation for a retry; only a full copy ends
        // it.
        if (pData == nullptr) {
            *pulDataLen = queriedLength(s, "C_Decrypt", plainLen);
        } else if (*pulDataLen < plainLen) {
            *pulDataLen = plainLen;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(pData, plain, plainLen);
            *pulDataLen = plainLen;
            session->operation = Operation::None;
        }
        // The plaintext copy on the stack is wiped on every path that reaches here.
        std::memset(plain, 0, sizeof plain);
        return result;
    });
}

// Only the non-blocking form: the slots whose token came or went since the last call, one a call.
EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    return run("C_WaitForSlotEvent", true, [&](State& s) -> CK_RV {
        // A blocking wait is not supported at all, so callers must poll with CKF_DONT_BLOCK.
        if ((flags & CKF_DONT_BLOCK) == 0) return CKR_FUNCTION_NOT_SUPPORTED;
        if (pSlot == nullptr || pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        // Events form a queue filled by removeToken, insert and set commands; a slot that changed
        // twice is reported twice, and C_Finalize does not empty it.
        if (s.slotEvents.empty()) return CKR_NO_EVENT;
        *pSlot = s.slotEvents.front();
        s.slotEvents.pop_front();
        return CKR_OK;
    });
}

// Everything else is refused as the standard allows, after the common counting and injection.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define UNSUPPORTED(name, params) \
    EXPORT CK_RV name params { return run(#name, true, [](State&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; }); }
// X-macro pairing each refused function with its parameter list. UNSUPPORTED turns each into an
// exported function whose body runs through run, so it is counted and can be injected, answers
// CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize and CKR_FUNCTION_NOT_SUPPORTED after.
#define TESTTOKEN_UNSUPPORTED_FUNCTIONS(X)                                                                            \
    X(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel))              \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen))                               \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulLen))            \
    X(C_SetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulLen,                  \
                            CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey))                    \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,                      \
                       CK_OBJECT_HANDLE_PTR phObject))                                                                \
    X(C_CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,                \
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject))                                             \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                                        \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,         \
                            CK_ULONG ulCount))                                                                        \
    X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))                \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,      \
                  CK_ULONG_PTR pulEncryptedDataLen))                                                                  \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                            \
                        CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                                \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                                    \
                       CK_ULONG_PTR pulLastEncryptedPartLen))                                                         \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,          \
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                                  \
    X(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen))               \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                                        \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,              \
                 CK_ULONG_PTR pulDigestLen))                                                                          \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                            \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                                               \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))                    \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                              \
    X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,      \
                      CK_ULONG_PTR pulSignatureLen))                                                                  \
    X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))                 \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,           \
                 CK_ULONG ulSignatureLen))                                                                            \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                            \
    X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                   \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))          \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,                  \
                        CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))                                                  \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                      \
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                          \
    X(C_DecryptDigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,    \
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                            \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                        \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                            \
    X(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,    \
                              CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                            \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,            \
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey))                                                  \
    X(C_GenerateKeyPair, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicTemplate,  \
                          CK_ULONG ulPublicCount, CK_ATTRIBUTE_PTR pPrivateTemplate, CK_ULONG ulPrivateCount,         \
                          CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey))                       \
    X(C_WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,             \
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))                     \
    X(C_UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,         \
                    CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,                    \
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))                                           \
    X(C_DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,               \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))               \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))                              \
    X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen))                   \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                                              \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession))
TESTTOKEN_UNSUPPORTED_FUNCTIONS(UNSUPPORTED)
#undef UNSUPPORTED
#pragma GCC diagnostic pop
