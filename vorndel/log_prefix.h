// The prefix of vorndel's own log lines, which its debug output always shows.
#pragma once

inline constexpr char kVorndelPrefix[] = "MAIN";
