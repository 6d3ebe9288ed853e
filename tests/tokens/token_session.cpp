/*
 * Test helpers that drive a PKCS #11 function list and check its answers with the openssl
 * command-line tool. findObjects, readAttribute and signRsaPkcs each wrap one call pattern,
 * including the length query before the real call, while the openssl helpers exchange data through
 * files in a temporary folder. signAndVerifyWithFirstIdentity chains them: it finds a certificate
 * and an RSA key, compares them with the test PKI files, signs a SHA-1 DigestInfo and has openssl
 * verify the signature.
 */
#include "token_session.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pkcs11_module.h"

namespace tokentests {

using testsupport::runCommand;
using testsupport::shellQuote;

// Native-order bytes of a CK_ULONG, as attribute values carry it.
Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Fetches at most `most` handles in one C_FindObjects call. Final runs whenever Init succeeded, so
// the session never stays in a search; an error from C_FindObjects wins over Final's and leaves
// found empty.
CK_RV findObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> pattern,
                  std::vector<CK_OBJECT_HANDLE>& found, CK_ULONG most) {
    found.assign(most, CK_INVALID_HANDLE);
    CK_RV rv = f->C_FindObjectsInit(session, pattern.empty() ? nullptr : pattern.data(), pattern.size());
    if (rv != CKR_OK) return rv;
    CK_ULONG count = 0;
    rv = f->C_FindObjects(session, found.data(), most, &count);
    const CK_RV final = f->C_FindObjectsFinal(session);
    found.resize(rv == CKR_OK ? count : 0);
    return rv != CKR_OK ? rv : final;
}

CK_RV readAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, Bytes& value) {
    // A null pValue asks only for the length; the second call reads into a buffer of that size.
    CK_ATTRIBUTE query{type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(session, object, &query, 1);
    if (rv != CKR_OK) return rv;
    value.assign(query.ulValueLen, 0);
    CK_ATTRIBUTE read{type, value.data(), value.size()};
    rv = f->C_GetAttributeValue(session, object, &read, 1);
    if (rv == CKR_OK) value.resize(read.ulValueLen);
    return rv;
}

CK_RV signRsaPkcs(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data,
                  Bytes& signature) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = f->C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) return rv;
    // Copied because C_Sign takes a non-const pointer.
    Bytes input = data;
    CK_ULONG length = 0;
    // Length query with a null output; the operation stays active, so the next call completes it.
    rv = f->C_Sign(session, input.data(), input.size(), nullptr, &length);
    if (rv != CKR_OK) return rv;
    signature.assign(length, 0);
    rv = f->C_Sign(session, input.data(), input.size(), signature.data(), &length);
    // Trimmed to the length actually written, which may be below the one announced.
    if (rv == CKR_OK) signature.resize(length);
    return rv;
}

Bytes sha1DigestInfoByOpenssl(const Bytes& message) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "message", message);
    // -r prints the hex digest first; its 40 characters are the 20-byte SHA-1, which after the
    // 15-byte prefix gives the 35 bytes the caller checks.
    const std::string hex =
        testsupport::runOrFail("openssl dgst -sha1 -r " + shellQuote((dir / "message").string()) + " | cut -c1-40");
    Bytes info = kSha1DigestInfoPrefix;
    const Bytes digest = testsupport::fromHex(hex);
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

bool opensslVerifiesSha1(const Bytes& certificateDer, const Bytes& message, const Bytes& signature) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "cert.der", certificateDer);
    testsupport::writeFile(dir / "message", message);
    testsupport::writeFile(dir / "signature", signature);
    const std::string d = shellQuote(dir.path().string());
    // The public key comes from the certificate itself, and success needs both exit code 0 and
    // "Verified OK".
    const auto result = runCommand("cd " + d + " && openssl x509 -inform DER -in cert.der -pubkey -noout > pub.pem" +
                                   " && openssl dgst -sha1 -verify pub.pem -signature signature message");
    return result.exitCode == 0 && result.output.find("Verified OK") != std::string::npos;
}

Bytes pkiFile(const std::string& name) { return testsupport::readFile(testsupport::testPkiDir() / name); }

Bytes modulusByOpenssl(const std::string& identity) {
    const std::string out = testsupport::runOrFail(
        "openssl x509 -noout -modulus -in " + shellQuote((testsupport::testPkiDir() / (identity + ".crt.pem")).string()));
    // openssl prints "Modulus=HEX"; the part after '=' is the modulus.
    const auto eq = out.find('=');
    return testsupport::fromHex(eq == std::string::npos ? "" : out.substr(eq + 1));
}

void signAndVerifyWithFirstIdentity(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const std::string& identity) {
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE, keyClass = CKO_PRIVATE_KEY;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_KEY_TYPE rsa = CKK_RSA;
    std::vector<CK_OBJECT_HANDLE> certs, keys;
    ASSERT_EQ(findObjects(f, session,
                          {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}},
                          certs),
              CKR_OK);
    ASSERT_FALSE(certs.empty());
    ASSERT_EQ(findObjects(f, session, {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa}}, keys),
              CKR_OK);
    ASSERT_FALSE(keys.empty());

    Bytes certificate, modulus, id;
    ASSERT_EQ(readAttribute(f, session, certs[0], CKA_VALUE, certificate), CKR_OK);
    EXPECT_EQ(certificate, pkiFile(identity + ".crt.der"));
    ASSERT_EQ(readAttribute(f, session, keys[0], CKA_MODULUS, modulus), CKR_OK);
    EXPECT_EQ(testsupport::toHex(modulus), testsupport::toHex(modulusByOpenssl(identity)));
    ASSERT_EQ(readAttribute(f, session, keys[0], CKA_ID, id), CKR_OK);
    EXPECT_FALSE(id.empty());

    const Bytes message = testsupport::toBytes("Nalog za plaćanje 2026-12-12, iznos 1.234,56 EUR\n");
    const Bytes digestInfo = sha1DigestInfoByOpenssl(message);
    // CKM_RSA_PKCS pads but does not hash, so the module is given the full DigestInfo that openssl
    // dgst -verify expects inside the signature.
    ASSERT_EQ(digestInfo.size(), 35u);
    Bytes signature;
    ASSERT_EQ(signRsaPkcs(f, session, keys[0], digestInfo, signature), CKR_OK);
    // A PKCS #1 v1.5 signature is exactly as long as the modulus.
    EXPECT_EQ(signature.size(), modulus.size());
    EXPECT_TRUE(opensslVerifiesSha1(certificate, message, signature));

    // The same signature over another message must not pass: the judge is really judging.
    EXPECT_FALSE(opensslVerifiesSha1(certificate, testsupport::toBytes("another message"), signature));
}

}  // namespace tokentests
