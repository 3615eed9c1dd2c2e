/*
 * Points a client at the gateway's Redis through its Unix socket, before Start().
 */
#include <kestro/gateway_redis.h>

#include <kestro/redis_client.h>

namespace kestro {
namespace redis {

void UseGatewaySocket(Client& client) {
  client.SetUnixSocket(true);
  client.SetHost(kGatewaySocket);
}

}  // namespace redis
}  // namespace kestro
