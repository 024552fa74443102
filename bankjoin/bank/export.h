// SPDX-License-Identifier: MIT
// BANKJOIN_API marks what the library exports. A shared build hides every
// other symbol, so only the declared interface can be linked against.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define BANKJOIN_API __attribute__((visibility("default")))
#else
#define BANKJOIN_API
#endif
