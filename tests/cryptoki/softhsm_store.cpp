/*
 * Builds one SoftHSM2 token store for the tests and returns its folder and configuration file
 * path, building it only when it is not there yet. PrepareSoftHsmStore first checks that the three
 * command-line tools and the SoftHSM2 module exist. When the store.done marker is missing, it
 * fills a work folder private to this process: Build makes each RSA identity with openssl and
 * turns it into a token through the fixture script, WriteConfig points the configuration at the
 * final folder, and the marker is written last. A rename then moves the finished work folder into
 * place. If the rename fails, the work folder is dropped and the existing folder is used.
 */
#include "softhsm_store.h"

#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace cardtest {
namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::shellQuote;

namespace {

// Key sizes in creation order. The first size creates the token store and each later size is added
// to it; see the --add choice in Build.
constexpr int kSizes[] = {1024, 2048, 4096};

// The final location under the build-time CARD_STORE_ROOT. Both the store.done check and the
// rename target use this path.
std::string StoreFolder() { return std::string(CARD_STORE_ROOT) + "/softhsm-store"; }

// The configuration names the folder the store ends up in, not the one it was made in.
void WriteConfig(const std::string& where, const std::string& folder) {
    // The token directory is written as folder + "/tokens/", where folder is the final name. The
    // file itself is written inside the work folder, so it is already correct once the rename
    // happens.
    testsupport::writeFile(where + "/softhsm2.conf", "directories.tokendir = " + folder +
                                                         "/tokens/\nobjectstore.backend = file\nlog.level = "
                                                         "ERROR\nslots.removable = false\n");
}

// For each size, makes the key files and certificate under pki, then a token from them. Returns
// false at the first failing command, with *why naming the size. Anything already made stays in
// the work folder, which the caller removes.
bool Build(const std::string& work, std::string* why) {
    const std::string pki = work + "/pki";
    fs::create_directories(pki);
    for (int bits : kSizes) {
        const std::string id = pki + "/rsa" + std::to_string(bits);
        // One shell line per identity, chained with &&, so the exit code is nonzero as soon as any
        // step fails. It makes the private key, extracts the public key as PEM, and makes a
        // self-signed DER certificate whose CN carries the size. OPENSSL_CONF=/dev/null keeps a
        // local openssl configuration from affecting the result.
        const std::string make =
            "cd " + shellQuote(pki) + " && export OPENSSL_CONF=/dev/null && " +
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
            shellQuote(id + ".key.pem") + " 2>/dev/null && openssl pkey -in " + shellQuote(id + ".key.pem") +
            " -pubout -out " + shellQuote(id + ".pub.pem") + " && openssl req -new -x509 -sha1 -days 365 -key " +
            shellQuote(id + ".key.pem") + " -subj '/C=HR/O=Test/CN=Card " + std::to_string(bits) +
            "' -outform DER -out " + shellQuote(id + ".crt.der");
        if (runCommand(make).exitCode != 0) {
            *why = "openssl could not make the rsa" + std::to_string(bits) + " identity";
            return false;
        }
        // The label and identity are passed to the script as environment variables. For 1024,
        // which is kSizes[0], the script runs without --add. For 2048 and 4096 it runs as
        // "softhsm_token.sh --add <work> <pki>".
        const std::string token = std::string("TOKEN_LABEL=") + shellQuote(SoftHsmStore::label(bits)) +
                                  " IDENTITY=rsa" + std::to_string(bits) + " " +
                                  shellQuote(std::string(CARD_TEST_FIXTURES) + "/softhsm_token.sh") +
                                  (bits == kSizes[0] ? " " : " --add ") + shellQuote(work) + " " +
                                  shellQuote(pki) + " >/dev/null";
        if (runCommand(token).exitCode != 0) {
            *why = "softhsm_token.sh failed for rsa" + std::to_string(bits);
            return false;
        }
    }
    return true;
}

}  // namespace

SoftHsmStore PrepareSoftHsmStore(std::string* why) {
    // The first missing tool ends the call with a default-constructed store, whose folder is
    // empty, and *why names that tool.
    for (const char* tool : {"openssl", "softhsm2-util", "pkcs11-tool"}) {
        if (!testsupport::haveTool(tool)) {
            *why = std::string(tool) + " is not installed";
            return {};
        }
    }
    if (!fs::exists(CARD_SOFTHSM_MODULE)) {
        *why = "SoftHSM2 module not found";
        return {};
    }
    const std::string folder = StoreFolder();
    // The marker is written only after a complete build, so its presence means a finished store
    // and skips all building.
    if (!fs::exists(folder + "/store.done")) {
        // Made aside and renamed into place, so a second program starting meanwhile never sees half.
        const std::string work = folder + ".work." + std::to_string(getpid());
        // Clears anything left by an earlier run that had the same process id.
        fs::remove_all(work);
        if (!Build(work, why)) {
            fs::remove_all(work);
            return {};
        }
        WriteConfig(work, folder);
        testsupport::writeFile(work + "/store.done", std::string("3 tokens\n"));
        std::error_code error;
        // The error_code overload reports a failed rename instead of throwing.
        fs::rename(work, folder, error);
        if (error) fs::remove_all(work);  // another program was first; use its store
    }
    return SoftHsmStore{folder, folder + "/softhsm2.conf"};
}

}  // namespace cardtest
