// Arbitrary files through the whole bank-file run: decryption on a token, ZIP unpacking, the
// container check, the signature and chain verification, extraction. The token is our test token
// holding the user's key of the test PKI, so that inputs the target encrypts itself decrypt for real.
//
// The first byte chooses what the rest becomes:
//   byte % 3 == 0  the rest as a ".SGN" file (a container or a ZIP archive)
//   byte % 3 == 1  the rest as plain text, encrypted here for the user's card into an ".ENC" file
//   byte % 3 == 2  the rest as an ".ENC" file as it stands (its last 256 bytes taken as the wrapped key)
//   (byte / 3) % 3 the reporter: message boxes, nothing, the run log; (byte / 9) % 2 a name without its
//   type, so the save question is asked and answered by turns with a name and with a cancel.
// Every run's outcome must agree with what the run did: a written file is where the outcome says, and
// with message boxes the outcome's message is the last one shown.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bankfile/bank_file.h"
#include "cryptoki/app_context.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "platform/message_service.h"

namespace fs = std::filesystem;
namespace pc = pelorin::cryptoki;
using namespace pelorin::container;

namespace {

// The token is opened once and every input runs in the same context.
struct Harness {
    bool ready = false;
    fs::path work;
    std::string inbox, output;
    std::uint8_t desKey[24];
    std::vector<std::uint8_t> wrappedKey;
    pelorin::platform::RecordingMessageService messages;
    int asked = 0;
    pelorin::AppContext context;
};

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t block[4096];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + got);
        std::fclose(f);
    }
    return bytes;
}

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The user's key wrapped once under the user's public key from the certificate, as the bank does.
bool WrapKey(Harness& h, const fs::path& pki) {
    const pc::VelmoFunctionTable& v = h.context.VelmoFunctionTable;
    const std::vector<std::uint8_t> certificate = ReadAll(pki / "user.crt.der");
    RSAPublicKey key{};
    if (certificate.empty() || v.X509ExtractRSAPublicKey(certificate.data(), &key) != 0) return false;
    RandomPool pool{};
    v.R_RandomInit(&pool);
    std::uint32_t needed = 0;
    const std::uint8_t seed[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    while (v.R_GetRandomBytesNeeded(&needed, &pool) == 0 && needed > 0) v.R_RandomUpdate(&pool, seed, sizeof seed);
    for (int i = 0; i < 24; ++i) h.desKey[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
    h.wrappedKey.assign(VELMO_MAX_RSA_LEN, 0);
    std::uint32_t length = 0;
    if (v.RSAPublicEncrypt(h.wrappedKey.data(), &length, h.desKey, 24, &key, &pool) != 0) return false;
    h.wrappedKey.resize(length);
    v.R_RandomFinal(&pool);
    return true;
}

Harness& Setup() {
    // Never destroyed, so the context never finalises the token at exit: by then the token's own state
    // may be gone (it was made after the harness, so it goes before it), and C_Finalize would touch
    // freed memory. The process's end releases the token and the libraries.
    static Harness& h = *new Harness;
    static bool tried = false;
    if (tried) return h;
    tried = true;
    const fs::path pki = FUZZ_BANK_PKI;
    if (!fs::exists(pki / "pki.done")) return h;  // no test PKI: every input is skipped

    char pattern[] = "/tmp/pelorin-fuzz-bank-XXXXXX";
    if (!mkdtemp(pattern)) return h;
    h.work = pattern;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(Setup().work, ec);
    });
    fs::create_directories(h.work / "program" / "cacert");
    fs::create_directories(h.work / "temp");
    fs::create_directories(h.work / "output");
    fs::create_directories(h.work / "inbox");
    fs::copy_file(pki / "cacert" / "RootCA.crt", h.work / "program" / "cacert" / "RootCA.crt");
    fs::copy_file(pki / "cacert" / "sgn.p7c", h.work / "program" / "cacert" / "sgn.p7c");
    h.inbox = (h.work / "inbox").string() + "/";
    h.output = (h.work / "output").string() + "/";
    setenv("TMPDIR", (h.work / "temp").c_str(), 1);

    const std::string config = (h.work / "testtoken.conf").string();
    const std::string text = "[slot 1]\nlabel = Fuzz Card\nlogged_in = yes\nprivate_key = " + (pki / "user.rsa.txt").string() +
                             " | 01 | user\ncertificate = " + (pki / "user.crt.der").string() + " | 01 | user\n";
    WriteAll(config, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    setenv("PELORIN_TESTTOKEN_CONFIG", config.c_str(), 1);

    pelorin::AppContext& context = h.context;
    context.setMessageService(&h.messages);
    if (!pc::BindVelmoFunctions(context) || !pc::BindModuleFunctions(context, FUZZ_TEST_TOKEN, true, false)) return h;
    using MF = pc::ModuleFunctionTable;
    if (!pc::InitializeCryptoki(context)) return h;
    CK_SESSION_HANDLE session = 0;
    if (pc::CallModule(context.ModuleFunctionTable, &MF::C_OpenSession, CK_SLOT_ID(1),
                       CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION), nullptr, CK_NOTIFY(nullptr), &session) != CKR_OK)
        return h;
    context.card.useSession(CK_SLOT_ID(1), session);
    context.card.setProgramDir((h.work / "program").string() + "/");
    if (!WrapKey(h, pki)) return h;

    context.windows.askSavePath = [](const std::string&, const std::string& name) {
        return (h.asked++ % 2) ? std::string() : "/elsewhere/" + name + ".bin";
    };
    h.ready = true;
    return h;
}

void Clear(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = Setup();
    if (!h.ready || size == 0) return 0;
    const int kind = data[0] % 3;
    const int mode = (data[0] / 3) % 3;  // 0 message boxes, 1 nothing, 2 the run log
    const bool typed = (data[0] / 9) % 2 == 0;
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;

    std::string path = h.inbox + (typed ? "F_txt" : "F") + (kind == 0 ? ".SGN" : ".ENC");
    if (kind == 1) {
        // Padded as the bank pads: 1 to 8 bytes, each holding their number.
        const std::size_t padding = 8 - length % 8;
        std::vector<std::uint8_t> file(body, body + length);
        file.insert(file.end(), padding, static_cast<std::uint8_t>(padding));
        if (h.context.VelmoFunctionTable.DES3Encrypt(h.desKey, file.data(), static_cast<std::uint32_t>(file.size()),
                                                     file.data()) != 0)
            std::abort();
        file.insert(file.end(), h.wrappedKey.begin(), h.wrappedKey.end());
        WriteAll(path, file.data(), file.size());
    } else {
        WriteAll(path, body, length);
    }

    std::unique_ptr<BankFileReporter> reporter;
    if (mode == 0) reporter = std::make_unique<MessageBoxReporter>(h.context);
    else if (mode == 1) reporter = std::make_unique<SilentReporter>();
    else reporter = std::make_unique<RunLogReporter>(h.context.CardSession.programDir);
    const BankFileOutcome outcome = ProcessBankFile(h.context, path, h.output, *reporter);

    // The outcome says what the run did: the file it names was written into the output folder, and
    // with message boxes its message is the last one the user saw.
    if (outcome.status == BankFileStatus::VerifiedAndWritten &&
        (outcome.outputPath.rfind(h.output, 0) != 0 || !fs::is_regular_file(outcome.outputPath)))
        std::abort();
    if (outcome.status == BankFileStatus::NotABankFile) std::abort();
    if (mode == 0 && outcome.message != (h.messages.messages().empty() ? std::string()
                                                                       : h.messages.messages().back().text))
        std::abort();

    // FUZZ_BANK_VERBOSE=1 shows what each input came to, to see that the seeds reach the end.
    static const bool verbose = std::getenv("FUZZ_BANK_VERBOSE") != nullptr;
    if (verbose) {
        for (const auto& message : h.messages.messages()) std::fprintf(stderr, "[%d] %s\n", mode, message.text.c_str());
        for (const auto& entry : fs::directory_iterator(h.work / "output"))
            std::fprintf(stderr, "[%d] wrote %s\n", mode, entry.path().filename().c_str());
    }
    h.messages.clear();
    // Whatever the input, nothing of the run stays in the user's private temporary folder.
    const fs::path privateTemp = h.work / "temp" / ("pelorin-" + std::to_string(getuid()));
    std::error_code error;
    if (fs::exists(privateTemp, error) && !fs::is_empty(privateTemp, error)) {
        std::fprintf(stderr, "a run left files in the temporary folder\n");
        std::abort();
    }
    Clear(h.work / "temp");
    Clear(h.work / "output");
    Clear(h.work / "inbox");
    return 0;
}
