// Client::Key, Client::Hash and Client::List: typed commands over Client::Execute.
#include <kestro/redis_client.h>

#include <stdexcept>

namespace kestro {
namespace redis {
namespace {

// The reply, or std::runtime_error when there was none or the server refused the command.
Message Checked(Message reply, const Command& command) {
  // Tested apart from kError because no server text exists for this case.
  if (reply.type == Message::Type::kNone)
    throw std::runtime_error("Redis " + command.text() + ": no connection to redis");
  if (reply.type == Message::Type::kError)
    throw std::runtime_error("Redis " + command.text() + ": " + reply.str);
  // The reply is handed on, so callers can check and use it in one expression.
  return reply;
}

Message Run(Client& client, const Command& command) {
  // The command is passed twice: once to be sent, once to name it in an error.
  return Checked(client.Execute(command), command);
}

// GET and HGET: false for nil.
bool TextOrNil(const Message& reply, const Command& command, std::string* value) {
  // Leaves *value untouched, so a caller must look at the result before using it.
  if (reply.type == Message::Type::kNil) return false;
  if (reply.type != Message::Type::kString)
    throw std::runtime_error("Redis " + command.text() + ": unexpected reply");
  // A null pointer is allowed and asks only whether the value exists.
  if (value != nullptr) *value = reply.str;
  return true;
}

}  // namespace

bool Client::KeyCommands::Exists(const std::string& key) {
  const Command command = Command("EXISTS").AddArgs(key);
  return Run(client_, command).integer != 0;
}

bool Client::KeyCommands::Get(const std::string& key, std::string* value) {
  const Command command = Command("GET").AddArgs(key);
  return TextOrNil(Run(client_, command), command, value);
}

void Client::KeyCommands::Set(const std::string& key, const std::string& value) {
  // The reply itself is not needed; a failure has already thrown in Run.
  Run(client_, Command("SET").AddArgs(key).AddArgs(value));
}

void Client::KeyCommands::Publish(const std::string& channel, const std::string& message) {
  Run(client_, Command("PUBLISH").AddArgs(channel).AddArgs(message));
}

bool Client::HashCommands::Get(const std::string& key, const std::string& field,
                               std::string* value) {
  const Command command = Command("HGET").AddArgs(key).AddArgs(field);
  return TextOrNil(Run(client_, command), command, value);
}

void Client::HashCommands::Set(const std::string& key, const std::string& field,
                               const std::string& value) {
  Run(client_, Command("HSET").AddArgs(key).AddArgs(field).AddArgs(value));
}

void Client::ListCommands::PushTrimmed(const std::string& key, const std::string& value,
                                       int keep) {
  // With keep 0 the LTRIM below would end at -1, which Redis reads as the last element, and
  // nothing would be trimmed.
  if (keep <= 0) throw std::invalid_argument("PushTrimmed: keep must be positive");
  // The end index is inclusive: keep 3 trims to 0 through 2.
  const std::vector<Command> commands{Command("LPUSH").AddArgs(key).AddArgs(value),
                                      Command("LTRIM").AddArgs(key).AddArgs(0).AddArgs(keep - 1)};
  const std::vector<Message> replies = client_.ExecuteAll(commands);
  // Too few replies means the connection failed. An empty Message makes Checked throw its
  // no-connection error, and the indexing below needs one reply per command.
  if (replies.size() != commands.size()) Checked(Message(), commands.front());
  // In order, so a refused LPUSH is reported before any error from LTRIM.
  for (size_t i = 0; i < replies.size(); ++i) Checked(replies[i], commands[i]);
}

std::vector<std::string> Client::ListCommands::Range(const std::string& key, long long start,
                                                     long long stop) {
  const Command command = Command("LRANGE").AddArgs(key).AddArgs(start).AddArgs(stop);
  const Message reply = Run(client_, command);
  std::vector<std::string> values;
  // Redis answers a missing key with an empty array, which gives an empty vector.
  for (const Message& element : reply.elements) values.push_back(element.str);
  return values;
}

}  // namespace redis
}  // namespace kestro
