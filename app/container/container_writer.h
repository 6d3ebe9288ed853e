// Writing a file into a FileUpload container (".sgn") and signing it on the token.
//
// Layout of a container with one signer; CRLF is 0D 0A, nothing else separates the rows:
//
//   <?xml version="1.0" ?>CRLF
//   <!DOCTYPE FileUpload SYSTEM "system identifier">CRLF
//   <FileUpload>CRLF
//   <TimeStamp>CRLF yyyymmddhhnnss CRLF</TimeStamp>CRLF     <- signed part starts at this "<"
//   <File>CRLF<![CDATA[CRLF
//   the file's bytes, unchanged
//   CRLF]]>CRLF</File>                                     <- and ends after this ">"
//   CRLF<Signer>CRLF<Certificate>CRLF  DER certificate in upper-case hex  CRLF</Certificate>CRLF
//   <Sign>CRLF  RSA signature in upper-case hex  CRLF</Sign>CRLF</Signer>
//   CRLF</FileUpload>
//
// A second signer's block goes before the final CRLF</FileUpload>; the time stamp and the signed part
// stay as they are, so every signer signs the same digest.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "container/byte_stream.h"
#include "container/container_digest.h"
#include "cryptoki/app_context.h"

namespace pelorin::container {

enum WriteResult : int {
    kWritten = 0,
    kInputNotOpened = 1,      // the file to sign cannot be opened or read
    kContainerNotOpened = 2,  // the container cannot be created, opened or written
    kWriteNoMemory = 3,       // no memory for the work buffer
    kNoCertificate = 4,       // the token gave no certificate bytes
    kNotSigned = 5,           // the token did not sign
    kCancelled = 6,           // the progress function stopped it: nothing of it is left
};

// Everything the writer takes from outside, replaceable in tests.
struct ContainerServices {
    // The local date and time when a container is first written.
    std::function<std::tm()> localTime;
    // The machine setting "File" of "SOFTWARE\ZazudArer\Pelorin\"; the empty text when unreadable.
    std::function<std::string()> systemIdentifier;
    Sha1Functions sha1;
    // The DER bytes of the token's certificate.
    std::function<bool(CK_SESSION_HANDLE, std::vector<std::uint8_t>&)> readCertificate;
    // The token's RSASSA-PKCS1-v1_5 signature over the SHA-1 digest.
    std::function<bool(CK_SESSION_HANDLE, const std::uint8_t (&)[20], std::vector<std::uint8_t>&)> signDigest;
    // Opens the container for writing; empty for the real file.
    FileOpener opener;
    // Told the bytes of the file copied into a new container, or of the signed part digested before a
    // signer is appended, after each block; false stops the signing with kCancelled. Empty: nobody asks.
    ProgressFunction progress;
};

// The program's own services: the clock, the machine settings, VelmoRSA's SHA-1 as bound now, and the
// token operations of the card layer.
ContainerServices DefaultContainerServices(AppContext& context);

// The 14 digits "yyyymmddhhnnss".
std::string FormatTimeStamp(const std::tm& time);

// Signs the file at path into folder/name.sgn (its extension dropped). When the file is itself a
// container, a signer is appended to the container of that name, which must exist and be a container.
// Otherwise the container is written beside under a name of its own and renamed into place once it is
// whole, replacing what lay there (but never the file being signed). The certificate and the signature are obtained before the signer block is written, so a
// token failure (results 4 and 5) leaves an existing container as it was. Whatever stops a new
// container part way (reading, writing, the token, the progress function) removes it, and a file of
// that name from before stays as it was: a container without a signer would only be sent on by
// mistake. An existing container being signed again is left as it was, byte for byte; only a disk that, failing while the old closing tag is overwritten, then refuses to take
// those old bytes back leaves it damaged. The file to sign is only read.
int WriteSignedContainer(CK_SESSION_HANDLE session, const std::string& path,
                         const ContainerServices& services);

// The same into the container at containerPath (another folder's, a command's -o): a new container is
// written there; when the file is itself a container, containerPath must name it or a copy of it, to
// which the signer is appended.
int WriteSignedContainer(CK_SESSION_HANDLE session, const std::string& path, const std::string& containerPath,
                         const ContainerServices& services);

}  // namespace pelorin::container
