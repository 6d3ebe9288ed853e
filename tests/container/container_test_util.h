// Containers built row by row in the tests, independently of the writer, and the fakes that stand in
// for the token and the clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <velmorsa/velmorsa.h>

#include "container/container_writer.h"
#include "test_support.h"

namespace containertest {

using testsupport::Bytes;

struct SignerRows {
    std::string certificateHex;
    std::string signatureHex;
};

// Rows 1 to 7: the unsigned head and the signed part.
inline std::string ContainerHead(const std::string& fileBytes, const std::string& systemId = "PELORIN-SYS",
                                 const std::string& timeStamp = "20260314092653") {
    std::string out;
    out += "<?xml version=\"1.0\" ?>\r\n";                                  // 1
    out += "<!DOCTYPE FileUpload SYSTEM \"" + systemId + "\">\r\n";          // 2
    out += "<FileUpload>\r\n";                                              // 3
    out += "<TimeStamp>\r\n" + timeStamp + "\r\n</TimeStamp>\r\n";          // 4
    out += "<File>\r\n<![CDATA[\r\n";                                       // 5
    out += fileBytes;                                                       // 6
    out += "\r\n]]>\r\n</File>";                                            // 7
    return out;
}

// Rows 8 to 12 of one signer.
inline std::string SignerBlock(const SignerRows& signer) {
    return "\r\n<Signer>\r\n<Certificate>\r\n" + signer.certificateHex + "\r\n</Certificate>\r\n<Sign>\r\n" +
           signer.signatureHex + "\r\n</Sign>\r\n</Signer>";
}

inline std::string BuildContainer(const std::string& fileBytes, const std::vector<SignerRows>& signers,
                                  const std::string& systemId = "PELORIN-SYS",
                                  const std::string& timeStamp = "20260314092653") {
    std::string out = ContainerHead(fileBytes, systemId, timeStamp);
    for (const SignerRows& signer : signers) out += SignerBlock(signer);
    return out + "\r\n</FileUpload>";  // 13
}

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// 14 March 2026, 09:26:53 local time: "20260314092653".
inline std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 26;
    t.tm_sec = 53;
    return t;
}

inline pelorin::container::Sha1Functions LinkedSha1() {
    pelorin::container::Sha1Functions sha1;
    sha1.init = &SHAInit;
    sha1.update = &SHAUpdate;
    sha1.final = &SHAFinal;
    return sha1;
}

// A token that hands out fixed bytes and remembers what it was asked to sign.
struct FakeToken {
    Bytes certificate{0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00, 0xC3, 0xFF, 0x7E};
    Bytes signature = Bytes(256, 0x5A);
    bool certificateReadable = true;
    bool signs = true;
    std::vector<Bytes> signedDigests;

    pelorin::container::ContainerServices services(const std::string& systemId = "PELORIN-SYS") {
        pelorin::container::ContainerServices s;
        s.localTime = [] { return FixedTime(); };
        s.systemIdentifier = [systemId] { return systemId; };
        s.sha1 = LinkedSha1();
        s.readCertificate = [this](CK_SESSION_HANDLE, Bytes& value) {
            if (!certificateReadable) return false;
            value = certificate;
            return true;
        };
        s.signDigest = [this](CK_SESSION_HANDLE, const std::uint8_t (&digest)[20], Bytes& out) {
            signedDigests.emplace_back(digest, digest + 20);
            if (!signs) return false;
            out = signature;
            return true;
        };
        return s;
    }
};

// SHA-1 of the signed part (first "<TimeStamp>" through the last "</File>"), cut out and hashed by
// python3, which shares no code with ours.
inline std::string PythonSignedPartDigest(const std::string& containerPath) {
    std::string script =
        "import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "s=d.index(b'<TimeStamp>')\n"
        "e=d.rindex(b'</File>')+7\n"
        "print(hashlib.sha1(d[s:e]).hexdigest().upper())\n";
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "cut.py", script);
    std::string out = testsupport::runOrFail("python3 " + testsupport::shellQuote((dir / "cut.py").string()) + " " +
                                             testsupport::shellQuote(containerPath));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace containertest
