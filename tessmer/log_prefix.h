// The prefix of tessmer's own log lines, which its debug output always shows.
#pragma once

inline constexpr char kTessmerPrefix[] = "TESSMER";
