// Where the token events of the program's sessions go. The session layer above implements it (the
// main window's and the PIN dialog's handler, with the slot watch of an open session); the context
// holds the one in use, so that the notification callback finds it through the context that
// C_OpenSession was given as application data.
#pragma once

namespace pelorin::cryptoki {

class TokenEventSink {
public:
    virtual ~TokenEventSink() = default;
    // Runs before every C_Finalize of the context: nothing may call the module from another thread
    // across it.
    virtual void BeforeFinalize() = 0;
    // A card operation (a signing, a bank-file run, a log-in) starts / ends on the user-interface
    // thread. Token events that come meanwhile wait, and are delivered when the outermost one ends:
    // an operation never finds its session closed under it by a handler that ran at one of its wait
    // points.
    virtual void BeginCardWork() = 0;
    virtual void EndCardWork() = 0;
};

}  // namespace pelorin::cryptoki
