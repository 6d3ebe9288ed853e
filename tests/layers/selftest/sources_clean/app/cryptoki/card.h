#pragma once
// A card-layer header that reaches down only.
#include "base/run_log.h"
#include "platform/file_io.h"
#include <pkcs11/cryptoki.h>
#include <string>
