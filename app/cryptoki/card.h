// The card: the one owner of the card-session record and the one door to the module for session work.
// The application context holds the program's card; every layer above reads the record through the
// context (read-only) and changes it only through the card's operations, each of which keeps the
// record's rules:
//
//   connected  implies  a session is held (sessionHandle != 0)
//   loggedIn   implies  a session is held
//   a session the card held is forgotten with C_Finalize, the module's unloading and a token event
//
// Every call of the card layer into the module goes through call(), which is also the one trace
// point: off by default; PELORIN_CARD_TRACE=1 in the environment writes each call and its result to
// standard error, and a test sets its own trace to check a call sequence in one place.
//
// Threads: the card is used on the user-interface thread. The one exception is the token watch's
// helper thread, which reads a slot through call() while the user-interface thread waits in the
// watch's Stop before any C_Finalize; a trace set by a test must therefore be safe to call from two
// threads. Setting it is safe at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "base/card_session.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_session.h"
#include "platform/library_loader.h"

namespace pelorin::cryptoki {

// One token's facts from one C_GetTokenInfo.
struct TokenFacts {
    CK_RV rv = CKR_GENERAL_ERROR;     // the call's result; the fields below are read only on CKR_OK
    bool present = false;             // rv is CKR_OK
    std::string serial;               // trailing blanks removed, upper case
    std::string label;                // trailing blanks removed
    bool pinPad = false;              // CKF_PROTECTED_AUTHENTICATION_PATH: the PIN goes on the reader's keypad
    shell::PinStatus pinStatus = shell::PinStatus::Normal;
    bool initialised = true;          // CKF_TOKEN_INITIALIZED or CKF_USER_PIN_INITIALIZED
    CK_ULONG maxPinLength = 0;        // ulMaxPinLen; 0 when the module names no bound
    CK_FLAGS flags = 0;
};

// Where a PIN comes from; it decides what C_Login is given.
enum class PinSource {
    Typed,            // typed into a window: the PIN's bytes, CKU_USER
    Descriptor,       // read from PELORIN_PIN_FD: the PIN's bytes (even none), CKU_USER
    PinPad,           // typed on the reader's own keypad: no PIN at all, CKU_USER
    ContextSpecific,  // for one use of a key that wants it every time: the PIN's bytes, CKU_CONTEXT_SPECIFIC
};

// The largest certificate the program reads from a token.
inline constexpr CK_ULONG kMaxCertificateBytes = 1u << 20;

class Card {
public:
    using Trace = std::function<void(const char* function, CK_RV rv)>;

    explicit Card(const ModuleFunctionTable& table);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    const shell::CardSession& record() const { return record_; }

    // The trace point. An empty trace puts back the environment's (standard error or nothing).
    void setTrace(Trace trace);
    template <typename Fn, typename... Args>
    CK_RV call(Fn* ModuleFunctionTable::*entry, Args&&... args) const {
        const CK_RV rv = CallModule(table_, entry, std::forward<Args>(args)...);
        traceCall(ModuleFunctionName(entry), rv);
        return rv;
    }

    // The module.
    bool loadModule(const std::string& name) { return record_.moduleHandle.load(name); }
    void* moduleSymbol(const char* name) const { return record_.moduleHandle.symbol(name); }
    void setModuleFileName(std::string name) { record_.moduleFileName = std::move(name); }
    // The session forgotten and the module released; the caller has finalised and emptied the table.
    void releaseModule();
    // Lets go of the module without C_Logout, C_CloseSession or C_Finalize: the session and the
    // initialisation are left for the process's end, and the module stays mapped until then (one
    // never finalised may run threads of its own). What the program held is forgotten.
    void leaveModuleToProcessEnd();
    // C_WaitForSlotEvent is no entry of the bound table (whose 62 names the load report lists), so the
    // card looks it up in the module itself: whether the module exports it, and its non-blocking form
    // (CKF_DONT_BLOCK), traced like every other call; CKR_FUNCTION_NOT_SUPPORTED without it.
    bool hasSlotEvents() const;
    CK_RV pollSlotEvent(CK_SLOT_ID& slot) const;

    void setProgramDir(std::string folder) { record_.programDir = std::move(folder); }

    // C_Initialize with CKF_OS_LOCKING_OK, and C_Initialize(NULL) when the module answers CKR_CANT_LOCK
    // (moduleLocking tells which was taken); cryptokiReady on success.
    CK_RV initialize();
    // C_Initialize(NULL) alone, for a run that calls the module from one thread only.
    CK_RV initializeForOneThread();
    // C_Finalize(NULL). cryptokiReady is cleared whatever the answer; on CKR_OK every session went with it.
    CK_RV finalize();
    // A module that refused C_Finalize is still initialised: the program goes on with it as it is.
    void keepInitialized() { record_.cryptokiReady = true; }

    // Readers: the slots listed (at most kSlotCapacity) and one name per slot that had one.
    void setReaders(const CK_SLOT_ID* slots, CK_ULONG count, std::vector<std::string> names);
    void clearReaderNames() { record_.readerNames.clear(); }
    // Every slot of the module: C_GetSlotList(FALSE, NULL, count), then C_GetSlotList(FALSE, slots,
    // count) into a list of that many (at least one); slots holds what the module listed.
    CK_RV allSlots(std::vector<CK_SLOT_ID>& slots) const;
    // C_GetSlotInfo.
    CK_RV slotInfo(CK_SLOT_ID slot, CK_SLOT_INFO& info) const;
    // C_GetSlotList(TRUE, NULL, count): how many slots hold a token.
    CK_RV presentTokens(CK_ULONG& count) const;
    void setTokenPresentAtStart(bool present) { record_.tokenPresentAtStart = present; }

    // The reader in use: its place in the list, and its slot and name.
    void chooseReader(int index) { record_.readerIndex = index; }
    void selectSlot(CK_SLOT_ID slot, std::string readerName);

    TokenFacts tokenFacts(CK_SLOT_ID slot) const;
    TokenFacts tokenFacts() const { return tokenFacts(record_.slotId); }
    // C_GetSessionInfo on a session: its result and whether the session is in a user state.
    struct SessionFacts {
        CK_RV rv = CKR_GENERAL_ERROR;
        bool userLoggedIn = false;
    };
    SessionFacts sessionFacts(CK_SESSION_HANDLE session) const;
    SessionFacts sessionFacts() const { return sessionFacts(record_.sessionHandle); }

    // C_OpenSession(slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, application, notify). The session is
    // held (not yet connected) on success.
    CK_RV openSession(CK_VOID_PTR application, CK_NOTIFY notify);
    // C_OpenSession on a slot for watching a token (the start-up PIN dialog's): held like the card's own.
    CK_RV openWatchingSession(CK_SLOT_ID slot, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE& handle);
    // A session opened elsewhere (a tool's, a test's) becomes the card's, connected on slot.
    void useSession(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
    // C_CloseSession of a session; when it is the one held, it is forgotten.
    CK_RV closeSession(CK_SESSION_HANDLE session);
    // C_CloseAllSessions(slot).
    CK_RV closeSlotSessions(CK_SLOT_ID slot) const;
    // The held session is the reader's connection (a session must be held: false otherwise).
    bool markConnected();
    // The reader's connection stays or goes with the sessions' closing: closed forgets the session.
    void disconnected(bool closed);
    // The held session is no longer the program's (closed elsewhere, or another's to close).
    void forgetSession();
    // A token event: the login is gone and so is the session (the event's handler closes it); a
    // token present again has no session either, so the reader is no longer connected.
    void tokenEvent() { forgetSession(); }
    // The session is in a user state (found so by sessionFacts).
    void setLoggedIn(bool loggedIn) { record_.loggedIn = loggedIn && record_.sessionHandle != 0; }

    // C_Login on the held session (CKU_USER) or, for PinSource::ContextSpecific, on session. loggedIn
    // on CKR_OK for a user log-in.
    CK_RV login(PinSource source, std::string& pin, CK_SESSION_HANDLE session = 0);
    // C_Logout on the held session; loggedIn cleared on CKR_OK.
    CK_RV logout();

    // The start-up PIN dialog takes the token events while it is up.
    void setPinDialogActive(bool active) { record_.pinDialogActive = active; }

    // The length of a key's modulus (CKA_MODULUS with no buffer).
    CK_RV modulusLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_ULONG& length) const;

    // A certificate object's value (CKA_VALUE): the length query, then the value into a buffer one byte
    // longer than announced (a module writing more than it announced is caught), refused above
    // kMaxCertificateBytes. value holds exactly the certificate's bytes when Read.
    enum class CertificateRead { Read, LengthUnknown, Unreadable };
    CertificateRead readCertificate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate,
                                    std::vector<std::uint8_t>& value) const;

private:
    void holdSession(CK_SESSION_HANDLE handle);
    void traceCall(const char* function, CK_RV rv) const;

    const ModuleFunctionTable& table_;
    shell::CardSession record_;
    TokenSession session_;  // owns record_.sessionHandle
    mutable std::mutex traceMutex_;
    std::shared_ptr<const Trace> trace_;  // replaced whole, so a call in flight keeps the one it took
};

}  // namespace pelorin::cryptoki
