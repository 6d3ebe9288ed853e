// A process stopped by SIGINT or SIGTERM skips every destructor; the stop clean-up removes what a run
// had on disk all the same. The stopped process is a child (bank_stop_child) that waits at a known
// point and says so through a pipe; only then does the test send the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bank_test_support.h"
#include "cryptoki/app_context.h"
#include "platform/stop_cleanup.h"

extern char** environ;

namespace fs = std::filesystem;
using pelorin::platform::StopCleanup;
using pelorin::platform::StopCleanupFolder;

namespace {

// A descriptor moved above the standard ones and the two the child is given, close-on-exec.
int High(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// One bank_stop_child: it says "here" on ready and waits on a pipe whose write end (hold) the test
// keeps until the child is gone. Its standard error goes to a file.
class Child {
public:
    Child() = default;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (ready_ >= 0) ::close(ready_);
        if (hold_ >= 0) ::close(hold_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // 0, or the errno of what failed.
    int start(const std::vector<std::string>& arguments, const std::string& errorFile) {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0) return errno;
        if (::pipe(hold) != 0) {
            const int error = errno;
            ::close(ready[0]);
            ::close(ready[1]);
            return error;
        }
        for (int* fd : {&ready[0], &ready[1], &hold[0], &hold[1]}) *fd = High(*fd);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_adddup2(&actions, hold[0], 4);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child starts with both signals at their default action and unblocked, whatever this
        // process had (a background job ignores SIGINT).
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv{const_cast<char*>(BANK_STOP_CHILD)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, BANK_STOP_CHILD, &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ready[1]);
        ::close(hold[0]);
        ready_ = ready[0];
        hold_ = hold[1];
        if (error != 0) pid_ = -1;
        return error;
    }

    // True when the child said it is at its point; false when it ended first.
    bool waitUntilThere() {
        char byte = 0;
        ssize_t got;
        while ((got = ::read(ready_, &byte, 1)) < 0 && errno == EINTR) {
        }
        return got == 1;
    }

    // Sends the signal and returns the child's wait status; -1 when it cannot be had.
    int stopWith(int sig) {
        if (::kill(pid_, sig) != 0) return -1;
        return reap();
    }
    int reap() {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return got < 0 ? -1 : status;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int hold_ = -1;
};

std::string Describe(int status) {
    if (status == -1) return "no status";
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// What the child wrote to its standard error; a sanitizer's report there fails the test.
void ExpectNoSanitizerReport(const std::string& errors) {
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
}

std::string ReadText(const fs::path& path) {
    const testsupport::Bytes bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

const char* SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

// ---- The clean-up alone.

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, RegisteredFolderGoesWithoutFollowingLinks) {
    const int sig = GetParam();
    testsupport::TempDir root;
    const fs::path folder = root / "run";
    fs::create_directories(folder / "a" / "b");
    testsupport::writeFile(folder / "plain", "secret");
    testsupport::writeFile(folder / "a" / "b" / "entry", "secret entry");
    // Outside the folder, reached from inside it by links to a file and to a folder.
    testsupport::writeFile(root / "outside", "keep me");
    fs::create_directories(root / "outside-folder");
    testsupport::writeFile(root / "outside-folder" / "kept", "keep me too");
    fs::create_symlink(root / "outside", folder / "a" / "link");
    fs::create_directory_symlink(root / "outside-folder", folder / "folder-link");

    Child child;
    ASSERT_EQ(child.start({"folder", folder.string()}, (root / "child-errors").string()), 0);
    ASSERT_TRUE(child.waitUntilThere()) << Describe(child.reap()) << "\n" << ReadText(root / "child-errors");
    const int status = child.stopWith(sig);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status) << ", expected " << SignalName(sig);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(ReadText(root / "outside"), "keep me");
    EXPECT_EQ(ReadText(root / "outside-folder" / "kept"), "keep me too");
    ExpectNoSanitizerReport(ReadText(root / "child-errors"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return SignalName(info.param); });

// In this process: what starting and stopping changes, and that nothing is registered without a
// started clean-up.
TEST(StopCleanup, RegistersOnlyWhileStarted) {
    testsupport::TempDir root;
    const auto blocked = [](int sig) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return sigismember(&mask, sig) == 1;
    };
    ASSERT_FALSE(blocked(SIGTERM));
    EXPECT_FALSE(StopCleanupFolder(root.path().string()).registered());
    {
        StopCleanup cleanup;
        ASSERT_EQ(cleanup.start(), 0);
        EXPECT_TRUE(blocked(SIGTERM));
        EXPECT_TRUE(blocked(SIGINT));
        StopCleanup second;
        EXPECT_EQ(second.start(), EBUSY);
        StopCleanupFolder folder(root.path().string());
        EXPECT_TRUE(folder.registered());
        StopCleanupFolder moved(std::move(folder));
        EXPECT_FALSE(folder.registered());
        EXPECT_TRUE(moved.registered());
        cleanup.stop();
        // Stopping removes nothing and gives the mask back.
        EXPECT_TRUE(fs::exists(root.path()));
        EXPECT_FALSE(blocked(SIGTERM));
        EXPECT_FALSE(blocked(SIGINT));
        EXPECT_FALSE(StopCleanupFolder(root.path().string()).registered());
        // Once stopped, another may start.
        EXPECT_EQ(second.start(), 0);
    }
    EXPECT_FALSE(blocked(SIGTERM));
}

TEST(StopCleanup, IgnoredSignalStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previous), 0);
    {
        StopCleanup cleanup;
        ASSERT_EQ(cleanup.start(), 0);
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGINT), 0);
        EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
    }
    ::sigaction(SIGINT, &previous, nullptr);
}

// ---- A bank-file run stopped with its plain text and its unpacked archive on disk.

class StoppedBankFileRun : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::string why;
        if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
        if (!fs::exists(BANK_SOFTHSM_CONF) || !fs::exists(BANK_SOFTHSM_MODULE))
            GTEST_SKIP() << "no SoftHSM2 token (softhsm2 missing?)";
        banktest::UseOwnTokenStore(tokenStore_.path().string());
    }

    testsupport::TempDir tokenStore_;
    pelorin::AppContext context_;  // lends the folders its program folder; binds nothing
    banktest::RunFolders folders_{context_};  // the child inherits TMPDIR from here
};

TEST_P(StoppedBankFileRun, LeavesNothingInTheTemporaryFolder) {
    const int sig = GetParam();
    const std::string inbox = folders_.programDir() + "../inbox/";
    fs::create_directories(inbox);
    const std::string input = inbox + "Paket_xml.ENC";
    fs::copy_file(banktest::BankFile("Paket_xml.ENC"), input);
    const std::string errors = tokenStore_.path().string() + "/child-errors";

    Child child;
    ASSERT_EQ(child.start({"run", folders_.programDir(), input, folders_.outputDir()}, errors), 0);
    ASSERT_TRUE(child.waitUntilThere()) << Describe(child.reap()) << "\n" << ReadText(errors);

    // The moment the test is about: the run's folder holds the plain text and the unpacked entry.
    const std::vector<std::string> during = folders_.tempEntries();
    const auto has = [&](const std::string& part) {
        return std::any_of(during.begin(), during.end(),
                           [&](const std::string& name) { return name.find(part) != std::string::npos; });
    };
    ASSERT_TRUE(has("/PLAIN") && has("/unpacked/Izvod_xml.SGN")) << testing::PrintToString(during);

    const int status = child.stopWith(sig);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << Describe(status) << ", expected " << SignalName(sig);
    EXPECT_TRUE(folders_.tempEntries().empty()) << testing::PrintToString(folders_.tempEntries());
    EXPECT_TRUE(fs::is_empty(folders_.outputDir()));
    ExpectNoSanitizerReport(ReadText(errors));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBankFileRun, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return SignalName(info.param); });

}  // namespace
