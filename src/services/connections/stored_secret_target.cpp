/*
 * Answers two questions about a connection form: does its completed version carry a secret the
 * form did not give, and does the form still aim at the server of the stored connection. The first
 * reduces both configurations to equally ordered lists of secrets and compares them slot by slot.
 * The second compares type, host, port, user, tunnel and connection string. Neither keeps state or
 * changes its arguments.
 */
#include "services/connections/stored_secret_target.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/connections/connection_secrets.h"
#include "domain/connections/connection_uri_password.h"

namespace quillmere {

namespace {

// Every secret field in the one fixed order, absent nested records counting as empty ones.
std::vector<std::optional<std::string>> secret_slots(ConnectionConfig config) {
  // The config is a by-value copy, so filling in absent records never reaches the caller. It keeps
  // the lists of two configurations aligned, which uses_stored_secret needs because it compares
  // them by index.
  if (!config.auth) config.auth.emplace();
  if (!config.ssh_tunnel) config.ssh_tunnel.emplace();
  if (!config.ssl) config.ssl.emplace();
  std::vector<std::optional<std::string>> slots;
  for_each_secret_field(
      config, [&](const std::optional<std::string>& text) { slots.push_back(text); },
      [&](const std::optional<Json>& value) {
        slots.push_back(value ? std::optional<std::string>(value->dump()) : std::nullopt);
      });
  return slots;
}

std::optional<std::string> auth_user(const ConnectionConfig& config) {
  return config.auth ? config.auth->username : std::nullopt;
}

auto tunnel_target(const ConnectionConfig& config) {
  // A tunnel that is switched off compares equal to an absent one, whatever host it still names.
  const bool on = config.ssh_tunnel && config.ssh_tunnel->enabled;
  return on ? std::make_tuple(true, config.ssh_tunnel->host, config.ssh_tunnel->port,
                              config.ssh_tunnel->username)
            : std::make_tuple(false, std::string(), std::uint16_t{0}, std::string());
}

// The scheme, the user and the host (with port) of a URL: everything but its password and path.
std::optional<std::string> url_target(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  // With no delimiter find_first_of gives npos, the largest value, and min turns it into the end
  // of the text.
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  std::string_view authority = text.substr(start, end - start);
  std::string_view user;
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    user = authority.substr(0, std::min(authority.find(':'), at));
    authority.remove_prefix(at + 1);
  }
  return std::string(text.substr(0, start)) + std::string(user) + "@" + std::string(authority);
}

bool same_connection_string_target(const std::optional<std::string>& form,
                                   const std::optional<std::string>& stored) {
  if (!form || !stored) return form.has_value() == stored.has_value();
  const auto form_url = url_target(*form);
  const auto stored_url = url_target(*stored);
  // When just one side is a URL, the other is nullopt and the two count as different.
  if (form_url || stored_url) return form_url == stored_url;
  // A key=value text: the same once its masked passwords are put back.
  return restore_masked_password_parameters(*form, *stored) == *stored;
}

}  // namespace

bool uses_stored_secret(const ConnectionConfig& form, const ConnectionConfig& merged) {
  const auto given = secret_slots(form);
  const auto used = secret_slots(merged);
  for (std::size_t i = 0; i < used.size(); ++i) {
    // An empty slot in the merged configuration carries no secret and is passed over. A form
    // without a password merged to "pw" gives true; a form that itself gave "pw" gives false.
    if (used[i] && used[i] != given[i]) return true;
  }
  return false;
}

bool same_secret_target(const ConnectionConfig& form, const ConnectionConfig& stored,
                        const std::optional<std::string>& stored_connection_string) {
  // A form without an authentication record or tunnel takes the stored one whole.
  const bool same_user = !form.auth || auth_user(form) == auth_user(stored);
  // A form tunnel that is present but off is not the same as a missing one: it matches only a
  // stored tunnel that is off or absent.
  const bool same_tunnel = !form.ssh_tunnel || tunnel_target(form) == tunnel_target(stored);
  return form.type == stored.type && form.host == stored.host && form.port == stored.port && same_user &&
         same_tunnel &&
         (!form.connection_string ||
          same_connection_string_target(form.connection_string, stored_connection_string));
}

}  // namespace quillmere
