// pelorin-demo-sign MODULE TOKEN_LABEL FILE: signs FILE on the token as the program's signing dialog
// does (the container writer, VelmoRSA's SHA-1 bound from libvelmorsa.so beside this program, the
// token's certificate and its CKM_RSA_PKCS signature) and prints the container's path. The PIN comes
// through PELORIN_PIN_FD, as for the program's windowless mode. scripts/run.sh signs its demo payment
// batch with it; the program itself signs only in its window.
#include <cstdio>
#include <string>

#include "bench_token.h"
#include "container/container_paths.h"
#include "container/container_writer.h"
#include "cryptoki/app_context.h"
#include "platform/program_folder.h"
#include "platform/secure_memory.h"
#include "startup/pin_input.h"

namespace pc = pelorin::cryptoki;
using MF = pc::ModuleFunctionTable;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: PELORIN_PIN_FD=N %s MODULE TOKEN_LABEL FILE\n", argv[0]);
        return 2;
    }
    const auto descriptor = pelorin::startup::PinDescriptorFromEnvironment();
    std::string pin;
    if (!descriptor || *descriptor < 0 ||
        pelorin::startup::ReadPin(*descriptor, 50, pin) != pelorin::startup::PinRead::Ok) {
        std::fprintf(stderr, "%s: no PIN on the descriptor PELORIN_PIN_FD names\n", argv[0]);
        return 2;
    }
    pelorin::AppContext context;
    context.card.setProgramDir(pelorin::platform::programFolder());
    CK_SESSION_HANDLE session = 0;
    const std::string failure = benchtoken::OpenLoggedInSession(context, argv[1], argv[2], pin, session);
    pelorin::platform::SecureWipe(pin);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    const int result =
        pelorin::container::WriteSignedContainer(session, argv[3], pelorin::container::DefaultContainerServices(context));
    pc::CallModule(context.ModuleFunctionTable, &MF::C_CloseSession, session);
    if (result != pelorin::container::kWritten) {
        std::fprintf(stderr, "%s: WriteSignedContainer gave %d\n", argv[0], result);
        return 1;
    }
    std::printf("%s\n", pelorin::container::ContainerPathFor(argv[3]).c_str());
    return 0;
}
