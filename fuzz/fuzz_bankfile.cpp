// Arbitrary files through the whole bank-file run: decryption on a token, ZIP unpacking, the
// container check, the signature and chain verification, extraction. The token is our test token
// holding the user's key of the test PKI, so that inputs the target encrypts itself decrypt for real.
//
// The first byte chooses what the rest becomes:
//   byte % 3 == 0  the rest as a ".SGN" file (a container or a ZIP archive)
//   byte % 3 == 1  the rest as plain text, encrypted here for the user's card into an ".ENC" file
//   byte % 3 == 2  the rest as an ".ENC" file as it stands (its last 256 bytes taken as the wrapped key)
//   (byte / 3) % 3 the report mode; (byte / 9) % 2 a name without its type, so the save question is
//   asked and answered by turns with a name and with a cancel.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "container/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "platform/message_service.h"
#include "shell/card_session.h"

namespace fs = std::filesystem;
namespace pc = pelorin::cryptoki;
using namespace pelorin::container;

namespace {

struct Harness {
    bool ready = false;
    fs::path work;
    std::string inbox, output;
    std::uint8_t desKey[24];
    std::vector<std::uint8_t> wrappedKey;
    pelorin::platform::RecordingMessageService messages;
    int asked = 0;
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
    const pc::VelmoFunctionTable& v = pc::VelmoFunctions();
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
    static Harness h;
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

    pelorin::platform::installMessageService(&h.messages);
    if (!pc::BindVelmoFunctions() || !pc::BindModuleFunctions(FUZZ_TEST_TOKEN, true, false)) return h;
    using MF = pc::ModuleFunctionTable;
    if (pc::CallModule(&MF::C_Initialize, nullptr) != CKR_OK) return h;
    CK_SESSION_HANDLE session = 0;
    if (pc::CallModule(&MF::C_OpenSession, CK_SLOT_ID(1), CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION), nullptr,
                       CK_NOTIFY(nullptr), &session) != CKR_OK)
        return h;
    pelorin::shell::CardSession& card = pelorin::shell::cardSession();
    card.sessionHandle = session;
    card.programDir = (h.work / "program").string() + "/";
    if (!WrapKey(h, pki)) return h;

    SetBankFileUi({[](const std::string&, const std::string& name) {
                       Harness& harness = Setup();
                       return (harness.asked++ % 2) ? std::string() : "/elsewhere/" + name + ".bin";
                   },
                   {}});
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
    const int mode = (data[0] / 3) % 3;
    const bool typed = (data[0] / 9) % 2 == 0;
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;

    std::string path = h.inbox + (typed ? "F_txt" : "F") + (kind == 0 ? ".SGN" : ".ENC");
    if (kind == 1) {
        // Padded as the bank pads: 1 to 8 bytes, each holding their number.
        const std::size_t padding = 8 - length % 8;
        std::vector<std::uint8_t> file(body, body + length);
        file.insert(file.end(), padding, static_cast<std::uint8_t>(padding));
        if (pc::VelmoFunctions().DES3Encrypt(h.desKey, file.data(), static_cast<std::uint32_t>(file.size()),
                                             file.data()) != 0)
            std::abort();
        file.insert(file.end(), h.wrappedKey.begin(), h.wrappedKey.end());
        WriteAll(path, file.data(), file.size());
    } else {
        WriteAll(path, body, length);
    }

    ProcessBankFile(path, h.output, mode);

    // FUZZ_BANK_VERBOSE=1 shows what each input came to, to see that the seeds reach the end.
    static const bool verbose = std::getenv("FUZZ_BANK_VERBOSE") != nullptr;
    if (verbose) {
        for (const auto& message : h.messages.messages()) std::fprintf(stderr, "[%d] %s\n", mode, message.text.c_str());
        for (const auto& entry : fs::directory_iterator(h.work / "output"))
            std::fprintf(stderr, "[%d] wrote %s\n", mode, entry.path().filename().c_str());
    }
    h.messages.clear();
    Clear(h.work / "temp");
    Clear(h.work / "output");
    Clear(h.work / "inbox");
    return 0;
}
