/*
 * Fetches one hash per daemon by sending all the commands as a batch and pairing replies with
 * daemons by position. A failure of the connection or of a single reply ends the read with a
 * message.
 */
#include "gateway-status/status_reader.h"

#include <kestro/gateway_redis.h>
#include <kestro/redis_client.h>
#include <kestro/status_writer.h>

#include <boost/asio/io_service.hpp>

namespace gateway_status {

bool ReadStatuses(const std::vector<std::string>& daemons, std::vector<DaemonStatus>* statuses,
                  std::string* error) {
  boost::asio::io_service io;
  kestro::redis::Client client(io, "gateway-status");
  kestro::redis::UseGatewaySocket(client);
  client.LogCommandFailures(false);
  std::vector<kestro::redis::Command> commands;
  for (const std::string& daemon : daemons)
    commands.push_back(kestro::redis::Command("HGETALL").AddArgs(kestro::status::kKeyPrefix + daemon));
  const std::vector<kestro::redis::Message> replies = client.ExecuteAll(commands);
  // Pairing by position needs one reply per command, so any other count is reported as Redis being
  // out of reach.
  if (replies.size() != daemons.size()) {
    *error = std::string("cannot reach redis on ") + kestro::redis::kGatewaySocket;
    return false;
  }
  statuses->clear();
  for (std::size_t i = 0; i < daemons.size(); ++i) {
    if (replies[i].IsError()) {
      *error = "redis: " + replies[i].str;
      return false;
    }
    DaemonStatus status{daemons[i], {}};
    const auto& elements = replies[i].elements;
    // HGETALL answers with a flat list of field, value, field, value. No hash gives an empty list,
    // hence empty fields, which Judge calls missing.
    for (std::size_t k = 0; k + 1 < elements.size(); k += 2)
      status.fields.emplace_back(elements[k].str, elements[k + 1].str);
    statuses->push_back(std::move(status));
  }
  return true;
}

}  // namespace gateway_status
