// The prefix of skelmo's log lines.
#pragma once

inline constexpr char kSkelmoPrefix[] = "SKELMO";
