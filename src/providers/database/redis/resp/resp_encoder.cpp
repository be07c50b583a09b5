#include "providers/database/redis/resp/resp_encoder.h"

namespace quillmere {

void resp_encode_command(std::string& out, const RespCommand& command) {
  out += '*';
  out += std::to_string(command.size());
  out += "\r\n";
  for (const std::string& word : command) {
    out += '$';
    out += std::to_string(word.size());
    out += "\r\n";
    out += word;
    out += "\r\n";
  }
}

}  // namespace quillmere
