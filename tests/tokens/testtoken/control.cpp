// The test token's control entry points: how a test removes and inserts tokens, injects return
// codes, announces output lengths, changes the configuration while running and counts calls.
#include "testtoken_control.h"

#include <sstream>

#include "module_state.h"

namespace testtoken {
namespace {

// Turns one text command from a test into a change of the shared module state, done under that
// state's mutex, and answers 0 or -1 with the reason kept in lastError. TestToken_Control trims
// the text and handles join and reset itself. It passes every other command to command, which may
// collect callback notifications. These are delivered only after the state lock is released,
// either on the calling thread or on a thread kept in notificationThreads until
// joinNotificationThreads drains it. This mutex guards only that thread list, never the module
// state.
std::mutex threadsMutex;
// Threads started by deliver, both for control commands ending in "thread" and for removals that
// run fires during a C_ call; only joinNotificationThreads takes them out.
std::vector<std::thread> notificationThreads;

// Joins whatever is still running when the module leaves the process.
struct ThreadReaper {
    // A static object in an anonymous namespace, so this destructor runs at static destruction and
    // joins the threads still in the list; destroying a joinable std::thread would call
    // std::terminate.
    ~ThreadReaper() { joinNotificationThreads(); }
} reaper;

// TestToken_LastError hands out a pointer into this per-thread copy, so the text stays valid after
// the state lock is dropped, until the same thread asks again.
thread_local std::string lastErrorCopy;

// Records the reason and yields -1, so each failing branch of command is a single return
// statement.
int refuse(State& s, const std::string& why) {
    s.lastError = why;
    return -1;
}

// Reads the next word as a slot ID and looks it up in the current configuration; a missing word, a
// non-number or an unknown ID sets lastError and returns false.
bool slotArgument(State& s, std::istringstream& words, Slot*& slot) {
    std::string text;
    unsigned long id = 0;
    if (!(words >> text) || !parseNumber(text, id)) {
        s.lastError = "expected a slot ID";
        return false;
    }
    slot = s.findSlot(id);
    if (slot == nullptr) {
        s.lastError = "no slot " + text;
        return false;
    }
    return true;
}

// The optional last word of remove, insert and notify: nothing leaves onOwnThread false, "thread"
// sets it, any other word is an error; words after it are never read.
bool threadArgument(State& s, std::istringstream& words, bool& onOwnThread) {
    std::string word;
    onOwnThread = false;
    if (!(words >> word)) return true;
    if (word == "thread") {
        onOwnThread = true;
        return true;
    }
    s.lastError = "expected \"thread\" or nothing, not " + word;
    return false;
}

// Runs one command with the lock held; notifications to deliver afterwards go to `out`.
int command(State& s, const std::string& line, std::vector<Notification>& out, bool& onOwnThread) {
    // Words are split on whitespace; an empty line leaves verb empty, passes the configuration
    // check below and ends in the unknown-command refusal, unless that check fails first with its
    // own reason.
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Cleared first so a successful command leaves no reason from an earlier failure.
    s.lastError.clear();

    if (verb == "config") {
        std::string path;
        std::getline(words, path);
        s.configPath = trim(path);
        // Dropping configured makes ensureConfigured read the new path now, so a file that cannot
        // be read or parsed fails this command with its reason rather than a later C_ call.
        s.configured = false;
        return s.ensureConfigured() ? 0 : -1;
    }
    if (verb == "counts") {
        std::string what;
        // Only the exact form "counts reset" is accepted; it empties the counts of every function
        // at once.
        if (!(words >> what) || what != "reset") return refuse(s, "expected \"counts reset\"");
        s.callCounts.clear();
        return 0;
    }
    if (verb == "inject") {
        std::string name, codeText, timesText, afterText;
        unsigned long code = 0, times = 0, after = 0;
        if (!(words >> name >> codeText) || !parseNumber(codeText, code))
            return refuse(s, "expected inject FUNCTION CODE [TIMES] [after N]");
        Injection injection;
        injection.code = code;
        // The third word is TIMES unless it is "after"; after a TIMES the next word is read into
        // the same variable so the after check below still sees it, and any other word there is
        // ignored.
        if (words >> timesText && timesText != "after") {
            if (!parseNumber(timesText, times) || times == 0) return refuse(s, "TIMES must be a positive number");
            injection.remaining = static_cast<long>(times);
            words >> timesText;
        }
        if (timesText == "after") {
            if (!(words >> afterText) || !parseNumber(afterText, after)) return refuse(s, "expected after N");
            injection.passing = static_cast<long>(after);
        }
        // Replaces any earlier injection for the same function. With "inject C_Login 5 2 after 1",
        // run lets the first C_Login through, answers the next two with code 5 and then erases the
        // entry.
        s.injections[name] = injection;
        return 0;
    }
    if (verb == "length") {
        std::string name, lengthText, timesText;
        unsigned long length = 0, times = 0;
        if (!(words >> name >> lengthText) || !parseNumber(lengthText, length))
            return refuse(s, "expected length FUNCTION N [TIMES]");
        // Only these two functions consult queriedLength, so an announced length for any other
        // would never be read.
        if (name != "C_Sign" && name != "C_Decrypt")
            return refuse(s, "only C_Sign and C_Decrypt answer length queries");
        AnnouncedLength announced;
        announced.length = length;
        if (words >> timesText) {
            if (!parseNumber(timesText, times) || times == 0) return refuse(s, "TIMES must be a positive number");
            // With TIMES, queriedLength erases the entry after that many length queries have used
            // it.
            announced.remaining = static_cast<long>(times);
        }
        s.announcedLengths[name] = announced;
        return 0;
    }
    if (verb == "uninject") {
        std::string name;
        if (!(words >> name)) return refuse(s, "expected uninject FUNCTION | all");
        // "all" empties the table; an unknown function name erases nothing and still succeeds.
        if (name == "all")
            s.injections.clear();
        else
            s.injections.erase(name);
        return 0;
    }

    // The rest work on slots, so a configuration must be there.
    if (!s.ensureConfigured()) return -1;
    Slot* slot = nullptr;
    if (verb == "set") {
        if (!slotArgument(s, words, slot)) return -1;
        std::string rest;
        std::getline(words, rest);
        // The key is everything after the slot ID up to the first '=', the value everything after
        // it, both trimmed, so a value may itself contain '='.
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) return refuse(s, "expected set SLOT KEY = VALUE");
        const TokenState before = slot->state;
        const std::string why = applySetting(*slot, trim(rest.substr(0, eq)), trim(rest.substr(eq + 1)),
                                             s.configDir, s.nextObject);
        // A setting that changed the token's presence state queues the slot for
        // C_WaitForSlotEvent, even when applySetting also reports an error.
        if (slot->state != before) s.slotEvents.push_back(slot->id);
        return why.empty() ? 0 : refuse(s, why);
    }
    if (verb == "remove" || verb == "insert" || verb == "notify") {
        if (!slotArgument(s, words, slot)) return -1;
        // More words after the slot may be an "at" form or just "thread", so the position is saved
        // before trying the first.
        if (verb == "remove" && words.peek() != EOF) {
            // "remove SLOT at FUNCTION [N]": armed for the Nth call of FUNCTION from now.
            const std::streampos rest = words.tellg();
            std::string at, function;
            if (words >> at && at == "at") {
                if (!(words >> function)) return refuse(s, "expected remove SLOT at FUNCTION [N]");
                unsigned long calls = 1;
                std::string countText;
                if (words >> countText && (!parseNumber(countText, calls) || calls == 0))
                    return refuse(s, "N must be a positive number");
                // Replaces an earlier arming for the same function. run lowers the count on each
                // call of that function and removes the token when it reaches zero: "remove 2 at
                // C_Sign 3" removes slot 2's token during the third C_Sign from now, before that
                // call's own injection check and body.
                s.armedRemovals[function] = ArmedRemoval{slot->id, static_cast<long>(calls)};
                return 0;
            }
            // Not an "at" form: clear() resets a fail state left by a read that hit the end,
            // without which seekg would not move, and the stream goes back so threadArgument reads
            // the word again.
            words.clear();
            words.seekg(rest);
        }
        // remove and notify start from the removed event; notify replaces it with any number given
        // and leaves the slot itself unchanged.
        CK_NOTIFICATION event = verb == "insert" ? CKN_TOKEN_PRESENT : CKN_TOKEN_REMOVED;
        if (verb == "notify") {
            std::string eventText;
            unsigned long value = 0;
            if (!(words >> eventText) || !parseNumber(eventText, value)) return refuse(s, "expected an event value");
            event = value;
        }
        if (!threadArgument(s, words, onOwnThread)) return -1;
        // Only remove and insert change the slot; notify merely sends its event to the sessions
        // that registered a callback.
        if (verb == "remove") {
            s.removeToken(*slot);
        } else if (verb == "insert") {
            slot->state = TokenState::Present;
            // A reinserted token comes back logged in only if cachedLogin says so; the slot is
            // queued as an event either way.
            slot->loggedIn = slot->cachedLogin;
            s.slotEvents.push_back(slot->id);
        }
        // The callbacks are collected under the lock but run later in deliver, so a callback that
        // calls back into the module does not block on the non-recursive state mutex.
        out = s.notificationsFor(slot->id, event);
        return 0;
    }
    return refuse(s, "unknown command: " + line);
}

}  // namespace

// Calls each callback with its session handle, event and application pointer, in list order.
// Without onOwnThread they run on the caller's thread before it returns; otherwise one new thread
// runs the whole list and is kept for a later join.
void deliver(std::vector<Notification> notifications, bool onOwnThread) {
    auto call = [](const std::vector<Notification>& list) {
        for (const Notification& n : list) n.notify(n.session, n.event, n.application);
    };
    if (!onOwnThread) {
        call(notifications);
        return;
    }
    std::lock_guard<std::mutex> lock(threadsMutex);
    notificationThreads.emplace_back(call, std::move(notifications));
}

// Swaps the list out under threadsMutex and joins outside it, so a callback that starts a new
// delivery thread does not deadlock; threads added during the joins stay for the next call.
void joinNotificationThreads() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        running.swap(notificationThreads);
    }
    for (std::thread& thread : running)
        if (thread.joinable()) thread.join();
}

}  // namespace testtoken

using namespace testtoken;

// Answers 0 on success and -1 on a null text, a refused command or any exception; only refusals
// from command and ensureConfigured leave a reason in lastError.
extern "C" __attribute__((visibility("default"))) int TestToken_Control(const char* text) {
    try {
        if (text == nullptr) return -1;
        const std::string line = trim(text);
        // Handled before the state lock, which joining does not need.
        if (line == "join") {
            joinNotificationThreads();
            return 0;
        }
        if (line == "reset") {
            // Joins first so no delivery thread is still calling back, then clears everything
            // including the configuration path; the next command that needs slots loads them again
            // through ensureConfigured.
            joinNotificationThreads();
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.clear();
            return 0;
        }
        std::vector<Notification> notifications;
        bool onOwnThread = false;
        int result = 0;
        {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            // The block ends the lock's scope, so delivery below runs unlocked.
            result = command(s, line, notifications, onOwnThread);
        }
        // Notifications of a refused command are never sent; a successful command with none still
        // starts a thread when "thread" was given.
        if (result == 0) deliver(std::move(notifications), onOwnThread);
        return result;
    } catch (...) {
        return -1;
    }
}

// Counts kept by run since the last reset or "counts reset", including calls refused by an
// injected code or for lack of C_Initialize; a null or never-called name gives 0.
extern "C" __attribute__((visibility("default"))) long TestToken_CallCount(const char* functionName) {
    try {
        if (functionName == nullptr) return 0;
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.callCounts.find(functionName);
        return found == s.callCounts.end() ? 0 : found->second;
    } catch (...) {
        return 0;
    }
}

// The reason from the last refused control command or failed configuration load, including one met
// by C_Initialize, copied into this thread's buffer under the lock.
extern "C" __attribute__((visibility("default"))) const char* TestToken_LastError(void) {
    try {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        lastErrorCopy = s.lastError;
        return lastErrorCopy.c_str();
    } catch (...) {
        return "";
    }
}
