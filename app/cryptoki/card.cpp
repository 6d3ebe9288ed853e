/*
 * Every module call of the session work passes through a traced call, and the card's session
 * record is kept in step with each answer. Initialising and finalising set cryptokiReady. Opening
 * a session holds it in TokenSession and in the record's handle. Forgetting a session clears the
 * handle together with connected and loggedIn. The trace is a shared function swapped under a
 * mutex, so the watch's helper thread can read it while another thread replaces it. Slot lists and
 * certificates are read with a length query first and a sized buffer second.
 */
#include "cryptoki/card.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelorin::cryptoki {
namespace {

using MF = ModuleFunctionTable;

// PKCS #11 requires CKF_SERIAL_SESSION on every C_OpenSession; CKF_RW_SESSION asks for a
// read-write session.
constexpr CK_FLAGS kSessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;

// Only the two user states count as logged in; a public or security-officer state does not.
bool IsUserState(CK_STATE state) { return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS; }

std::string WithoutTrailingBlanks(const CK_UTF8CHAR* field, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    // On an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is
    // erased and the result is the empty text.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The trace of the environment: PELORIN_CARD_TRACE=1 writes each call to standard error.
Card::Trace EnvironmentTrace() {
    const char* wanted = std::getenv("PELORIN_CARD_TRACE");
    // Any value other than exactly "1", such as "true" or "01", leaves the trace off.
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) return {};
    return [](const char* function, CK_RV rv) {
        std::fprintf(stderr, "pelorin card: %s -> %lu\n", function, static_cast<unsigned long>(rv));
    };
}

}  // namespace

Card::Card(const ModuleFunctionTable& table) : table_(table) { setTrace({}); }

// The context finalises before the card goes, which ends every session: nothing is left to close.
Card::~Card() { session_.release(); }

void Card::setTrace(Trace trace) {
    // An empty trace falls back to the environment's; when that is empty too, trace_ becomes null
    // and traceCall does nothing.
    if (!trace) trace = EnvironmentTrace();
    auto shared = trace ? std::make_shared<const Trace>(std::move(trace)) : nullptr;
    std::lock_guard<std::mutex> lock(traceMutex_);
    trace_ = std::move(shared);
}

void Card::traceCall(const char* function, CK_RV rv) const {
    // The pointer is copied under the lock and the trace is called outside it. A concurrent
    // setTrace can then swap the trace without destroying the one in use, and a slow trace never
    // blocks the setter.
    std::shared_ptr<const Trace> trace;
    {
        std::lock_guard<std::mutex> lock(traceMutex_);
        trace = trace_;
    }
    if (trace) (*trace)(function, rv);
}

void Card::releaseModule() {
    forgetSession();
    // The session is forgotten before the module goes, so the record never names a session of an
    // unloaded module.
    record_.moduleHandle.reset();
}

void Card::leaveModuleToProcessEnd() {
    // With cryptokiReady cleared, a later FinalizeCryptoki makes no call into the module that was
    // left running.
    record_.cryptokiReady = false;
    forgetSession();
    platform::keepLoadedUntilExit(record_.moduleHandle.get());
}

bool Card::hasSlotEvents() const { return record_.moduleHandle.symbol("C_WaitForSlotEvent") != nullptr; }

CK_RV Card::pollSlotEvent(CK_SLOT_ID& slot) const {
    const auto wait = reinterpret_cast<CK_C_WaitForSlotEvent>(record_.moduleHandle.symbol("C_WaitForSlotEvent"));
    // CKF_DONT_BLOCK makes the module answer at once (CKR_NO_EVENT when nothing happened), so
    // polling never stalls the caller.
    const CK_RV rv = wait != nullptr ? wait(CKF_DONT_BLOCK, &slot, nullptr) : CKR_FUNCTION_NOT_SUPPORTED;
    traceCall("C_WaitForSlotEvent", rv);
    return rv;
}

CK_RV Card::initialize() {
    // The main window watches a token on a helper thread while a session is open (the usual Linux
    // modules never report removal), so the module is told that calls may come from several threads
    // and that it may use the system's locks. A module that cannot lock is initialised for one
    // thread, and the watch then reads the slot on the user-interface thread.
    CK_C_INITIALIZE_ARGS threaded{};
    threaded.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = call(&MF::C_Initialize, static_cast<CK_VOID_PTR>(&threaded));
    // moduleLocking tells whether the threaded form was accepted. Only CKR_CANT_LOCK leads to the
    // retry. Any other failure is returned as it is and leaves cryptokiReady unchanged.
    record_.moduleLocking = rv == CKR_OK;
    if (rv == CKR_CANT_LOCK) rv = call(&MF::C_Initialize, static_cast<CK_VOID_PTR>(nullptr));
    if (rv == CKR_OK) record_.cryptokiReady = true;
    return rv;
}

CK_RV Card::initializeForOneThread() {
    const CK_RV rv = call(&MF::C_Initialize, static_cast<CK_VOID_PTR>(nullptr));
    // Unlike initialize, a failure here clears cryptokiReady.
    record_.cryptokiReady = rv == CKR_OK;
    return rv;
}

CK_RV Card::finalize() {
    const CK_RV rv = call(&MF::C_Finalize, static_cast<CK_VOID_PTR>(nullptr));
    record_.cryptokiReady = false;
    // The session is forgotten only when the module confirmed C_Finalize. cryptokiReady is cleared
    // either way, and keepInitialized can set it again.
    if (rv == CKR_OK) forgetSession();
    return rv;
}

void Card::setReaders(const CK_SLOT_ID* slots, CK_ULONG count, std::vector<std::string> names) {
    record_.setSlots(slots, count);
    record_.readerNames = std::move(names);
}

CK_RV Card::allSlots(std::vector<CK_SLOT_ID>& slots) const {
    CK_ULONG count = 0;
    CK_RV rv = call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_FALSE), static_cast<CK_SLOT_ID_PTR>(nullptr), &count);
    // The list has at least one element, so data() is never null for a count of 0; a null pointer
    // would make the second call another size query. Example: count 3 gives a list of 3, and count
    // 0 gives a list of 1 that is cut back to 0.
    slots.assign(std::max<CK_ULONG>(count, 1), 0);
    if (rv == CKR_OK) rv = call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_FALSE), slots.data(), &count);
    // If more slots appeared between the two calls, the second call fails with
    // CKR_BUFFER_TOO_SMALL and the list ends empty.
    slots.resize(rv == CKR_OK ? std::min<CK_ULONG>(count, slots.size()) : 0);
    return rv;
}

CK_RV Card::slotInfo(CK_SLOT_ID slot, CK_SLOT_INFO& info) const { return call(&MF::C_GetSlotInfo, slot, &info); }

CK_RV Card::modulusLength(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_ULONG& length) const {
    CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
    const CK_RV rv = call(&MF::C_GetAttributeValue, session, key, &modulus, CK_ULONG(1));
    // length is set even on failure (possibly CK_UNAVAILABLE_INFORMATION), so callers check rv
    // first.
    length = modulus.ulValueLen;
    return rv;
}

CK_RV Card::presentTokens(CK_ULONG& count) const {
    // Reset so that a failing call reports 0, not the caller's old value.
    count = 0;
    return call(&MF::C_GetSlotList, static_cast<CK_BBOOL>(CK_TRUE), static_cast<CK_SLOT_ID_PTR>(nullptr), &count);
}

void Card::selectSlot(CK_SLOT_ID slot, std::string readerName) {
    record_.slotId = slot;
    record_.readerName = std::move(readerName);
}

TokenFacts Card::tokenFacts(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info{};
    TokenFacts facts;
    facts.rv = call(&MF::C_GetTokenInfo, slot, &info);
    // On failure only rv is set; present stays false and initialised stays true.
    if (facts.rv != CKR_OK) return facts;
    facts.present = true;
    facts.flags = info.flags;
    facts.serial = WithoutTrailingBlanks(info.serialNumber, sizeof info.serialNumber);
    // Upper case, so serials compare the same whatever case the module reports.
    for (char& c : facts.serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    facts.label = WithoutTrailingBlanks(info.label, sizeof info.label);
    facts.pinPad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    facts.pinStatus = shell::PinStatusOf(info.flags);
    facts.initialised = (info.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED)) != 0;
    facts.maxPinLength = info.ulMaxPinLen;
    return facts;
}

Card::SessionFacts Card::sessionFacts(CK_SESSION_HANDLE session) const {
    CK_SESSION_INFO info{};
    SessionFacts facts;
    facts.rv = call(&MF::C_GetSessionInfo, session, &info);
    // userLoggedIn holds only when the call itself succeeded.
    facts.userLoggedIn = facts.rv == CKR_OK && IsUserState(info.state);
    return facts;
}

void Card::holdSession(CK_SESSION_HANDLE handle) {
    // A session held before is left as it is: whoever replaced it has closed it or keeps using it.
    session_.release();
    session_.adopt(*this, handle);
    record_.sessionHandle = handle;
    record_.connected = false;
    record_.loggedIn = false;
}

CK_RV Card::openSession(CK_VOID_PTR application, CK_NOTIFY notify) {
    CK_SESSION_HANDLE handle = 0;
    // The session opens on record_.slotId, so selectSlot must come first.
    const CK_RV rv = call(&MF::C_OpenSession, record_.slotId, kSessionFlags, application, notify, &handle);
    if (rv == CKR_OK) holdSession(handle);
    return rv;
}

CK_RV Card::openWatchingSession(CK_SLOT_ID slot, CK_VOID_PTR application, CK_NOTIFY notify,
                                CK_SESSION_HANDLE& handle) {
    handle = 0;
    const CK_RV rv = call(&MF::C_OpenSession, slot, kSessionFlags, application, notify, &handle);
    if (rv == CKR_OK) holdSession(handle);
    return rv;
}

void Card::useSession(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    record_.slotId = slot;
    holdSession(session);
    // holdSession cleared connected, so it is set again here.
    markConnected();
}

CK_RV Card::closeSession(CK_SESSION_HANDLE session) {
    // Only the held session goes through TokenSession and is forgotten, even when closing fails. A
    // handle of 0 or any other session is closed directly and leaves the record alone.
    if (session != 0 && session == record_.sessionHandle) {
        const CK_RV rv = session_.close();
        forgetSession();
        return rv;
    }
    return call(&MF::C_CloseSession, session);
}

CK_RV Card::closeSlotSessions(CK_SLOT_ID slot) const { return call(&MF::C_CloseAllSessions, slot); }

bool Card::markConnected() {
    // connected follows the handle, which keeps the rule that connected implies a held session.
    record_.connected = record_.sessionHandle != 0;
    return record_.connected;
}

void Card::disconnected(bool closed) {
    if (closed) {
        forgetSession();
    } else {
        // Not closed: the connection stays only while a session is still held.
        record_.connected = record_.sessionHandle != 0;
    }
}

void Card::forgetSession() {
    session_.release();
    record_.sessionHandle = 0;
    record_.connected = false;
    record_.loggedIn = false;
}

CK_RV Card::login(PinSource source, std::string& pin, CK_SESSION_HANDLE session) {
    // A context-specific log-in goes to the key's session and leaves loggedIn alone. Every other
    // source logs into the held session. With a PIN pad the PIN is null with length 0, so the
    // reader asks for it.
    const bool forOneUse = source == PinSource::ContextSpecific;
    const bool onKeypad = source == PinSource::PinPad;
    const CK_RV rv =
        call(&MF::C_Login, forOneUse ? session : record_.sessionHandle,
             static_cast<CK_USER_TYPE>(forOneUse ? CKU_CONTEXT_SPECIFIC : CKU_USER),
             onKeypad ? nullptr : reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
             static_cast<CK_ULONG>(onKeypad ? 0 : pin.size()));
    // setLoggedIn also requires a held session.
    if (rv == CKR_OK && !forOneUse) setLoggedIn(true);
    return rv;
}

CK_RV Card::logout() {
    const CK_RV rv = call(&MF::C_Logout, record_.sessionHandle);
    if (rv == CKR_OK) record_.loggedIn = false;
    return rv;
}

Card::CertificateRead Card::readCertificate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate,
                                            std::vector<std::uint8_t>& value) const {
    // Cleared first, so every failing path returns an empty value.
    value.clear();
    // The length query must succeed and give a real length: reading into a buffer sized from a
    // failed query's leftover would let the module write past it.
    CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
    if (call(&MF::C_GetAttributeValue, session, certificate, &attribute, CK_ULONG(1)) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return CertificateRead::LengthUnknown;
    // A certificate larger than this is not something a card holds; refusing it keeps a module's
    // bogus length from turning into a huge allocation.
    if (attribute.ulValueLen > kMaxCertificateBytes) return CertificateRead::Unreadable;
    // Example: an announced length of 1200 gives a buffer of 1201. A second answer of 1201 is
    // Unreadable, while 1200 is kept and the buffer is cut to it.
    std::vector<std::uint8_t> buffer(attribute.ulValueLen + 1, 0);
    attribute.pValue = buffer.data();
    if (call(&MF::C_GetAttributeValue, session, certificate, &attribute, CK_ULONG(1)) != CKR_OK ||
        attribute.ulValueLen >= buffer.size())
        return CertificateRead::Unreadable;
    buffer.resize(attribute.ulValueLen);
    value = std::move(buffer);
    return CertificateRead::Read;
}

}  // namespace pelorin::cryptoki
