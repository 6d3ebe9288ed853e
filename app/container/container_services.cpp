// The writer's services as the program supplies them, bound to the context they read; tests supply
// their own.
#include "container/container_writer.h"

#include "cryptoki/token_objects.h"
#include "base/registry.h"

namespace pelorin::container {

ContainerServices DefaultContainerServices(AppContext& context) {
    ContainerServices services;
    // localtime_r fills the caller's tm, so the lambda relies on no shared static result.
    services.localTime = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return local;
    };
    services.systemIdentifier = [] {
        std::string value;
        // Any nonzero result from the registry read gives the empty identifier.
        if (shell::ReadRegString(shell::RegRoot::LocalMachine, shell::kRegKeyContainer, shell::kRegValueFile,
                                 value) != 0)
            return std::string();
        return value;
    };
    // The function pointers are copied once here, when the services are built.
    services.sha1 = Sha1Functions::FromVelmoTable(context.VelmoFunctionTable);
    // These lambdas hold context by reference, so context must outlive the returned services.
    services.readCertificate = [&context](CK_SESSION_HANDLE session, std::vector<std::uint8_t>& value) {
        return cryptoki::ReadCertificateValue(context, session, value);
    };
    services.signDigest = [&context](CK_SESSION_HANDLE session, const std::uint8_t (&digest)[20],
                                     std::vector<std::uint8_t>& signature) {
        return cryptoki::SignDigestInfo(context, session, digest, signature);
    };
    return services;
}

}  // namespace pelorin::container
