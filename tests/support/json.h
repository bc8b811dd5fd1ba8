#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"

namespace vantle::test {

// `text` as JSON; a failed expectation (and null) when it does not parse.
inline JsonValue json_of(const std::string& text) {
    JsonValue v;
    ErrorInfo error;
    EXPECT_TRUE(parse_json(text, v, error)) << error.message << "\n" << text;
    return v;
}

}  // namespace vantle::test
