// SPDX-License-Identifier: MIT
#include <bankjoin/version.h>

namespace bankjoin {

library_version version() { return {BANKJOIN_VERSION_MAJOR, BANKJOIN_VERSION_MINOR, BANKJOIN_VERSION_PATCH}; }

}  // namespace bankjoin
