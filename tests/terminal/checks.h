// Checks on a pseudo-terminal session that the terminal tests share, as GoogleTest assertions.
#pragma once

#include "tests/terminal/pty_harness.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pty {

// The text stands at row, col within timeout_ms; on failure the screen is in the message.
inline testing::AssertionResult shows(session& s, int row, int col, std::string_view text,
                                      int timeout_ms = 5000) {
    if (wait_for(
            s, [&] { return row_text(s, row, col, static_cast<int>(text.size())) == text; },
            timeout_ms))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << text << "\" at row " << row << ", column "
                                       << col << "\n"
                                       << screen_dump(s);
}

} // namespace pty
