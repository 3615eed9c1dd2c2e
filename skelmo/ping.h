// The connectivity report: one POST of "duid=<identifier>" to the option "destination" and the
// judgement of the answer (Ping), and the periodic driver that runs it on a steady timer, counted
// from the start of one request to the start of the next (PingCallback).
//
// Both read their options from Config for every request. They run on the thread of the event
// loop that owns the timer (skelmo's main thread); Ping blocks it for the length of the request.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <string>

using SteadyTimer = boost::asio::steady_timer;

// "duid=" and the identifier in decimal.
std::string RequestBody(int duid);

// True when the destination answered with a 2xx status and a body other than exactly "0".
// Throws std::runtime_error when "destination" is not configured.
bool Ping(const std::string& body);

// Since start, for the status: requests sent, answered well, failed (either way).
struct PingCounts {
  unsigned long long requests = 0;
  unsigned long long successes = 0;
  unsigned long long failures = 0;
  long long last_success_ms = 0;  // Unix time; 0: none yet
  std::string last_failure;       // why the last request failed; empty: it succeeded, or none yet
};
const PingCounts& PingCountsSinceStart();

// Sends one request, then waits on the timer with itself as the handler until request_interval_sec
// after the request's start (ping_schedule.h).
void PingCallback(SteadyTimer* timer, const std::string& body);
