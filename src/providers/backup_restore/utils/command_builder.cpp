#include "providers/backup_restore/utils/command_builder.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "support/text/decimal_integer.h"
#include "support/text/percent_decode.h"

namespace quillmere {

MysqlUrlParts parse_mysql_url(const std::string& url) {
  std::string_view rest(url);
  for (std::string_view scheme : {"mysql://", "mariadb://"}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  MysqlUrlParts parts;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    auto colon = user_info.find(':');
    parts.user = percent_decode(user_info.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = percent_decode(user_info.substr(colon + 1));
  }
  std::string_view host_port = rest;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    parts.database = percent_decode(rest.substr(slash + 1));
    host_port = rest.substr(0, slash);
  }
  auto colon = host_port.rfind(':');
  parts.host = std::string(host_port.substr(0, colon));
  if (colon != std::string_view::npos) {
    auto port = parse_decimal_u64(host_port.substr(colon + 1));
    if (port && *port <= std::numeric_limits<std::uint16_t>::max())
      parts.port = static_cast<std::uint16_t>(*port);
  }
  return parts;
}

void apply_mysql_connection_params(std::vector<std::string>& args, std::map<std::string, std::string>& env,
                                   const MysqlConnectionParams& params) {
  if (!params.password.empty()) env["MYSQL_PWD"] = params.password;
  if (params.tls_args.empty()) return;
  auto protocol = std::find(args.begin(), args.end(), "--protocol=TCP");
  auto at = protocol == args.end() ? args.begin() : protocol + 1;
  args.insert(at, params.tls_args.begin(), params.tls_args.end());
}

}  // namespace quillmere
