// Placeholder until the hiredis client lands: every connection fails.
#include <kestro/redis_client.h>

namespace kestro {
namespace redis {
class Client::Impl {};
std::vector<std::string> Command::Words() const {
  std::vector<std::string> w{text_};
  w.insert(w.end(), args_.begin(), args_.end());
  return w;
}
Client::Client(boost::asio::io_service&, const std::string& name) : name_(name) {}
Client::~Client() = default;
void Client::SetUnixSocket(bool) {}
void Client::SetHost(const std::string&) {}
void Client::SetPort(int) {}
bool Client::Start() { return false; }
void Client::Stop() {}
void Client::Subscribe(const std::string&, Callback) {}
void Client::PSubscribe(const std::string&, Callback) {}
void Client::AppendCommand(const Command&) {}
Message Client::GetLastResponse() { return Message(); }
Message Client::Execute(const Command&) { return Message(); }
}  // namespace redis
}  // namespace kestro
