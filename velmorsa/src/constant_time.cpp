#include "constant_time.h"

#include <atomic>

namespace velmo::ct {
namespace {

// Null unless a checking tool has installed its markers; never reachable from outside the library
// (the symbols are hidden), only from programs linked with its static form.
std::atomic<Marker> secretMarker{nullptr};
std::atomic<Marker> publicMarker{nullptr};

}  // namespace

void setMarkers(Marker secret, Marker released) {
    secretMarker.store(secret, std::memory_order_release);
    publicMarker.store(released, std::memory_order_release);
}

void markSecret(const void* data, size_t length) {
    if (Marker marker = secretMarker.load(std::memory_order_acquire)) marker(data, length);
}

void markPublic(const void* data, size_t length) {
    if (Marker marker = publicMarker.load(std::memory_order_acquire)) marker(data, length);
}

}  // namespace velmo::ct
