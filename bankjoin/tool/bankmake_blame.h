// SPDX-License-Identifier: MIT
// The file a failure of bankmake's stages is told against. Each stage hands
// its failure up with the file its message names already in it, so that the
// run reports it once, as it is (tool/messages.h: report). Pure.
#pragma once

#include <bankjoin/bank/result.h>

#include <optional>
#include <string>
#include <utility>

namespace bankjoin {

// The failure, told against `file` whatever file it named: for a stage
// whose message is always about the file it works on.
inline failure blamed_on(std::string file, failure why) {
    why.file = std::move(file);
    return why;
}

// The failure, told against `file` unless it names its own.
inline failure blamed_unless_named(std::string file, failure why) {
    if (!why.file) why.file = std::move(file);
    return why;
}

// The failure, told against no one file.
inline failure blamed_on_none(const failure& why) {
    failure unblamed(why.reason, std::nullopt, why.code);
    unblamed.kind = why.kind;
    return unblamed;
}

}  // namespace bankjoin
