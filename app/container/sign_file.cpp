#include "container/sign_file.h"

#include <filesystem>
#include <system_error>

#include "container/sign_file_texts.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/token_objects.h"
#include "platform/program_folder.h"
#include "base/registry.h"
#include "base/services.h"

namespace pelorin::container {

namespace {

using platform::MessageButtons;
using platform::MessageIcon;
// Clears the flag when the sequence ends, whichever way.
class SigningFlag {
public:
    explicit SigningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~SigningFlag() { flag_ = false; }
    SigningFlag(const SigningFlag&) = delete;
    SigningFlag& operator=(const SigningFlag&) = delete;

private:
    bool& flag_;
};

// Ends the progress display when the pass is over, whichever way.
class ProgressShown {
public:
    ProgressShown(SignProgress* progress, const std::string& path, std::int64_t total) : progress_(progress) {
        if (progress_) progress_->begin(path, total);
    }
    ~ProgressShown() {
        if (progress_) progress_->end();
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

private:
    SignProgress* progress_;
};

}  // namespace

SignFileLogic::SignFileLogic(AppContext& context) : context_(context) {}

const std::string& SignFileLogic::lastUsedFolder() {
    if (!folderRead_) {
        std::string folder;
        if (shell::ReadRegStringUserFirst(shell::kRegKeyProgram, shell::kRegValueLastUsedPath, folder) != 0)
            folder.clear();
        lastUsedFolder_ = shell::NormalizeFolder(folder);
        folderRead_ = true;
    }
    return lastUsedFolder_;
}

std::string SignFileLogic::pickerFolder() {
    if (!lastUsedFolder().empty()) return lastUsedFolder();
    if (!context_.CardSession.programDir.empty()) return context_.CardSession.programDir;
    return platform::programFolder();
}

std::string SignFileLogic::TrimmedPath(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

bool SignFileLogic::CanActOn(const std::string& fileNameText) {
    const std::string path = TrimmedPath(fileNameText);
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(path, ignored);
}

SignOutcome SignFileLogic::RunChecks(CK_SESSION_HANDLE session) {
    auto refuse = [this](const char* text) {
        context_.showMessage(text, MessageIcon::Warning, MessageButtons::Ok);
        return SignOutcome::Refused;
    };
    if (!cryptoki::IsUserLoggedIn(context_, session)) return refuse(sign_text::kNotLoggedIn);
    LetWindowsRepaint(context_);
    switch (cryptoki::HasTokenObjects(context_, session)) {
    case cryptoki::SearchResult::None: return refuse(sign_text::kNoObjects);
    case cryptoki::SearchResult::Found: break;
    case cryptoki::SearchResult::Error: return SignOutcome::Refused;  // the operation has shown its own message
    }
    LetWindowsRepaint(context_);
    CK_OBJECT_HANDLE key = 0;
    switch (cryptoki::FindPrivateKey(context_, session, key, true)) {
    case cryptoki::SearchResult::None: return refuse(sign_text::kNoPrivateKey);
    case cryptoki::SearchResult::Found: break;
    case cryptoki::SearchResult::Error: return SignOutcome::Refused;
    }
    LetWindowsRepaint(context_);
    CK_OBJECT_HANDLE certificate = 0;
    CK_ULONG count = 0;
    if (!cryptoki::FindCertificate(context_, session, certificate, count)) return refuse(sign_text::kNoCertificate);
    LetWindowsRepaint(context_);

    // The certificate must be readable before any file is touched; its bytes are read again by the
    // writer. A failed length query ends the sequence without a word, a failed read says so.
    std::vector<std::uint8_t> value;
    const cryptoki::Card::CertificateRead read = context_.card.readCertificate(session, certificate, value);
    if (read == cryptoki::Card::CertificateRead::LengthUnknown) return SignOutcome::Refused;
    const bool readable = read == cryptoki::Card::CertificateRead::Read;
    if (!readable) {
        context_.showMessage(sign_text::kCertificateUnreadable, MessageIcon::Error, MessageButtons::Cancel);
        return SignOutcome::Refused;
    }
    return SignOutcome::Finished;
}

SignOutcome SignFileLogic::Sign(const std::string& fileNameText, SignProgress* progress) {
    if (signing_) return SignOutcome::Busy;
    // Both actions are disabled without an existing file; a call all the same does nothing.
    if (!CanActOn(fileNameText)) return SignOutcome::Refused;
    SigningFlag running(signing_);
    BusyCursor busy(context_);
    CardWork work(context_);
    const CK_SESSION_HANDLE session = context_.CardSession.sessionHandle;
    LetWindowsRepaint(context_);

    const SignOutcome checked = RunChecks(session);
    if (checked != SignOutcome::Finished) return checked;

    const std::string path = TrimmedPath(fileNameText);
    const std::int64_t size = cryptoki::FileSizeOf(context_.messages(), path);
    LetWindowsRepaint(context_);
    if (size == 0) {
        context_.showMessage(sign_text::FileEmpty(path), MessageIcon::Error, MessageButtons::Ok);
    } else {
        // -1 (the file could not be opened, its message shown) goes on: the writer reports it too.
        const bool longFile = progress != nullptr && size >= kSignProgressFromBytes;
        // The services as the context holds them now: the dialog may have been made before the
        // libraries were bound.
        ContainerServices writer = DefaultContainerServices(context_);
        if (longFile)
            writer.progress = [progress](std::int64_t done, std::int64_t total) { return progress->advance(done, total); };
        int result;
        {
            ProgressShown shown(longFile ? progress : nullptr, path, size);
            result = WriteSignedContainer(session, path, writer);
        }
        if (result == kCancelled) return SignOutcome::Cancelled;
        if (result == kWritten)
            context_.showMessage(sign_text::Signed(path), MessageIcon::Information, MessageButtons::Ok);
        else
            context_.showMessage(sign_text::SignFailed(path, result), MessageIcon::Error, MessageButtons::Ok);
    }
    RememberFolderOf(path);
    return SignOutcome::Finished;
}

void SignFileLogic::RememberFolderOf(const std::string& path) {
    // The folder of the file as the user named it, made absolute so that a name typed without a folder
    // remembers the folder it was found in.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    const std::string folder = shell::NormalizeFolder(absolute.parent_path().string());
    lastUsedFolder_ = folder;
    folderRead_ = true;
    shell::WriteRegString(shell::RegRoot::CurrentUser, shell::kRegKeyProgram, shell::kRegValueLastUsedPath, folder);
}

void SignFileLogic::Open(const std::string& fileNameText, const OpenFileServices& services) {
    const std::string path = TrimmedPath(fileNameText);
    if (path.empty()) return;
    if (services.showBatch && services.showBatch(path)) return;
    const platform::ShellOpenResult opened =
        services.openWithDesktop ? services.openWithDesktop(path) : platform::openWithDesktop(path);
    if (opened.code == 0) return;
    std::string text = opened.text;
    if (text.size() > sign_text::kSystemTextLimit) text.resize(sign_text::kSystemTextLimit);
    context_.showMessage(sign_text::SystemError(opened.code, text), MessageIcon::Error, MessageButtons::Ok);
}

}  // namespace pelorin::container
