// The busy cursor around long card operations. The windowless layer only announces begin and end;
// the windows install what that means on screen (an override cursor in Qt).
#pragma once

#include <functional>

namespace pelorin::cryptoki {

void SetBusyCursorHooks(std::function<void()> begin, std::function<void()> end);

// Shows the busy cursor for its lifetime.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace pelorin::cryptoki
