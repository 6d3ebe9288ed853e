// The card operations the harness tests run on either module, through our declarations only, and
// openssl as the judge of the results.
#pragma once

#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "test_support.h"

namespace tokentests {

using testsupport::Bytes;

// The DER prefix of a SHA-1 DigestInfo (PKCS #1 v1.5); with the 20-byte digest it is 35 bytes.
inline const Bytes kSha1DigestInfoPrefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                            0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

Bytes ulongBytes(CK_ULONG value);

// Handles of the objects that match the template (one C_FindObjects call for up to `most`).
CK_RV findObjects(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> pattern,
                  std::vector<CK_OBJECT_HANDLE>& found, CK_ULONG most = 50);

// One attribute, read as the program does: length query, then the value.
CK_RV readAttribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                    CK_ATTRIBUTE_TYPE type, Bytes& value);

// CKM_RSA_PKCS over the data with the key: length query, then the signature.
CK_RV signRsaPkcs(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data,
                  Bytes& signature);

// The SHA-1 DigestInfo of the message; the digest is computed by openssl.
Bytes sha1DigestInfoByOpenssl(const Bytes& message);

// True when openssl accepts the signature as an RSA SHA-1 signature of the message under the
// certificate's public key (openssl dgst -sha1 -verify).
bool opensslVerifiesSha1(const Bytes& certificateDer, const Bytes& message, const Bytes& signature);

// The identity's certificate as written by the test PKI, and its modulus as openssl prints it.
Bytes pkiFile(const std::string& name);
Bytes modulusByOpenssl(const std::string& identity);

// The whole flow a signing makes, checked step by step with gtest assertions: find the
// certificate and the key, read both, sign a DigestInfo, have openssl verify it.
void signAndVerifyWithFirstIdentity(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const std::string& identity);

}  // namespace tokentests
