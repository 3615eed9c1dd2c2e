// The gateway's Redis server as every daemon reaches it: its socket, and the set-up that points a
// Client at it. The server belongs to the gateway; no daemon starts it or owns it.
#pragma once

namespace kestro {
namespace redis {

class Client;

inline constexpr char kGatewaySocket[] = "/var/run/redis/redis.sock";

// Unix-socket mode on kGatewaySocket. Call before client.Start(), on the client's thread.
void UseGatewaySocket(Client& client);

}  // namespace redis
}  // namespace kestro
