// iec104-station [--address A] [--port N] [--mode M] [--ready-file PATH]: the controlled-station
// stand-in as a program, for the demo. Once listening it creates the ready file; it prints one
// line per connection and per frame received and sent, and runs until SIGINT or SIGTERM.
#include "testsupport/iec104_station.h"
#include "testsupport/process.h"

#include <boost/program_options.hpp>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>

namespace po = boost::program_options;

int main(int argc, char** argv) {
  po::options_description options("iec104-station options");
  options.add_options()("help,h", "show this help message")(
      "address", po::value<std::string>()->default_value("127.0.0.1"), "loopback address to listen on")(
      "port", po::value<unsigned short>()->default_value(2404), "TCP port (0: any free one)")(
      "mode", po::value<std::string>()->default_value("confirm"),
      "confirm, silent, garbage, interleave, wrong or close")(
      "ready-file", po::value<std::string>(), "created once the station listens");
  po::variables_map args;
  testsupport::Iec104Station::Mode mode;
  try {
    po::store(po::parse_command_line(argc, argv, options), args);
    po::notify(args);
    if (args.count("help")) {
      std::cout << options << std::endl;
      return 0;
    }
    if (!testsupport::Iec104Station::ParseMode(args["mode"].as<std::string>(), &mode))
      throw std::invalid_argument("unknown mode " + args["mode"].as<std::string>());
  } catch (const std::exception& e) {
    std::cerr << "iec104-station: " << e.what() << std::endl;
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the station's thread exists

  try {
    const std::string address = args["address"].as<std::string>();
    testsupport::Iec104Station station(mode, address, args["port"].as<unsigned short>(), &std::cout);
    std::cout << "iec104-station listening on " << address << " port " << station.port() << ", mode "
              << args["mode"].as<std::string>() << std::endl;
    if (args.count("ready-file")) testsupport::WriteFile(args["ready-file"].as<std::string>(), "");
    int signal = 0;
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& e) {
    std::cerr << "iec104-station: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
