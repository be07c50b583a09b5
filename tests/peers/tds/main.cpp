// tds-peer --script FILE [--port N] [--transcript FILE] [--until-killed]: serves the script on
// 127.0.0.1, prints "PORT <n>" once listening, and runs until stdin closes, or with
// --until-killed (a server started in the background) until a signal ends it.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "peer/peer.h"

int main(int argc, char** argv) {
  std::string script_file, transcript_file;
  uint16_t port = 0;
  bool until_killed = false;
  for (int i = 1; i < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--until-killed") {
      until_killed = true;
      --i;
    } else if (i + 1 >= argc) {
      break;
    } else if (flag == "--script") {
      script_file = argv[i + 1];
    } else if (flag == "--port") {
      port = static_cast<uint16_t>(std::stoi(argv[i + 1]));
    } else if (flag == "--transcript") {
      transcript_file = argv[i + 1];
    }
  }
  if (script_file.empty()) {
    std::cerr << "usage: tds-peer --script FILE [--port N] [--transcript FILE] [--until-killed]\n";
    return 2;
  }
  std::ifstream in(script_file);
  if (!in) {
    std::cerr << "tds-peer: cannot read " << script_file << "\n";
    return 2;
  }
  tdspeer::TdsPeer peer(nlohmann::json::parse(in), port, transcript_file);
  std::cout << "PORT " << peer.port() << std::endl;
  if (until_killed) {
    // SIGTERM and SIGINT keep their default action: they end the process.
    for (;;) pause();
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
