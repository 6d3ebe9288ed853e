// One SoftHSM2 token store for the token-operation tests, made once per build tree and reused: three
// tokens, each holding one RSA key pair and its self-signed certificate made by the openssl command
// line, with keys of 1024, 2048 and 4096 bits.
#pragma once

#include <string>

namespace cardtest {

struct SoftHsmStore {
    std::string folder;      // holds softhsm2.conf, tokens/ and pki/
    std::string configFile;  // what SOFTHSM2_CONF must name
    // pki/rsaN.crt.der, pki/rsaN.pub.pem; token label "Card rsaN", user PIN 1234.
    std::string certificate(int bits) const { return folder + "/pki/rsa" + std::to_string(bits) + ".crt.der"; }
    std::string publicKey(int bits) const { return folder + "/pki/rsa" + std::to_string(bits) + ".pub.pem"; }
    static std::string label(int bits) { return "Card rsa" + std::to_string(bits); }
};

// Makes the store when it is not there yet (safe when several test programs start at once); the empty
// folder when a tool is missing or making it failed (the reason goes to *why).
SoftHsmStore PrepareSoftHsmStore(std::string* why);

}  // namespace cardtest
